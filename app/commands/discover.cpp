// Catalogue search and project details.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult search_modpacks(App&, const std::string&, const std::string&, std::uint32_t) {
    return not_available("search_modpacks");
}

CommandResult project_details(App&, const std::string&, const std::string&) {
    return not_available("project_details");
}

CommandResult modrinth_pack_versions(App&, const std::string&) {
    return not_available("modrinth_pack_versions");
}

CommandResult curseforge_pack_versions(App&, const std::string&) {
    return not_available("curseforge_pack_versions");
}

}  // namespace quillomere::commands
