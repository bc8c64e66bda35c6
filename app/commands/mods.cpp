// The mods of an instance.
#include "commands.hpp"
#include "content/identify.hpp"
#include "content/mod_install.hpp"
#include "content/mod_update.hpp"
#include "content/mods.hpp"

namespace quillomere::commands {

// ordered_json keeps each mod object's keys in the order mod_info_json inserts them.
CommandResult list_mods(App& app, const std::string& id) {
    QM_TRY(auto mods, scan_mods(app.root, id));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ModInfo& m : mods) out.push_back(mod_info_json(m));
    return json_reply(out);
}

// Replies null on success; any failure from toggle_mod_file becomes the command's error.
CommandResult toggle_mod(App& app, const std::string& id, const std::string& file, bool enabled) {
    QM_TRY_STATUS(toggle_mod_file(app.root, id, file, enabled));
    return null_reply();
}

CommandResult remove_mod(App& app, const std::string& id, const std::string& file) {
    QM_TRY_STATUS(remove_mod_file(app.root, id, file));
    return null_reply();
}

// The returned string is used directly as the reply, so it must already be valid JSON text.
CommandResult check_mod_updates(App& app, const std::string& id) {
    QM_TRY(auto reply, quillomere::check_mod_updates(app.root, app.client, id));
    return JsonText{std::move(reply)};
}

CommandResult update_mods(App& app, const std::string& id, const std::vector<std::string>& files) {
    QM_TRY(auto updated, quillomere::update_mods(app.root, app.client, id, files));
    return json_reply(nlohmann::json(updated));
}

// Runs inside on_instance. The count of identified mods is sent as a bare JSON number, for example
// "3".
CommandResult identify_mods(App& app, const std::string& id) {
    return on_instance(app, id, [&]() -> CommandResult {
        QM_TRY(std::uint64_t count, identify_unknown_mods(app.root, app.client, id));
        return JsonText{std::to_string(count)};
    });
}

// Like search_modpacks, but scoped to one instance through the root and id, and it takes
// cf_access(app) for the chosen source.
CommandResult search_mods(App& app, const std::string& id, const std::string& query, std::uint32_t offset,
                          const std::string& source) {
    QM_TRY(auto hits, quillomere::search_mods(app.client, app.root, id, query, offset, source, cf_access(app)));
    return JsonText{serialize_search_hits(hits)};
}

CommandResult mod_dependencies(App& app, const std::string& id, const std::string& project,
                               const std::string& source) {
    QM_TRY(auto rows, quillomere::mod_dependencies(app.client, app.root, id, project, source, cf_access(app)));
    return JsonText{serialize_dependencies(rows)};
}

// The reply text from quillomere::install_mod is sent as is, whether or not dependencies were
// installed.
CommandResult install_mod(App& app, const std::string& id, const std::string& project, const std::string& source,
                          bool deps) {
    QM_TRY(auto reply, quillomere::install_mod(app.client, app.root, id, project, source, deps, cf_access(app)));
    return JsonText{std::move(reply)};
}

}  // namespace quillomere::commands
