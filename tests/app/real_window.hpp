// The launcher in real windows for tests: a private Xvfb display, a
// WebKitWebDriver whose sessions start the test entry point against the
// loopback mocks, page scripts, X windows and screen pictures.
//
//     RealWindow w(home, {"QUILLOMERE_UPDATE_URL=..."});   // Xvfb and the driver
//     w.open_session(shell_args(https, home));              // starts the launcher
//     EXPECT_EQ(w.run_sync("return document.title;"), "Quillomere Launcher");
//     w.screenshot("step-1");                                // PNG in the test output folder
//
// Every test process has its own display, so tests that run side by side
// never see each other's windows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Client;
}

namespace quillomere::test {

class MockHttps;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts a program with exactly `env`, standard input and output on
// /dev/null (standard error too unless QM_WINDOW_TEST_VERBOSE is set); every
// descriptor but `keep_fd` is closed. -1 when it cannot start.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1);

// A loopback TCP port nobody listens on at the moment.
int free_port();

// Waits for a condition with a generous limit; a hang fails instead of
// blocking the suite.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return f();
}

// Whether a mapped top-level window titled `title` of process `pid` (any
// process when 0) shows on `display` within `limit`; when `close` is set it
// is then asked to close, as a window manager does when the player closes it.
bool wait_for_window(const std::string& display, const std::string& title, pid_t pid, bool close,
                     std::chrono::milliseconds limit = 20s);

// The head of the "_NET_WM_ICON" property of that window: its first
// picture's width and height and the number of values after them; empty
// when the window or the property is missing.
std::vector<unsigned long> window_icon_head(const std::string& display, const std::string& title, pid_t pid);

// The whole screen of `display` as a PNG file (8-bit RGB), read from the X
// server: with no window manager or compositor the root window holds exactly
// what the launcher's windows show. (WebKitWebDriver's own screenshot now and
// then never answers on a busy machine while the page goes on rendering.)
bool save_screen_png(const std::string& display, const fs::path& out);

// The folder for pictures and other test output: QM_TEST_OUTPUT_DIR from the
// environment, else the build folder's "test-output".
fs::path test_output_dir();

// The test entry point's switches for the mocks: automation, every outside
// host led to `https`, its CA trusted, and the login window starting at the
// loopback login page on "localhost" (its certificate written under `home`).
nlohmann::json shell_args(const MockHttps& https, const fs::path& home);

// The loopback login page goes straight to the redirect URI with a code the
// sign-in mocks accept.
void serve_instant_login(MockHttps& https);

class RealWindow {
public:
    // Starts Xvfb on a free display of `screen` pixels (width x height) and
    // WebKitWebDriver with an environment whose HOME, XDG data and runtime
    // folders lie in `home`, plus `extra_env`.
    RealWindow(fs::path home, std::vector<std::string> extra_env, const std::string& screen = "1280x1024");
    ~RealWindow();
    RealWindow(const RealWindow&) = delete;
    RealWindow& operator=(const RealWindow&) = delete;

    // Empty when everything started, else what did not.
    const std::string& failure() const { return failure_; }
    const std::string& display() const { return display_; }
    const std::vector<std::string>& env() const { return env_; }
    // The launcher's data root in this environment.
    fs::path data_root() const { return home_ / "data" / "quillomere"; }

    // A new WebDriver session: starts the test entry point with `args`;
    // `capabilities` adds WebDriver capabilities (for example a proxy for the
    // web view's own requests). Returns an empty text, or why it failed.
    std::string open_session(const nlohmann::json& args,
                             const nlohmann::json& capabilities = nlohmann::json::object());
    // Ends the session (the launcher with it) when one is open.
    void close_session();
    // The process id of the launcher the driver started (0 when none runs).
    pid_t launcher_pid() const;

    nlohmann::json command(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object()) const;
    // Runs a script in the current window; in the async form `done` is the callback.
    nlohmann::json run_sync(const std::string& body) const;
    nlohmann::json run_async(const std::string& body) const;
    // Waits until the script expression is true in the current window.
    bool shows(const std::string& expr, std::chrono::milliseconds limit = 60s) const {
        return eventually([&] { return run_sync("return !!(" + expr + ");") == true; }, limit);
    }
    // Sets the window's size and waits until the page's view has it: "" or
    // what the driver answered and the size the page saw instead.
    std::string resize(int width, int height) const {
        const nlohmann::json rect = command("POST", "/window/rect", {{"width", width}, {"height", height}});
        const std::string inner = "return [innerWidth, innerHeight];";
        if (eventually([&] { return run_sync(inner) == nlohmann::json({width, height}); })) return "";
        return rect.dump() + " " + run_sync(inner).dump();
    }
    // Clicks the element the CSS selector finds first through WebDriver (the
    // click reaches whatever is on top at its centre). Returns the driver's
    // answer: null on success.
    nlohmann::json click(const std::string& selector) const;
    // One notch of the mouse wheel down with the pointer at (x, y) of the
    // page; the driver's answer (null on success).
    nlohmann::json wheel_notch(int x, int y) const;
    // Presses and releases one key (a WebDriver key value, such as
    // "\xEE\x80\x90" for End) on whatever has the focus; the driver's
    // answer (null on success).
    nlohmann::json press(const std::string& key) const;

    // The screen as "<name>.png" in the test output folder; false when it
    // could not be written.
    bool screenshot(const std::string& name) const;

private:
    fs::path home_;
    std::vector<std::string> env_;
    std::string failure_;
    std::string display_;
    pid_t xvfb_ = -1;
    pid_t driver_ = -1;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

}  // namespace quillomere::test
