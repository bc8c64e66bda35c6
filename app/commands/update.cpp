// Self-update and restart.
//
// The parts of the launcher behind these commands are not built yet; each
// handler refuses with a clear text until its part lands and replaces the body.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult check_update(App&) {
    return not_available("check_update");
}

CommandResult apply_update(App&) {
    return not_available("apply_update");
}

CommandResult restart_app(App&) {
    return not_available("restart_app");
}

}  // namespace quillomere::commands
