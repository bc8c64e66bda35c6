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
    // The new launcher keeps this one's environment, working folder and
    // standard streams; nobody waits for it.
    ProcessSpec spec;
    spec.argv = {program->string()};
    spec.in = spec.out = spec.err = StreamMode::inherit;
    QM_TRY_STATUS(app.services.processes->start_detached(spec));
    app.services.windows->exit_app();
    return null_reply();
}

}  // namespace quillomere::commands
