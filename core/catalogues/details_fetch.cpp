// The network half of details.hpp: fetching one project.
#include "catalogues/details.hpp"
#include "catalogues/fetch.hpp"

namespace quillomere {

namespace {

// A pointer to the "data" member of a CurseForge reply. It is null when the reply is not an
// object; otherwise it is whatever `find` gives, so callers check it before use.
const JsonValue* data_of(const JsonValue& reply) { return reply.is_object() ? reply.find("data") : nullptr; }

}  // namespace

// The Modrinth id is checked before any request. For CurseForge, the access is asked before the id
// is parsed, so a settings failure comes first.
Result<ProjectDetails> project_details(const HttpClient& client, std::string_view source, std::string_view id,
                                       const CfAccess& cf_access, std::stop_token stop) {
    if (source == "modrinth") {
        QM_TRY_STATUS(check_details_modrinth_id(id));
        HttpRequest request{.url = std::string(kModrinthApiBase) + "/project/" + std::string(id),
                            .max_body = kJsonBodyCap};
        QM_TRY(JsonValue project, catalogue::fetch<JsonValue>(client, request, std::move(stop)));
        return modrinth_details(project);
    }
    if (source != "curseforge") return fail(kUnknownSource);
    QM_TRY(CfConfig config, cf_access());
    QM_TRY(std::uint32_t number, parse_curseforge_id(id));
    const std::string path = "/mods/" + std::to_string(number);
    // `stop` is passed by copy, not moved, so it is still valid for the description request below.
    QM_TRY(JsonValue reply, curseforge_get_json(path, config, client, stop));
    // The description is a nicety: without it the page still shows the rest.
    std::string description;
    // A failed description request or a non-string "data" is ignored, and the body stays empty.
    if (auto second = curseforge_get_json(path + "/description", config, client, stop))
        if (const JsonValue* text = data_of(*second); text && text->is_string()) description = *text->as_string();
    const JsonValue* mod = data_of(reply);
    // A reply without "data" is mapped from a default `JsonValue`, so every field takes its
    // default instead of failing.
    return curseforge_details(mod ? *mod : JsonValue(), std::move(description));
}

}  // namespace quillomere
