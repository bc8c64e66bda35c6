// The Discord presence state shared between the settings, the launch and the
// presence task. This file holds the state and the operations that change it;
// the task that talks to the Discord client over its local socket is not part
// of the launcher yet, so changes are recorded and nothing is sent.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/settings.hpp"

namespace quillomere {

struct PresenceState {
    std::mutex lock;
    std::condition_variable changed;  // wakes the presence task
    bool enabled = false;
    std::string application_id;
    std::set<std::string> running;  // running-table keys of games in progress
    std::uint64_t change_counter = 0;
};

// Creates the state and applies the loaded settings.
std::shared_ptr<PresenceState> start_discord_presence(const Settings& settings);

// On only with discord_presence and a valid application id (taken untrimmed).
void apply_discord_settings(PresenceState& presence, const Settings& settings);

// Adds or removes one running key and wakes the task.
void set_presence_running(PresenceState& presence, const std::string& key, bool on);

}  // namespace quillomere
