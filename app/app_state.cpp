/*
 * Builds the shared App record and the pieces handed out from it. The App owns an adapter that
 * gives the game supervision a narrow view of the shell (settings, presence, main and console
 * windows). game_host gathers pointers into the App for a launch. Events pass through an atomic
 * outlet pointer and are dropped until the shell or runner sets one. Window actions do nothing
 * when no Windows service was given.
 */
#include "app_state.hpp"

#include "instances/instance.hpp"
#include "launch/java.hpp"

namespace quillomere {

namespace {

// The game supervision's view of the shell.
class AppGameShell final : public GameShell {
public:
    // Holds a reference; the App owns this object through game_shell, so the reference stays valid
    // for the adapter's whole life.
    explicit AppGameShell(App& app) : app_(app) {}
    Settings settings_copy() override { return app_.settings_copy(); }
    void report_running(const std::string& key, bool running) override {
        // With no presence state the running report is dropped.
        if (app_.presence) set_presence_running(*app_.presence, key, running);
    }
    void open_console(const std::string& id, const std::string& name) override { open_console_window(app_, id, name); }
    void minimize_main() override {
        // Every window action here is skipped when services.windows is null.
        if (Windows* w = app_.services.windows) w->minimize("main");
    }
    void restore_main() override {
        if (Windows* w = app_.services.windows) {
            // Restore brings the window back from minimized; focus then shows it and gives it the
            // focus.
            w->restore("main");
            w->focus("main");
        }
    }
    void close_console(const std::string& id) override {
        // Uses the same "console-<id>" label that open_console_window gives the window.
        if (Windows* w = app_.services.windows) w->close("console-" + id);
    }
    void exit_app() override {
        if (Windows* w = app_.services.windows) w->exit_app();
    }

private:
    App& app_;
};

}  // namespace

App::App(fs::path root_dir, HttpClient http, std::shared_ptr<PresenceState> presence_state, Settings loaded,
         AppServices svc)
    : root(std::move(root_dir)), client(std::move(http)), presence(std::move(presence_state)), services(svc) {
    settings.value = std::move(loaded);
    // Made last in the constructor, after every member it reaches through *this has been
    // initialized.
    game_shell = std::make_unique<AppGameShell>(*this);
}

Settings App::settings_copy() {
    // The lock is held only while the clone is taken, so callers never hold it while they use the
    // copy.
    std::lock_guard guard(settings.lock);
    return clone_settings(settings.value);
}

void App::emit(std::string_view event, const EventPayload& payload) {
    // Loads the pointer once, so a concurrent set_event_outlet cannot change it between the check
    // and the call.
    if (EventSink* out = outlet_.load()) out->emit(event, payload);
}

std::shared_ptr<LogBuffer> instance_log(App& app, const std::string& id) { return app.logs.get(id); }

GameHost game_host(App& app) {
    // Built on first call and shared by every later call; used only when the App has no processes
    // service of its own.
    static SystemProcesses system_processes;
    return GameHost{.root = app.root,
                    .client = &app.client,
                    .events = &app,
                    .sessions = &app.logins,
                    .running = &app.running,
                    .logs = &app.logs,
                    .processes = app.services.processes ? app.services.processes : &system_processes,
                    .shell = app.game_shell.get(),
                    .timing = app.timing,
                    .java = process_java_env(app.timing.java_probe_limit)};
}

void open_console_window(App& app, const std::string& id, const std::string& name) {
    // An invalid id is rejected before it is put into the window label and the page query string.
    if (!is_valid_instance_id(id) || !app.services.windows) return;
    WindowSpec spec;
    spec.label = "console-" + id;
    spec.page = "console.html?id=" + id;
    spec.title = "Konsole \u00B7 " + name;
    spec.width = 900;
    spec.height = 560;
    spec.min_width = 480;
    spec.min_height = 320;
    (void)app.services.windows->open_or_focus(spec);
}

std::string window_exists_text(const std::string& label) {
    return "a window with label `" + label + "` already exists";
}

}  // namespace quillomere
