// Pieces shared by the command families.
#include "commands.hpp"

namespace quillomere::commands {

CfAccess cf_access(App& app) {
    return [&app]() -> Result<CfConfig> {
        std::lock_guard guard(app.settings.lock);
        return curseforge_config(app.settings.value);
    };
}

Status read_json(const JsonValue& value, Join& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(value, "struct Join"));
    Join join;
    QM_TRY_STATUS(r.required("kind", join.kind));
    if (join.kind != "world" && join.kind != "server")
        return fail("unknown variant `" + join.kind + "`, expected `world` or `server`");
    QM_TRY_STATUS(r.required("target", join.target));
    out = std::move(join);
    return {};
}

}  // namespace quillomere::commands
