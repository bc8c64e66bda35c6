// Screenshots of all instances.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult list_screenshots(App&) {
    return not_available("list_screenshots");
}

}  // namespace quillomere::commands
