// Starting, stopping and watching games.
//
// Starting a game is not built yet: launch_instance and open_console refuse
// with a clear text until that part lands and replaces their bodies.
// stop_instance and running_instances work on the App's running table now.
#include "commands.hpp"

namespace quillomere::commands {

CommandResult launch_instance(App&, const std::string&, const std::optional<Join>&, std::optional<bool>) {
    return not_available("launch_instance");
}

CommandResult stop_instance(App& app, const std::string& id) {
    app.running.stop_instance(id);
    return null_reply();
}

CommandResult running_instances(App& app) {
    return json_reply(nlohmann::json(app.running.main_ids()));
}

CommandResult open_console(App&, const std::string&) {
    return not_available("open_console");
}

}  // namespace quillomere::commands
