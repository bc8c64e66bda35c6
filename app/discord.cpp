#include "discord.hpp"

namespace quillomere {

std::shared_ptr<PresenceState> start_discord_presence(const Settings& settings) {
    auto presence = std::make_shared<PresenceState>();
    apply_discord_settings(*presence, settings);
    return presence;
}

void apply_discord_settings(PresenceState& presence, const Settings& settings) {
    {
        std::lock_guard guard(presence.lock);
        presence.enabled =
            settings.discord_presence && is_valid_discord_application_id(settings.discord_application_id);
        presence.application_id = settings.discord_application_id;
        ++presence.change_counter;
    }
    presence.changed.notify_all();
}

void set_presence_running(PresenceState& presence, const std::string& key, bool on) {
    {
        std::lock_guard guard(presence.lock);
        if (on) presence.running.insert(key);
        else presence.running.erase(key);
        ++presence.change_counter;
    }
    presence.changed.notify_all();
}

}  // namespace quillomere
