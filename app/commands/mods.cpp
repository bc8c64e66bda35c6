// The mods of an instance.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult list_mods(App&, const std::string&) {
    return not_available("list_mods");
}

CommandResult toggle_mod(App&, const std::string&, const std::string&, bool) {
    return not_available("toggle_mod");
}

CommandResult remove_mod(App&, const std::string&, const std::string&) {
    return not_available("remove_mod");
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
