// The desktop layer: GTK windows with WebKit web views showing the embedded
// front end, and the event loop, which ends when the last window closes.
// WebHost is its one face; its parts are in this folder: the URI schemes
// (schemes.*) over the embedded files (resources.*), the page bridge
// (page_bridge.cpp: commands in, events out), the windows and their
// navigation rules (windows.cpp), dropped files (dropped_files.*) and the
// file dialogs (dialogs.cpp).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_state.hpp"
#include "commands/reply.hpp"
#include "base/json.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillomere {

// Options that only the test entry point sets; the launcher itself uses none.
struct HostOptions {
    // Lets WebKitWebDriver drive the windows.
    bool automation = false;
    // Called for a command name the dispatcher does not know, before the
    // call is rejected; returns true when it answered the call.
    std::function<bool(App& app, const std::string& name, const JsonValue& args, Responder& reply)> extra_command;
    // Called once when the main window's page has painted its first frame.
    std::function<void()> on_first_paint;
    // The test entry point's switches; the launcher never sets them. The HTTP
    // client's loopback transport, and the login window's loopback page.
    std::optional<TransportOverride> test_transport;
    std::optional<LoginEndpoints> test_login;
    // Answers the file dialogs instead of showing them: (save, suggested
    // name) -> the chosen path, or nothing for a cancelled dialog.
    std::function<std::optional<std::string>(bool save, const std::string& suggested)> test_file_dialog;
};

class WebHost final : public Windows, public Dialogs, public EventSink {
public:
    WebHost(App& app, HostOptions options);
    ~WebHost() override;

    // Creates the main window from its configuration. Call on the GTK thread
    // after gtk_init.
    Status open_main_window();
    // Sets the main window's icon from the embedded picture.
    Status set_main_icon();
    // Runs the event loop until the last window has closed or exit_app.
    void run();

    // Windows
    Status open(const WindowSpec& spec) override;
    Status open_or_focus(const WindowSpec& spec) override;
    void focus(const std::string& label) override;
    bool exists(const std::string& label) override;
    void close(const std::string& label) override;
    void minimize(const std::string& label) override;
    void restore(const std::string& label) override;
    void exit_app() override;

    // Dialogs
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override;
    std::optional<std::string> save_file(const std::string& suggested_name,
                                         const std::vector<FileFilter>& filters) override;

    // EventSink: one payload text, sent to every open window.
    void emit(std::string_view event, const EventPayload& payload) override;

    struct Window;  // one GTK window with its web view (host_window.hpp)

private:
    friend struct HostCallbacks;
    Window* create_window(const WindowSpec& spec);
    void forget_window(Window* window);
    void send_event_now(const std::string& event, const std::string& payload_json);
    std::optional<std::string> run_file_dialog(bool save, const std::string& suggested,
                                               const std::vector<FileFilter>& filters);

    App& app_;
    HostOptions options_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<Window>> windows_;
    int automation_windows_ = 0;
    bool first_paint_seen_ = false;
    bool quitting_ = false;
};

// Runs `fn` on the GTK thread and waits for it; runs it in place when called
// there already.
void run_on_ui_thread(const std::function<void()>& fn);
bool on_ui_thread();

}  // namespace quillomere
