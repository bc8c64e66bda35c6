// The content of an instance: mods, resource packs, shader packs, data packs.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult add_files(App&, const std::string&, const std::vector<std::string>&) {
    return not_available("add_files");
}

CommandResult list_content(App&, const std::string&) {
    return not_available("list_content");
}

CommandResult toggle_content(App&, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&, bool) {
    return not_available("toggle_content");
}

CommandResult remove_content(App&, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&) {
    return not_available("remove_content");
}

CommandResult set_content_group(App&, const std::string&, const std::vector<std::string>&, const std::optional<std::string>&) {
    return not_available("set_content_group");
}

CommandResult dismiss_missing(App&, const std::string&, const std::string&) {
    return not_available("dismiss_missing");
}

CommandResult search_content(App&, const std::string&, const std::string&, const std::string&, std::uint32_t) {
    return not_available("search_content");
}

CommandResult install_content(App&, const std::string&, const std::string&, const std::string&, const std::optional<std::string>&) {
    return not_available("install_content");
}

}  // namespace quillomere::commands
