// Modpacks: installs from the catalogues, imports from files, pack contents.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult install_modrinth_pack(App&, const std::string&, const std::string&, const std::optional<std::string>&) {
    return not_available("install_modrinth_pack");
}

CommandResult install_curseforge_pack(App&, const std::string&, const std::string&, const std::optional<std::string>&) {
    return not_available("install_curseforge_pack");
}

CommandResult import_pack_file(App&, const std::string&) {
    return not_available("import_pack_file");
}

CommandResult modpack_contents(App&, const std::string&, const std::string&) {
    return not_available("modpack_contents");
}

CommandResult pick_pack_file(App&) {
    return not_available("pick_pack_file");
}

}  // namespace quillomere::commands
