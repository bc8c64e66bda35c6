// Game versions and their pictures.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult minecraft_versions(App&) {
    return not_available("minecraft_versions");
}

CommandResult version_images(App&) {
    return not_available("version_images");
}

}  // namespace quillomere::commands
