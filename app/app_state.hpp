// The one backend state, `App`, and the outside services the commands reach
// through it (windows, file dialogs, process start), each behind a small
// interface so that the headless command runner and tests can stand in for
// the desktop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
#include "accounts/auth.hpp"
#include "base/error.hpp"
#include "base/events.hpp"
#include "base/process.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "base/timing.hpp"
#include "launch/game.hpp"
#include "launch/output.hpp"
#include "launch/running.hpp"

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

// A window to open at run time: a page of our front end, or an outside page
// in a web context of its own with no command bridge and none of our schemes.
struct WindowSpec {
    std::string label;  // unique, e.g. "console-<id>"
    std::string page;   // path under the front end with an optional query, e.g. "console.html?id=x"
    std::string url;    // an outside page instead of `page` (https), e.g. a sign-in page
    std::string title;
    int width = 900;
    int height = 600;
    int min_width = 0;   // smallest inner size; 0 for none
    int min_height = 0;
    // Called on the user-interface thread before each navigation of the
    // window's web view with the URL; false keeps the page from loading.
    std::function<bool(const std::string& url)> on_navigate;
    // Called on the user-interface thread once the window is destroyed (closed
    // by the player or by the program).
    std::function<void()> on_destroyed;
    // For an outside page: one server certificate accepted for one host beside
    // the system's trust (the test entry point's loopback sign-in page); empty
    // for every window of the launcher itself.
    std::string extra_cert_pem;
    std::string extra_cert_host;
};

// The windows of the running program. Safe to call from any thread; calls
// from task threads are carried out on the user-interface thread and return
// once they are done there.
class Windows {
public:
    virtual ~Windows() = default;
    // Opens a window; fails when one with this label exists already.
    virtual Status open(const WindowSpec& spec) = 0;
    // Opens a window, or shows and focuses the one that already has this label.
    virtual Status open_or_focus(const WindowSpec& spec) = 0;
    virtual bool exists(const std::string& label) = 0;
    // Shows the window and gives it the focus.
    virtual void focus(const std::string& label) = 0;
    virtual void close(const std::string& label) = 0;
    virtual void minimize(const std::string& label) = 0;
    virtual void restore(const std::string& label) = 0;
    // Ends the event loop; the process exits with status 0.
    virtual void exit_app() = 0;
};

// The error of opening a window whose label is taken.
std::string window_exists_text(const std::string& label);

// ---- the App record -----------------------------------------------------------

// Services the App hands out; the shell or the headless runner provides them.
struct AppServices {
    TaskPool* tasks = nullptr;
    Dialogs* dialogs = nullptr;
    Windows* windows = nullptr;
    Processes* processes = nullptr;  // every program the backend starts
};

// Where the login window starts and which domains it may load. The
// launcher always uses the defaults; only the test entry point points them at
// a loopback page (with that server's certificate for its host).
struct LoginEndpoints {
    std::string authorize_base = signin::kAuthorizeUrl;
    std::vector<std::string> domains{hosts::kLoginDomains.begin(), hosts::kLoginDomains.end()};
    std::string extra_cert_pem;
    std::string extra_cert_host;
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

    SessionCache logins;  // its lock is held across a whole credential refresh
    LoginEndpoints login;  // set before the first window opens, then only read

    LogBook logs;  // instance id -> the output lines of its games

    RunningTable running;  // running key -> stop signal, one operation per lock

    std::mutex pack_cancel_lock;  // set, clear or signal
    std::optional<StopSignal> pack_cancel;

    // Every fixed delay of the supervision and the Discord client; the
    // production values unless a test set scaled-down ones before use.
    Timing timing;

    AppServices services;

    // What the game supervision reaches of the shell (windows, presence,
    // settings); made with the App.
    std::unique_ptr<GameShell> game_shell;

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

// Everything a launch reaches, pointing into the App.
GameHost game_host(App& app);

// Opens the console window of an instance ("console-<id>", 900 by 560,
// at least 480 by 320, titled "Konsole · <name>"), or shows and focuses the
// one that is open. Nothing happens for an id that breaks the instance-id rule.
void open_console_window(App& app, const std::string& id, const std::string& name);


}  // namespace quillomere
