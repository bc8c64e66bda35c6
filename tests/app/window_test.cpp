// Real windows under Xvfb: the launcher's window and title, commands and
// events through the page interface (driven by WebKitWebDriver), local images
// under the page policy, and the exit when the last window closes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "account_mocks.hpp"
#include "base/settings.hpp"
#include "catalogue_fixtures.hpp"
#include "fake_java.hpp"
#include "game_mirror.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "real_window.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The page checks for updates at start: point it at a loopback port where
// nothing listens, so the check fails at once and never leaves the machine.
const std::string kNoUpdateServer = "QUILLOMERE_UPDATE_URL=http://127.0.0.1:9/latest.json";

class WindowTest : public ::testing::Test {
protected:
    static inline std::unique_ptr<TempDir> home;
    static inline std::unique_ptr<RealWindow> win;
    static inline std::string display;
    // Stand-ins for the sign-in services, the login page on "localhost" and a
    // plain-http server that a refused navigation would reach.
    static inline std::unique_ptr<MockHttps> https;
    static inline std::unique_ptr<MockHttps> plain;
    static inline std::unique_ptr<SignInMock> signin;

    static void SetUpTestSuite() {
        home = std::make_unique<TempDir>();
        win = std::make_unique<RealWindow>(home->path(), std::vector<std::string>{kNoUpdateServer});
        ASSERT_EQ(win->failure(), "");
        display = win->display();
        // Every outside host of the launcher leads to the loopback services;
        // the login window starts on the loopback login page instead of
        // Microsoft's and accepts that service's certificate for "localhost".
        https = std::make_unique<MockHttps>();
        plain = std::make_unique<MockHttps>(MockHttps::Scheme::http);
        signin = std::make_unique<SignInMock>(*https);
        ASSERT_EQ(win->open_session(shell_args(*https, home->path())), "");
    }

    static void TearDownTestSuite() {
        win.reset();
        signin.reset();
        https.reset();
        plain.reset();
        home.reset();
    }

    static json command(const std::string& method, const std::string& path, const json& body = json::object()) {
        return win->command(method, path, body);
    }
    static json run_async(const std::string& body) { return win->run_async(body); }
    static json run_sync(const std::string& body) { return win->run_sync(body); }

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
    ASSERT_TRUE(win->screenshot("first-start-library"));
    std::cout << "first start screenshot: " << (test_output_dir() / "first-start-library.png").string() << "\n";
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
    command("DELETE", "/window");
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
    auto authorize = https->route("https://localhost/authorize", [&](const RecordedRequest&) {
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
    EXPECT_TRUE(wait_for_window(display, "Microsoft-Anmeldung", 0, true));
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
    })) << "the wizard stays; the page shows: "
        << run_sync("var s = document.querySelector('#setup'), t = document.querySelector('#toast');"
                    "return {setup_hidden: s && s.hidden, setup_class: s && s.className,"
                    " skip: !!(s && s.querySelector('.setup-skip')), body: document.body.className,"
                    " toast: t && t.textContent};")
               .dump();
    // Signed in through the login window, whose stand-in page goes to the
    // redirect URI at once (the same code as the sign-in test above).
    serve_instant_login(*https);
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

// The HTTP engine thread starts with the first request: the main window's
// first frame comes without it (the start-up probe's report of the test
// shell), and a request from the page starts it.
TEST_F(WindowTest, TheHttpEngineStartsWithTheFirstRequest) {
    TempDir probe_home;
    const std::string h = probe_home.path().string();
    const std::string command = "env -i DISPLAY=" + display + " HOME='" + h + "' XDG_RUNTIME_DIR='" + h +
                                "' PATH=/usr/bin:/bin GDK_BACKEND=x11 NO_AT_BRIDGE=1 " + kNoUpdateServer + " '" +
                                QM_TEST_SHELL_PATH + "' --report-paint 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string report;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) report += buf;
    EXPECT_EQ(pclose(pipe), 0) << report;
    EXPECT_NE(report.find("first-paint "), std::string::npos) << report;
    EXPECT_NE(report.find("\nhttp-engines 0\n"), std::string::npos) << report;

    const pid_t launcher = win->launcher_pid();
    ASSERT_GT(launcher, 0);
    auto engine_runs = [launcher] {
        const fs::path tasks = "/proc/" + std::to_string(launcher) + "/task";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator(tasks, ec))
            if (read_text(task.path() / "comm") == "qm-http\n") return true;
        return false;
    };
    // The update check is a request of the shared client's kind (to a port
    // where nothing listens): it fails, with the engine started.
    run_async("window.__QM__.invoke('check_update', {}).then(v => done(v), e => done(String(e)));");
    EXPECT_TRUE(eventually(engine_runs));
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
        const bool shown = wait_for_window(display, "Quillomere Launcher", pid, false);
        EXPECT_TRUE(shown);
        // The data folders exist once the window is there.
        EXPECT_TRUE(fs::is_directory(launcher_home / ".local/share/quillomere/instances"));
        // The window carries its 256 x 256 icon: width, height, then the pixels.
        std::vector<unsigned long> icon_head;
        EXPECT_TRUE(eventually([&] {
            icon_head = window_icon_head(display, "Quillomere Launcher", pid);
            return icon_head.size() == 3;
        }));
        EXPECT_EQ(icon_head, (std::vector<unsigned long>{256, 256, 256 * 256}));
        if (shown) wait_for_window(display, "Quillomere Launcher", pid, true);
        int status = -1;
        bool ended = eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

}  // namespace
}  // namespace quillomere::test
