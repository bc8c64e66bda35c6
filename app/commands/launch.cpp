// Starting, stopping and watching games: the commands over the game
// supervision of core/launch/game.hpp.
#include "commands.hpp"

#include "instances/instance.hpp"
#include "launch/reattach.hpp"

namespace quillomere::commands {

// The optional Join becomes a JoinRequest, and a missing `extra` counts as false. launch_game's
// result has two layers: a failure becomes the command's error, while success holds an optional
// notice. The notice is sent as JSON when present, otherwise the reply is null.
CommandResult launch_instance(App& app, const std::string& id, const std::optional<Join>& join,
                              std::optional<bool> extra) {
    std::optional<JoinRequest> request;
    if (join) request = JoinRequest{join->kind, join->target};
    auto notice = launch_game(game_host(app), id, request, extra.value_or(false));
    if (!notice) return std::unexpected(notice.error());
    if (*notice) return json_reply(nlohmann::json(**notice));
    return null_reply();
}

// Always replies null; anything stop_instance produces is not passed to the page.
CommandResult stop_instance(App& app, const std::string& id) {
    app.running.stop_instance(id);
    return null_reply();
}

CommandResult running_instances(App& app) {
    return json_reply(nlohmann::json(instances_with_running_game(app.root, app.running)));
}

// The instance is loaded only to pass its name to open_console_window. A failed load is the
// command's error, and no window opens.
CommandResult open_console(App& app, const std::string& id) {
    auto instance = load_instance(app.root, id);
    if (!instance) return std::unexpected(instance.error());
    open_console_window(app, id, instance->name);
    return null_reply();
}

}  // namespace quillomere::commands
