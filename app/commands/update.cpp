// Self-update and restart.
#include "app_info.hpp"
#include "commands.hpp"
#include "startup.hpp"
#include "update/update.hpp"

namespace quillomere::commands {

CommandResult check_update(App& app) {
    QM_TRY(auto info, check_for_update(app.client, kAppVersion, {}));
    if (!info) return null_reply();
    return json_reply(to_json(*info));
}

CommandResult apply_update(App& app) {
    QM_TRY_STATUS(quillomere::apply_update(app.client, kAppVersion, {}));
    return null_reply();
}

CommandResult restart_app(App& app) {
    auto program = restart_program(launcher_exe_path());
    if (!program) return fail("cannot find the launcher file");
    QM_TRY_STATUS(app.services.spawner->start_inheriting(program->string()));
    app.services.windows->exit_app();
    return null_reply();
}

}  // namespace quillomere::commands
