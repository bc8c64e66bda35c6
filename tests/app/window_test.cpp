// Real windows under Xvfb: the launcher's window and title, commands and
// events through the page interface (driven by WebKitWebDriver), local images
// under the page policy, and the exit when the last window closes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "account_mocks.hpp"
#include "base/settings.hpp"
#include "catalogue_fixtures.hpp"
#include "fake_java.hpp"
#include "game_mirror.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

// Last: Xlib defines macros (Success, Status, None) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

extern char** environ;

namespace quillomere::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page checks for updates at start: point it at a loopback port where
// nothing listens, so the check fails at once and never leaves the machine.
const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!std::getenv("QM_WINDOW_TEST_VERBOSE")) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, keep_fd >= 0 ? keep_fd + 1 : 3);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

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

// Other tests share the display, so a window listed by XQueryTree can be gone
// by the time its properties are read. Xlib's default handler ends the whole
// test process on that BadWindow; the calls below report failure instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The mapped top-level window of process `pid` (any process when 0) titled
// `title`, or 0.
Window find_window(Display* d, const std::string& title, pid_t pid) {
    XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        XWindowAttributes attrs;
        if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            bool named = std::string(reinterpret_cast<char*>(data), items) == title;
            XFree(data);
            unsigned char* pid_data = nullptr;
            Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
            if (named &&
                XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &pid_data) == Success &&
                pid_data) {
                bool ours = items == 1 &&
                            (pid == 0 || static_cast<pid_t>(*reinterpret_cast<unsigned long*>(pid_data)) == pid);
                XFree(pid_data);
                if (ours && XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
                    found = children[i];
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// What a window manager sends when the player closes a window.
void ask_to_close(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// The whole screen of `display` as a PNG file (8-bit RGB, no filter), read
// from the X server directly: with no window manager or compositor, the root
// window holds exactly what the launcher's window shows.
bool save_screen_png(const std::string& display, const fs::path& out) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XWindowAttributes attrs;
    XGetWindowAttributes(d, DefaultRootWindow(d), &attrs);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(d);
        return false;
    }
    const auto w = static_cast<unsigned>(attrs.width), h = static_cast<unsigned>(attrs.height);
    std::string rows;
    rows.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
    for (unsigned y = 0; y < h; ++y) {
        rows += '\0';  // filter type: none
        for (unsigned x = 0; x < w; ++x) {
            unsigned long px = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            rows += static_cast<char>((px >> 16) & 0xFF);
            rows += static_cast<char>((px >> 8) & 0xFF);
            rows += static_cast<char>(px & 0xFF);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(d);

    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                 static_cast<uLong>(rows.size())) != Z_OK)
        return false;
    packed.resize(packed_size);

    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        png += be32(static_cast<std::uint32_t>(data.size())) + body;
        png += be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    chunk("IHDR", be32(w) + be32(h) + std::string{8, 2, 0, 0, 0});  // 8 bits, RGB
    chunk("IDAT", packed);
    chunk("IEND", "");
    std::ofstream(out, std::ios::binary) << png;
    return true;
}

class WindowTest : public ::testing::Test {
protected:
    static inline pid_t xvfb = -1;
    static inline pid_t driver = -1;
    static inline std::string display;
    static inline std::unique_ptr<TempDir> home;
    static inline std::unique_ptr<httplib::Client> http;
    static inline std::string session;
    static inline std::vector<std::string> env;
    // Stand-ins for the sign-in services, the login page on "localhost" and a
    // plain-http server that a refused navigation would reach.
    static inline std::unique_ptr<MockHttps> https;
    static inline std::unique_ptr<MockHttps> plain;
    static inline std::unique_ptr<SignInMock> signin;

    static void SetUpTestSuite() {
        home = std::make_unique<TempDir>();
        // Xvfb picks a free display and writes its number to our pipe.
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        int wfd = fds[1];
        fcntl(wfd, F_SETFD, 0);
        xvfb = spawn({"Xvfb", "-displayfd", std::to_string(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                     {"PATH=/usr/bin:/bin"}, wfd);
        close(wfd);
        ASSERT_GT(xvfb, 0) << "Xvfb could not be started";
        // Read up to the line break: Xvfb may write the number and the line
        // break separately, and fails when the pipe is closed in between.
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not report its display";
        display = ":" + number;

        env = {"DISPLAY=" + display, "HOME=" + home->path().string(),
               "XDG_DATA_HOME=" + (home->path() / "data").string(),
               "XDG_RUNTIME_DIR=" + home->path().string(), "PATH=/usr/bin:/bin",
               "GDK_BACKEND=x11", "LANG=C.UTF-8", "NO_AT_BRIDGE=1", kNoUpdateServer};
        int port = free_port();
        driver = spawn({"WebKitWebDriver", "--port=" + std::to_string(port)}, env);
        ASSERT_GT(driver, 0) << "WebKitWebDriver could not be started";
        http = std::make_unique<httplib::Client>("127.0.0.1", port);
        http->set_read_timeout(60, 0);
        ASSERT_TRUE(eventually([] { return bool(http->Get("/status")); })) << "WebKitWebDriver did not answer";

        // Every outside host of the launcher leads to the loopback services;
        // the login window starts on the loopback login page instead of
        // Microsoft's and accepts that service's certificate for "localhost".
        https = std::make_unique<MockHttps>();
        plain = std::make_unique<MockHttps>(MockHttps::Scheme::http);
        signin = std::make_unique<SignInMock>(*https);
        const fs::path login_cert = home->path() / "login-cert.pem";
        write_text(login_cert, MockHttps::server_pem());
        json args = {"--automation", "--ca", MockHttps::ca_file().string(), "--login-authorize",
                     "https://localhost:" + std::to_string(https->port()) + "/authorize", "--login-domain", "localhost",
                     "--login-cert", login_cert.string()};
        for (const std::string& rule : https->connect_to()) {
            args.push_back("--connect-to");
            args.push_back(rule);
        }
        json caps = {{"capabilities",
                      {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", QM_TEST_SHELL_PATH}, {"args", args}}}}}}}};
        auto res = http->Post("/session", caps.dump(), "application/json");
        ASSERT_TRUE(res) << "no answer to the new session";
        json body = json::parse(res->body);
        ASSERT_TRUE(body["value"].contains("sessionId")) << res->body;
        session = body["value"]["sessionId"];
    }

    static void TearDownTestSuite() {
        if (http && !session.empty()) http->Delete("/session/" + session);
        for (pid_t* p : {&driver, &xvfb}) {
            if (*p > 0) {
                kill(*p, SIGTERM);
                waitpid(*p, nullptr, 0);
                *p = -1;
            }
        }
        http.reset();
        signin.reset();
        https.reset();
        plain.reset();
        home.reset();
    }

    static json command(const std::string& method, const std::string& path, const json& body = json::object()) {
        std::string url = "/session/" + session + path;
        httplib::Result res = method == "GET" ? http->Get(url) : http->Post(url, body.dump(), "application/json");
        if (!res) return json{{"error", "no answer"}};
        return json::parse(res->body)["value"];
    }

    // Runs an async script in the current window: `done` is the callback.
    static json run_async(const std::string& body) {
        return command("POST", "/execute/async",
                       {{"script", "var done = arguments[arguments.length - 1];\n" + body}, {"args", json::array()}});
    }
    static json run_sync(const std::string& body) {
        return command("POST", "/execute/sync", {{"script", body}, {"args", json::array()}});
    }

    static fs::path data_root() { return home->path() / "data" / "quillomere"; }
};

// Runs first, while the data root is still empty and the language German.
TEST_F(WindowTest, TheEmbeddedFrontEndBootsOnAnEmptyDataRoot) {
    ASSERT_TRUE(eventually([] {
        return run_sync("return document.readyState === 'complete' && !!document.querySelector('#nav button');") ==
               true;
    })) << "the front end did not boot";
    EXPECT_TRUE(eventually([] { return run_sync("return !!document.querySelector('#view').dataset.route;") == true; }));

    // A first start shows the setup wizard over the whole window; the
    // player's own click on "Überspringen" ends it, and then a click on a
    // top-bar item reaches it. WebDriver's click hits whatever element is on
    // top at the element's centre and fails when something else would get it.
    ASSERT_TRUE(eventually([] { return run_sync("return !!document.querySelector('#setup .setup-skip');") == true; }))
        << "no setup wizard on the first start";
    json skip = command("POST", "/element", {{"using", "css selector"}, {"value", "#setup .setup-skip"}});
    ASSERT_TRUE(skip.is_object() && !skip.empty()) << skip;
    json skipped = command("POST", "/element/" + skip.begin().value().get<std::string>() + "/click");
    EXPECT_TRUE(skipped.is_null()) << skipped;
    ASSERT_TRUE(eventually([] { return run_sync("return document.querySelector('#setup').hidden;") == true; }))
        << "the wizard did not end";
    json item = command("POST", "/element", {{"using", "css selector"}, {"value", "#nav .nav-item[data-route=\"library\"]"}});
    ASSERT_TRUE(item.is_object() && !item.empty()) << item;
    const std::string id = item.begin().value().get<std::string>();
    json clicked = command("POST", "/element/" + id + "/click");
    EXPECT_TRUE(clicked.is_null()) << clicked;
    EXPECT_TRUE(eventually([] {
        return run_sync("return document.querySelector('#view').innerText.includes('Noch keine Instanzen.');") == true;
    })) << run_sync("return document.querySelector('#view').innerText;");
    EXPECT_EQ(run_sync("return document.querySelector('#nav .nav-item[aria-current=\"page\"]').dataset.route;"), "library");
    EXPECT_EQ(run_sync("return state.settings.setup_done;"), true) << "skipping stored that the first start is set up";
    EXPECT_EQ(json::parse(read_text(data_root() / "settings.json"))["setup_done"], true);
    // Every start-up call answered (player, accounts): no error toast, which
    // stays far longer than this check takes.
    EXPECT_EQ(run_sync("return document.querySelector('#toast').innerText;"), "");

    // A picture of the library view for the record, kept in the build folder.
    // Taken from the X server: WebKitWebDriver's own screenshot now and then
    // never answers on a busy machine while the page goes on rendering.
    const fs::path out = fs::path(QM_TEST_OUTPUT_DIR) / "first-start-library.png";
    fs::create_directories(out.parent_path());
    ASSERT_TRUE(save_screen_png(display, out));
    std::cout << "first start screenshot: " << out.string() << "\n";
}

TEST_F(WindowTest, ACommandRoundTripFromThePage) {
    json ok = run_async("window.__QM__.invoke('app_version', {}).then(v => done({ok: v}), e => done({err: e}));");
    EXPECT_EQ(ok, json({{"ok", "0.17.6"}}));
    json err = run_async(
        "window.__QM__.invoke('no_such_command', {}).then(v => done({ok: v}), e => done({err: e, type: typeof e}));");
    EXPECT_EQ(err, json({{"err", "Command no_such_command not found"}, {"type", "string"}}));
    json saved = run_async(
        "window.__QM__.invoke('save_settings', {settings: {language: 'en'}})"
        ".then(v => window.__QM__.invoke('get_settings')).then(v => done(v.language), e => done('error: ' + e));");
    EXPECT_EQ(saved, "en");
}

TEST_F(WindowTest, AnEventReachesEveryWindow) {
    json first = command("GET", "/window");
    ASSERT_TRUE(first.is_string()) << first;
    json created = command("POST", "/window/new", {{"type", "window"}});
    ASSERT_TRUE(created.contains("handle")) << created;
    std::string second = created["handle"];
    const std::string listen =
        "var done = arguments[arguments.length - 1];"
        "window.__got = [];"
        "window.__QM__.listen('progress', e => window.__got.push(e)).then(() => done(true));";
    // The new window's page may still be loading: wait until its interface is there.
    for (const std::string& handle : {second, first.get<std::string>()}) {
        command("POST", "/window", {{"handle", handle}});
        ASSERT_TRUE(eventually([] { return run_sync("return !!window.__QM__ && document.readyState === 'complete';") == true; }));
        ASSERT_EQ(command("POST", "/execute/async", {{"script", listen}, {"args", json::array()}}), true);
    }
    json sent = run_async(
        "window.__QM__.invoke('__test_emit', {event: 'progress', payload: {stage: 'java', done: 1, total: 2}})"
        ".then(v => done(v), e => done('error: ' + e));");
    EXPECT_EQ(sent, nullptr);
    const json expected = json::array({{{"event", "progress"}, {"payload", {{"stage", "java"}, {"done", 1}, {"total", 2}}}}});
    for (const std::string& handle : {first.get<std::string>(), second}) {
        command("POST", "/window", {{"handle", handle}});
        EXPECT_TRUE(eventually([&] { return run_sync("return window.__got;") == expected; })) << run_sync("return window.__got;");
    }
    // Closing the second window leaves the first.
    command("POST", "/window", {{"handle", second}});
    http->Delete("/session/" + session + "/window");
    command("POST", "/window", {{"handle", first}});
}

// Signing in through the real login window. A loopback page stands in for
// Microsoft's: it tries a host off the list and plain http (both refused,
// never requested), then goes to the redirect URI with the code, which is
// caught and never requested either; the chain then runs against the
// stand-ins. Closing the window instead cancels.
TEST_F(WindowTest, SignInThroughTheLoginWindow) {
    const std::string foreign = "https://127.0.0.1:" + std::to_string(https->port()) + "/foreign";
    const std::string insecure = "http://localhost:" + std::to_string(plain->port()) + "/plain";
    std::atomic<bool> walk{true};
    https->route("https://localhost/authorize", [&](const RecordedRequest&) {
        std::string steps = walk ? "['" + foreign + "', '" + insecure +
                                       "', 'https://login.live.com/oauth20_desktop.srf?code=M.C5_BAY.2%2B2&state=' + state]"
                                 : "[]";
        return Reply{.status = 200,
                     .body = "<!doctype html><meta charset=utf-8><title>Anmelden</title><script>\n"
                             "const state = new URLSearchParams(location.search).get('state');\n"
                             "const steps = " + steps + ";\n"
                             "let i = 0;\n"
                             "(function next() { if (i < steps.length) { location.href = steps[i++]; setTimeout(next, 700); } })();\n"
                             "</script>",
                     .content_type = "text/html"};
    });
    signin->expect_token_form("client_id=" + default_settings().ms_client_id +
                              "&code=M.C5_BAY.2%2B2&grant_type=authorization_code"
                              "&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf"
                              "&scope=XboxLive.signin+offline_access");

    json r = run_async("window.__QM__.invoke('ms_login', {}).then(v => done({ok: v}), e => done({err: e}));");
    EXPECT_EQ(r, json({{"ok", {{"uuid", SignInMock::kUuid}, {"name", SignInMock::kName}}}}));
    for (const std::string& secret : SignInMock::secrets()) EXPECT_EQ(r.dump().find(secret), std::string::npos);
    EXPECT_EQ(signin->problems(), std::vector<std::string>{});
    EXPECT_EQ(signin->count(SignInMock::Token), 1u);
    EXPECT_EQ(signin->count(SignInMock::Profile), 1u);
    EXPECT_EQ(https->count("https://localhost/authorize"), 1u);
    for (const auto& request : https->requests()) {
        EXPECT_NE(request.host, "127.0.0.1") << request.path;  // the foreign host
        EXPECT_FALSE(request.path.starts_with("/oauth20_desktop.srf")) << request.path;
    }
    EXPECT_TRUE(plain->requests().empty());
    EXPECT_NE(read_text(data_root() / "accounts.json").find(SignInMock::kUuid), std::string::npos);
    EXPECT_EQ(json::parse(read_text(data_root() / "settings.json"))["active_account"], SignInMock::kUuid);
    EXPECT_EQ(run_async("window.__QM__.invoke('list_accounts', {}).then(v => done(v.map(a => a.name)));"),
              json({SignInMock::kName}));

    // The player closes the login window: the sign-in is cancelled and the
    // chain is not asked again.
    walk = false;
    run_sync("window.__login = null; window.__QM__.invoke('ms_login', {})"
             ".then(v => { window.__login = {ok: v}; }, e => { window.__login = {err: e}; });");
    Display* d = XOpenDisplay(display.c_str());
    ASSERT_NE(d, nullptr);
    Window w = 0;
    EXPECT_TRUE(eventually([&] { return (w = find_window(d, "Microsoft-Anmeldung", 0)) != 0; }));
    if (w) ask_to_close(d, w);
    XCloseDisplay(d);
    EXPECT_TRUE(eventually([] { return !run_sync("return window.__login;").is_null(); }));
    EXPECT_EQ(run_sync("return window.__login;"), json({{"err", "login cancelled"}}));
    EXPECT_EQ(signin->count(SignInMock::Token), 1u);
}

// A game started from the library: the play button turns into "Beenden"
// once the game runs and back into "Spielen" once it ended. The fake game
// waits for a file the test writes after it saw "Beenden".
TEST_F(WindowTest, ThePlayButtonFollowsTheGame) {
    GameMirror mirror(*https);
    const fs::path go = home->path() / "game-may-end";
    Instance rec;
    rec.id = "play";
    rec.name = "Spiel";
    rec.mc_version = GameMirror::kId;
    rec.memory_mb = 256;
    rec.java_path = make_fake_java_home(home->path() / "jdk", FakeJava{.release_version = "17", .real = true}).string();
    ASSERT_TRUE(save_instance(data_root(), rec));
    write_text(data_root() / "instances/play/minecraft/qm-fake-game.txt",
               "line=hello\nwait-file=" + go.string() + "\nexit=0\n");
    // Run alone, this test meets the first-start wizard: skip it.
    ASSERT_TRUE(eventually([] {
        return run_sync("var s = document.querySelector('#setup'), b = s && !s.hidden && s.querySelector('.setup-skip');"
                        "if (b) b.click(); return !!s && s.hidden;") == true;
    }));
    // Signed in through the login window, whose stand-in page goes to the
    // redirect URI at once (the same code as the sign-in test above).
    https->route("https://localhost/authorize", [](const RecordedRequest&) {
        return Reply{.status = 200,
                     .body = "<!doctype html><meta charset=utf-8><title>Anmelden</title><script>\n"
                             "location.href = 'https://login.live.com/oauth20_desktop.srf?code=M.C5_BAY.2%2B2&state=' +"
                             " new URLSearchParams(location.search).get('state');\n</script>",
                     .content_type = "text/html"};
    });
    ASSERT_EQ(run_async("window.__QM__.invoke('ms_login', {}).then(v => done(v.name), e => done('error: ' + e));"),
              SignInMock::kName);
    ASSERT_EQ(run_async("loadPlayer().then(() => { go('library'); return refresh(); })"
                        ".then(() => done(true), e => done('error: ' + e));"),
              true);
    const std::string card = "#view .inst-card[data-id=\"play\"]";
    ASSERT_TRUE(eventually([&] { return run_sync("return !!document.querySelector('" + card + " .play-btn');") == true; }))
        << run_sync("return document.querySelector('#view').innerText;");
    // The button's own click handler (WebDriver finds the card's button not
    // interactable right after the login window closed).
    ASSERT_EQ(run_sync("document.querySelector('" + card + " .play-btn').click(); return true;"), true);
    const std::string label = "var b = document.querySelector('" + card + " button.play-btn, " + card +
                              " button.stop-btn'); return b ? b.textContent.trim() : null;";
    EXPECT_TRUE(eventually([&] { return run_sync(label) == "Beenden"; }, 60s))
        << run_sync(label) << " " << run_sync("return document.querySelector('#toast').innerText;");
    write_text(go, "");
    EXPECT_TRUE(eventually([&] { return run_sync(label) == "Spielen"; }, 60s)) << run_sync(label);
    EXPECT_FALSE(fs::exists(data_root() / "instances/play/running.json"));
    EXPECT_EQ(run_async("window.__QM__.invoke('get_log', {id: 'play'}).then(v => done(v));"), json::array({"hello"}));
}

// Discover searches the catalogue through the real backend: the loopback
// Modrinth's hits show as rows of the page. The hits carry no icon, so the
// page asks nothing of the real image host.
TEST_F(WindowTest, DiscoverShowsTheCatalogueHits) {
    https->route("https://api.modrinth.com/v2/search", [](const RecordedRequest&) {
        return fx::json_reply(fx::modrinth_search({fx::without(fx::modrinth_hit("AAAA1111"), "icon_url"),
                                                   fx::without(fx::modrinth_hit("BBBB2222"), "icon_url")}));
    });
    run_sync("go('discover'); return true;");
    ASSERT_TRUE(eventually([] { return run_sync("return document.querySelectorAll('.disc-hits .hit').length;") == 2; }))
        << run_sync("return document.querySelector('#view').innerText;");
    EXPECT_EQ(run_sync("return [...document.querySelectorAll('.disc-hits .hit-title b')].map(b => b.textContent);"),
              json::array({"Title AAAA1111", "Title BBBB2222"}));
    EXPECT_GE(https->count("https://api.modrinth.com/v2/search"), 1u);
}

TEST_F(WindowTest, LocalIconsLoadAndForeignImagesAreBlocked) {
    std::ifstream icon(std::string(QM_SOURCE_DIR) + "/app/icons/de.pimvaro.quillomere.png", std::ios::binary);
    std::string png((std::istreambuf_iterator<char>(icon)), std::istreambuf_iterator<char>());
    write_text(data_root() / "instances/pack/icon-1.png", png);
    json local = run_async(
        "var img = new Image();"
        "img.onload = () => done('loaded ' + img.naturalWidth);"
        "img.onerror = () => done('error');"
        "img.src = 'quillomere://icon/pack/icon-1.png';");
    EXPECT_EQ(local, "loaded 256");
    json missing = run_async(
        "var img = new Image(); img.onload = () => done('loaded'); img.onerror = () => done('error');"
        "img.src = 'quillomere://icon/pack/icon-2.png';");
    EXPECT_EQ(missing, "error");
    json foreign = run_async(
        "var seen = null;"
        "document.addEventListener('securitypolicyviolation', e => { if (!seen) { seen = e; done('blocked ' + e.violatedDirective); } });"
        "var img = new Image(); img.onload = () => done('loaded');"
        "img.onerror = () => setTimeout(() => { if (!seen) done('error without a policy violation'); }, 2000);"
        "img.src = 'https://images.example.com/x.png';");
    EXPECT_EQ(foreign, "blocked img-src");
}

TEST_F(WindowTest, TheLauncherOpensItsWindowAndEndsWhenItCloses) {
    // The launcher itself, without WebDriver: its window appears with its
    // title, and closing it as the window manager would ends the process
    // with status 0. Run as an AppImage, a folder where the desktop entry or
    // its icon would be written does not keep it from starting.
    struct Case {
        const char* what;
        const char* folder;  // under the data home; empty: run as a plain program
    };
    const Case cases[] = {
        {"plain program", ""},
        {"folder at the desktop entry", "applications/de.pimvaro.quillomere.desktop"},
        {"folder at the icon", "icons/hicolor/256x256/apps/de.pimvaro.quillomere.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir launcher_home;
        std::vector<std::string> launcher_env = {"DISPLAY=" + display, "HOME=" + launcher_home.path().string(),
                                                 "XDG_RUNTIME_DIR=" + launcher_home.path().string(),
                                                 "PATH=/usr/bin:/bin", "GDK_BACKEND=x11", "NO_AT_BRIDGE=1",
                                                 kNoUpdateServer};
        if (*c.folder) {
            fs::create_directories(launcher_home / ".local/share" / c.folder);
            launcher_env.push_back("APPIMAGE=/opt/Quillomere.AppImage");
        }
        pid_t pid = spawn({QM_LAUNCHER_PATH}, launcher_env);
        ASSERT_GT(pid, 0);
        Display* d = XOpenDisplay(display.c_str());
        ASSERT_NE(d, nullptr);
        Window w = 0;
        EXPECT_TRUE(eventually([&] { return (w = find_window(d, "Quillomere Launcher", pid)) != 0; }));
        // The data folders exist once the window is there.
        EXPECT_TRUE(fs::is_directory(launcher_home / ".local/share/quillomere/instances"));
        // The window carries its 256 x 256 icon: width, height, then the pixels.
        std::vector<unsigned long> icon_head;
        Atom icon_atom = XInternAtom(d, "_NET_WM_ICON", False);
        EXPECT_TRUE(eventually([&] {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (!w || XGetWindowProperty(d, w, icon_atom, 0, 2, False, XA_CARDINAL, &type, &format, &items, &after,
                                         &data) != Success)
                return false;
            if (items == 2) icon_head = {reinterpret_cast<unsigned long*>(data)[0],
                                         reinterpret_cast<unsigned long*>(data)[1], after / 4};
            if (data) XFree(data);
            return items == 2;
        }));
        EXPECT_EQ(icon_head, (std::vector<unsigned long>{256, 256, 256 * 256}));
        if (w) ask_to_close(d, w);
        int status = -1;
        bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        XCloseDisplay(d);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace quillomere::test
