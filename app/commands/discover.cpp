// Catalogue search, modpack versions and project details.
#include "catalogues/details.hpp"
#include "catalogues/modpacks.hpp"
#include "commands.hpp"

namespace quillomere::commands {


// Each handler here passes its arguments and the App's HTTP client to the catalogue function of
// the same name. QM_TRY returns a failure as the command's error; success is serialized into
// compact JSON text.
CommandResult search_modpacks(App& app, const std::string& source, const std::string& query, std::uint32_t offset) {
    QM_TRY(auto hits, quillomere::search_modpacks(app.client, source, query, offset, cf_access(app)));
    return JsonText{serialize_search_hits(hits)};
}

// Uses json_reply on to_json(details), while the other three build their JSON text with dedicated
// serializers.
CommandResult project_details(App& app, const std::string& source, const std::string& id) {
    QM_TRY(auto details, quillomere::project_details(app.client, source, id, cf_access(app)));
    return json_reply(to_json(details));
}

CommandResult modrinth_pack_versions(App& app, const std::string& project) {
    QM_TRY(auto versions, quillomere::modrinth_pack_versions(app.client, project));
    return JsonText{serialize_pack_versions(versions)};
}

// Unlike the Modrinth variant, this lookup also receives cf_access(app).
CommandResult curseforge_pack_versions(App& app, const std::string& project) {
    QM_TRY(auto versions, quillomere::curseforge_pack_versions(app.client, project, cf_access(app)));
    return JsonText{serialize_pack_versions(versions)};
}

}  // namespace quillomere::commands
