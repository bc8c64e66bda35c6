// The one backend state, `App`, and the outside services the commands reach
// through it (windows, file dialogs, process start), each behind a small
// interface so that the headless command runner and tests can stand in for
// the desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discord.hpp"
#include "base/error.hpp"
#include "base/events.hpp"
#include "net/http.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "base/timing.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// ---- outside services -------------------------------------------------------

struct FileFilter {
    std::string name;                     // shown to the player, e.g. "Bild"
    std::vector<std::string> extensions;  // without the dot
};

// File dialogs, opened by commands. Called from task threads; each call
// blocks until the player closes the dialog. nullopt means cancelled.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual std::optional<std::string> open_file(const std::vector<FileFilter>& filters) = 0;
    virtual std::optional<std::string> save_file(const std::string& suggested_name,
                                                 const std::vector<FileFilter>& filters) = 0;
};

// A window to open at run time: a page of our front end in its own window.
struct WindowSpec {
    std::string label;  // unique, e.g. "console-<id>"
    std::string page;   // path under the front end with an optional query, e.g. "console.html?id=x"
    std::string title;
    int width = 900;
    int height = 600;
};

// The windows of the running program. Safe to call from any thread; calls
// from task threads are carried out on the user-interface thread and return
// once they are done there.
class Windows {
public:
    virtual ~Windows() = default;
    // Opens a window, or focuses the one that already has this label.
    virtual Status open_or_focus(const WindowSpec& spec) = 0;
    virtual bool exists(const std::string& label) = 0;
    virtual void close(const std::string& label) = 0;
    virtual void minimize(const std::string& label) = 0;
    virtual void restore(const std::string& label) = 0;
    // Ends the event loop; the process exits with status 0.
    virtual void exit_app() = 0;
};

// Starts a program without waiting for it (argv, never a shell), with
// standard input, output and error connected to nothing.
class Spawner {
public:
    virtual ~Spawner() = default;
    virtual Status spawn_detached(const std::vector<std::string>& argv) = 0;
    // Starts `program` (a path, no search) without arguments, inheriting the
    // environment, working folder and standard streams; not waited for.
    virtual Status start_inheriting(const std::string& program) { return spawn_detached({program}); }
};

// posix_spawn with /dev/null for the three standard streams and no other
// inherited descriptors; the child is reaped by a small detached waiter.
class ProcessSpawner final : public Spawner {
public:
    Status spawn_detached(const std::vector<std::string>& argv) override;
    Status start_inheriting(const std::string& program) override;
};

// ---- the App record -----------------------------------------------------------

// The output lines of one instance's game, oldest first, at most 3000.
struct LogBuffer {
    static constexpr std::size_t kMaxLines = 3000;
    std::mutex lock;
    std::deque<std::string> lines;
    // Appends under the lock, dropping the oldest lines beyond the limit.
    void append(std::string line);
};

// The Minecraft credentials of one account and the instant until which they
// are used (monotonic clock). The sign-in code fills in its own fields.
struct CachedLogin {
    std::string access_token;
    std::string player_name;
    std::string player_uuid;
    std::chrono::steady_clock::time_point valid_until;
};

// When cached credentials with lifetime `lifetime` (as granted, capped at one
// day) stop being used: ten minutes before they expire; a lifetime under ten
// minutes is refreshed at its next use.
std::chrono::steady_clock::time_point login_valid_until(std::chrono::steady_clock::time_point now,
                                                        std::chrono::seconds lifetime);

// Services the App hands out; the shell or the headless runner provides them.
struct AppServices {
    TaskPool* tasks = nullptr;
    Dialogs* dialogs = nullptr;
    Windows* windows = nullptr;
    Spawner* spawner = nullptr;
};

// The shared backend state. Built once before the first window opens and
// kept for the life of the process. Events sent through it go to every open
// window (or, in the headless runner, to standard output).
class App final : public EventSink {
public:
    App(fs::path root, HttpClient client, std::shared_ptr<PresenceState> presence, Settings settings,
        AppServices services);

    // Fields in the order of the record; locks beside the fields they guard.
    const fs::path root;
    const HttpClient client;
    const std::shared_ptr<PresenceState> presence;
    SettingsState settings;  // lock held only to copy, or by a save across its store

    std::mutex logins_lock;  // held across a whole credential refresh
    std::map<std::string, CachedLogin> logins;

    std::mutex logs_lock;  // one look-up or insert
    std::map<std::string, std::shared_ptr<LogBuffer>> logs;

    std::mutex running_lock;  // one look-up, insert, remove or signal
    std::map<std::string, StopSignal> running;  // running key -> stop signal

    std::mutex pack_cancel_lock;  // set, clear or signal
    std::optional<StopSignal> pack_cancel;

    // Every fixed delay of the supervision and the Discord client; the
    // production values unless a test set scaled-down ones before use.
    Timing timing;

    AppServices services;

    // A copy of the current settings, taken under the settings lock.
    Settings settings_copy();

    // EventSink: forwards to the outlet set by the shell or the runner.
    void emit(std::string_view event, const EventPayload& payload) override;
    void set_event_outlet(EventSink* outlet) { outlet_.store(outlet); }

private:
    std::atomic<EventSink*> outlet_{nullptr};
};

// The log buffer of an instance, created empty at an id's first use.
std::shared_ptr<LogBuffer> instance_log(App& app, const std::string& id);

// Signals the stop of the main copy and every extra copy ("<id>#<n>") of an
// instance; nothing happens when none runs.
void stop_running(App& app, const std::string& id);

// The ids of the instances whose main copy is in the running table.
std::vector<std::string> running_main_ids(App& app);

}  // namespace quillomere
