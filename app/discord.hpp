// The Discord presence: the shared state that the settings and the game
// supervision change, and the one task that shows it in the Discord client
// over its local socket ("Im Launcher", "Spielt Minecraft", or nothing).
//
// The state is a watched value: every change advances a version and wakes
// the task; the task takes snapshots and never holds the lock while it
// talks to Discord. The owner handle (PresenceState, kept by App) closes
// the value when the last copy goes, which ends the task.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/settings.hpp"
#include "base/timing.hpp"
#include "discord_ipc.hpp"

namespace quillomere {

struct PresenceValue {
    bool enabled = false;            // switched on and the application id is valid
    std::string application_id;      // as last applied, valid or not
    std::set<std::string> running;   // running-table keys of games of this run
};

// The value, its lock and version, and the wake-up of the task.
class PresenceCell {
public:
    PresenceCell();
    ~PresenceCell();
    PresenceCell(const PresenceCell&) = delete;
    PresenceCell& operator=(const PresenceCell&) = delete;

    // Changes the value under the lock, advances the version, wakes the task.
    template <class F>
    void change(F&& f) {
        {
            std::lock_guard guard(lock_);
            f(value_);
            ++version_;
        }
        wake();
    }
    struct Snapshot {
        PresenceValue value;
        std::uint64_t version = 0;
        bool closed = false;
    };
    Snapshot snapshot() const;
    void close();
    // An eventfd that becomes readable at every change and at close.
    int wake_fd() const { return wake_fd_; }
    void drain_wake() const;

private:
    void wake() const;
    mutable std::mutex lock_;
    PresenceValue value_;
    std::uint64_t version_ = 0;
    bool closed_ = false;
    int wake_fd_ = -1;
};

// The owner handle; dropping the last shared copy closes the value.
class PresenceState {
public:
    PresenceState() : cell_(std::make_shared<PresenceCell>()) {}
    ~PresenceState() { cell_->close(); }
    PresenceState(const PresenceState&) = delete;
    PresenceState& operator=(const PresenceState&) = delete;

    std::shared_ptr<PresenceCell> cell() const { return cell_; }
    PresenceValue value() const { return cell_->snapshot().value; }
    std::uint64_t version() const { return cell_->snapshot().version; }

private:
    std::shared_ptr<PresenceCell> cell_;
};

// How the presence task finds Discord; tests replace the environment.
struct PresenceOptions {
    Timing timing;
    discord::EnvLookup env;  // empty: the process environment
};

// Creates the state, starts the presence task (not joined) and applies the
// settings. Never fails and never waits for the task.
std::shared_ptr<PresenceState> start_discord_presence(const Settings& settings, PresenceOptions options = {});

// On only with discord_presence and a valid application id (taken untrimmed);
// the id is copied either way.
void apply_discord_settings(PresenceState& presence, const Settings& settings);

// Adds ("running") or removes ("not running") one running-table key. The game
// supervision calls it when a copy starts or ends and when start-up
// re-attaches a main copy.
void set_presence_running(PresenceState& presence, const std::string& key, bool running);

// The task body: runs until the owner handle is gone.
void run_discord_presence(std::shared_ptr<PresenceCell> cell, PresenceOptions options);

}  // namespace quillomere
