// get_settings and save_settings: the player's settings.
#include "commands.hpp"
#include "discord.hpp"
#include "base/settings.hpp"

namespace quillomere::commands {

CommandResult get_settings(App& app) {
    return JsonText{quillomere::get_settings(app.settings)};
}

CommandResult save_settings(App& app, const Settings& settings) {
    auto presence = app.presence;
    // The callback gets the settings as saved; when a presence handle exists it switches the
    // Discord presence and its id to match, and the stored text is the reply.
    QM_TRY(std::string stored, quillomere::save_settings(app.root, app.settings, settings, [&](const Settings& s) {
               if (presence) apply_discord_settings(*presence, s);
           }));
    return JsonText{std::move(stored)};
}

}  // namespace quillomere::commands
