// The mods of an instance.
//
// The search, install, identification and update of mods are not built yet;
// their handlers refuse with a clear text until their part lands.
#include "commands.hpp"
#include "content/mods.hpp"

namespace quillomere::commands {

CommandResult list_mods(App& app, const std::string& id) {
    QM_TRY(auto mods, scan_mods(app.root, id));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ModInfo& m : mods) out.push_back(mod_info_json(m));
    return json_reply(out);
}

CommandResult toggle_mod(App& app, const std::string& id, const std::string& file, bool enabled) {
    QM_TRY_STATUS(toggle_mod_file(app.root, id, file, enabled));
    return null_reply();
}

CommandResult remove_mod(App& app, const std::string& id, const std::string& file) {
    QM_TRY_STATUS(remove_mod_file(app.root, id, file));
    return null_reply();
}

CommandResult check_mod_updates(App&, const std::string&) {
    return not_available("check_mod_updates");
}

CommandResult update_mods(App&, const std::string&, const std::vector<std::string>&) {
    return not_available("update_mods");
}

CommandResult identify_mods(App&, const std::string&) {
    return not_available("identify_mods");
}

CommandResult search_mods(App&, const std::string&, const std::string&, std::uint32_t, const std::string&) {
    return not_available("search_mods");
}

CommandResult mod_dependencies(App&, const std::string&, const std::string&, const std::string&) {
    return not_available("mod_dependencies");
}

CommandResult install_mod(App&, const std::string&, const std::string&, const std::string&, bool) {
    return not_available("install_mod");
}

}  // namespace quillomere::commands
