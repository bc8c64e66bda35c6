// Pieces shared by the command families.
#include "commands.hpp"
#include "instances/instance.hpp"

namespace quillomere::commands {

CfAccess cf_access(App& app) {
    // The callable holds app by reference and takes the settings lock on each call, not when
    // cf_access runs, so it must not outlive the App.
    return [&app]() -> Result<CfConfig> {
        std::lock_guard guard(app.settings.lock);
        return curseforge_config(app.settings.value);
    };
}

CommandResult on_instance(App& app, std::string_view id, const std::function<CommandResult()>& run) {
    // Checked before run, since a failed run may have removed the record; an invalid id counts as
    // not there, so its own error is kept.
    const bool there = is_valid_instance_id(id) && has_instance_record(app.root, id);
    CommandResult result = run();
    if (!result && there && !has_instance_record(app.root, id)) return fail(instance_not_found(id));
    return result;
}

Status read_json(const JsonValue& value, Join& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(value, "struct Join"));
    Join join;
    QM_TRY_STATUS(r.required("kind", join.kind));
    // The kind is checked before the target is read, so a bad kind is the error reported; out is
    // left unchanged on any failure.
    if (join.kind != "world" && join.kind != "server")
        return fail("unknown variant `" + join.kind + "`, expected `world` or `server`");
    QM_TRY_STATUS(r.required("target", join.target));
    out = std::move(join);
    return {};
}

}  // namespace quillomere::commands
