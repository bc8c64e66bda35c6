// Launching the fake game end to end through qm-call, with real child
// processes, recording windows and the loopback Mojang and sign-in services.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "account_mocks.hpp"
#include "accounts/stored.hpp"
#include "base/fsutil.hpp"
#include "base/settings.hpp"
#include "fake_java.hpp"
#include "game_mirror.hpp"
#include "instances/instance.hpp"
#include "launch/run_state.hpp"
#include "mock_https.hpp"
#include "qm_call_run.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Fixture for every test below: each test gets a fresh temp dir, a loopback HTTPS mock with the
// game mirror and sign-in mock registered on it, and a data root holding settings, one stored
// account and one instance "ab" before any run starts.
struct LaunchEndToEnd : ::testing::Test {
    TempDir tmp;
    MockHttps mock;
    GameMirror mirror{mock};
    SignInMock signin{mock};
    Settings settings;

    fs::path root() const { return tmp / "data"; }
    // Folder where the fake game reads its control file and whose path the Reaper below looks for
    // in a process's command line.
    fs::path game() const { return root() / "instances/ab/minecraft"; }

    // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs against
    // a half-written data root.
    void SetUp() override {
        fs::create_directories(root() / "instances");
        settings.active_account = SignInMock::kUuid;
        settings.ms_client_id = "cid";
        settings.sync_options = false;
        settings.after_start = "keep";
        save_settings_file();
        // The stored account's uuid matches settings.active_account, so each launch signs in as
        // this account; that sign-in is the one token request counted in the first test.
        ASSERT_TRUE(save_accounts({{SignInMock::kUuid, "n", "rt"}}, root()));
        Instance rec;
        rec.id = "ab";
        rec.name = "Ab";
        rec.mc_version = GameMirror::kId;
        // The fake Java's command line later carries this as "-Xmx256M".
        rec.memory_mb = 256;
        // The fake Java home is made real so that --real-processes can actually spawn it; its path
        // becomes the instance's java path.
        rec.java_path = make_fake_java_home(tmp / "jdk", FakeJava{.release_version = "17", .real = true}).string();
        ASSERT_TRUE(save_instance(root(), rec));
        fs::create_directories(game());
    }
    // The looped tests change fields and call this again before each run, so each run reads that
    // case's settings from the file.
    void save_settings_file() { ASSERT_TRUE(write_settings(root(), settings)); }
    // The game's behaviour for the next runs (its control file).
    void game_does(const std::string& ops) { write_text(game() / "qm-fake-game.txt", ops); }
    RunResult run(const std::string& input, const std::string& env = "") {
        // Every run passes the mock's arguments; the stop test calls run_qm_call directly with
        // divisor 5 instead of 10, and its own comment gives the timings that follow from that
        // value.
        return run_qm_call(root(), input, mock_args(mock) + " --real-processes --timing-divisor 10", env);
    }
    // Payloads of the lines whose "event" equals name, in output order; lines without an "event"
    // key are skipped.
    static std::vector<json> events(const RunResult& r, const std::string& name) {
        std::vector<json> out;
        for (const json& l : r.lines)
            if (l.contains("event") && l["event"] == name) out.push_back(l["payload"]);
        return out;
    }
    // Only command replies carry "ok" or "error"; wait_event inputs add none, so three input lines
    // with one wait give two replies, and the indexes in the tests count replies only.
    static std::vector<json> replies(const RunResult& r) {
        std::vector<json> out;
        for (const json& l : r.lines)
            if (l.contains("ok") || l.contains("error")) out.push_back(l);
        return out;
    }
    // Every line of every "game-log" batch, in order.
    static Strings logged(const RunResult& r) {
        Strings out;
        for (const json& batch : events(r, "game-log")) {
            // Each batch is [id, lines]; the check runs for every batch, so a log line from any
            // other instance fails the test.
            EXPECT_EQ(batch[0], "ab");
            for (const json& l : batch[1]) out.push_back(l);
        }
        return out;
    }
    // Each "spawn" line is the argv of a started process, so [0] is the program and the fake
    // Java's first argument sits at [1].
    static std::vector<Strings> spawns(const RunResult& r) {
        std::vector<Strings> out;
        for (const json& l : r.lines)
            if (l.contains("spawn")) out.push_back(l["spawn"]);
        return out;
    }
    // "<action> <label>", an opening with its page, title and sizes.
    static Strings window_actions(const RunResult& r) {
        Strings out;
        for (const json& l : r.lines) {
            if (!l.contains("window")) continue;
            std::string action = l["window"];
            // For example "close console-ab"; a line without a label such as "exit" stays bare.
            if (l.contains("label")) action += " " + l["label"].get<std::string>();
            // Only openings get page, quoted title and size, and then the minimum size when
            // present, giving e.g. open console-ab console.html?id=ab "Konsole · Ab" 900x560 min
            // 480x320.
            if (action.starts_with("open ")) {
                action += " " + l.value("page", std::string()) + " \"" + l.value("title", std::string()) + "\" " +
                          std::to_string(l.value("width", 0)) + "x" + std::to_string(l.value("height", 0));
                if (l.contains("min_width"))
                    action += " min " + std::to_string(l.value("min_width", 0)) + "x" +
                              std::to_string(l.value("min_height", 0));
            }
            out.push_back(action);
        }
        return out;
    }
};

TEST_F(LaunchEndToEnd, StartOutputExitAndPlayTime) {
    // The game prints on stdout, reports APPIMAGE, switches to stderr, prints twice more and exits
    // 0 after a sleep; the sleep is what gives the playtime check at least one second.
    game_does("line=hello\nenv=APPIMAGE\nto=err\nline=on error\ninvalid\nsleep=1100\nexit=0\n");
    // APPIMAGE is set for qm-call, yet the game logs it unset, so the launcher keeps it out of the
    // game's environment.
    RunResult r = run(R"({"cmd":"launch_instance","args":{"id":"ab"}}
{"wait_event":"game-exited"}
{"cmd":"get_log","args":{"id":"ab"}}
)",
                      "APPIMAGE=/tmp/x.AppImage");
    EXPECT_EQ(r.status, 0) << r.raw;
    EXPECT_EQ(events(r, "game-started"), std::vector<json>{json("ab")}) << r.raw;
    EXPECT_EQ(events(r, "game-exited"), std::vector<json>{json::array({"ab", 0})}) << r.raw;
    EXPECT_TRUE(events(r, "game-crashed").empty());
    Strings lines = logged(r);
    std::sort(lines.begin(), lines.end());  // the two streams interleave freely
    // The expected line for the "invalid" op is written as raw bytes, so the comparison checks
    // that output byte for byte.
    EXPECT_EQ(lines, (Strings{"bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "env: APPIMAGE unset", "hello", "on error"}))
        << r.raw;
    auto rs = replies(r);
    ASSERT_EQ(rs.size(), 2u) << r.raw;
    EXPECT_EQ(rs[0], json({{"ok", nullptr}}));
    // get_log returns four entries, as many as the game-log events carried.
    EXPECT_EQ(rs[1]["ok"].size(), 4u);
    // running.json is gone once the game has exited.
    EXPECT_FALSE(fs::exists(root() / "instances/ab/running.json"));
    auto rec = load_instance(root(), "ab");
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->last_played.has_value());
    EXPECT_GE(rec->playtime_secs, 1u);
    // The fake Java with the prepared command line.
    auto started = spawns(r);
    ASSERT_EQ(started.size(), 1u) << r.raw;
    EXPECT_EQ(started[0][1], "-Xmx256M");
    EXPECT_NE(std::find(started[0].begin(), started[0].end(), "FakeGame"), started[0].end());
    // One launch costs exactly one token request.
    EXPECT_EQ(signin.count(SignInMock::Token), 1u);
}

// Another launcher removes the instance once its game files are ready,
// while the sign-in still runs: the game never starts, the launch fails
// "instance not found: <id>", and none of the instance's folders comes back.
TEST_F(LaunchEndToEnd, AnInstanceRemovedBeforeTheStartStaysRemoved) {
    // The gate holds the profile reply until opened, pausing the launch mid sign-in so that the
    // instance can be removed at that point.
    auto gate = std::make_shared<Gate>();
    Reply profile = SignInMock::json(
        200, std::string(R"({"id":")") + SignInMock::kUuid + R"(","name":")" + SignInMock::kName + R"(","skins":[]})");
    profile.gate = gate;
    signin.reply(SignInMock::Profile, profile);
    auto launched = std::async(std::launch::async, [&] { return run(R"({"cmd":"launch_instance","args":{"id":"ab"}})" "\n"); });
    // Wait until the profile request has arrived, so that the launch is known to be held at the
    // gate.
    ASSERT_TRUE(mock.wait_for_requests(SignInMock::url(SignInMock::Profile), 1));
    // The natives are the last thing the preparation puts into the instance.
    while (!fs::exists(root() / "instances/ab/natives") &&
           launched.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        std::this_thread::yield();
    // Removal happens before the gate opens, so the launch only resumes once the instance is gone.
    ASSERT_TRUE(remove_instance(root(), "ab"));
    gate->open();
    RunResult r = launched.get();
    auto rs = replies(r);
    ASSERT_EQ(rs.size(), 1u) << r.raw;
    EXPECT_EQ(rs[0], json({{"error", "instance not found: ab"}})) << r.raw;
    EXPECT_TRUE(spawns(r).empty()) << r.raw;
    // An empty listing means the resumed launch recreated no folder, natives included.
    EXPECT_EQ(listing_order(root() / "instances"), Strings{});
}

TEST_F(LaunchEndToEnd, CrashKindsFromTheOutputAndTheExitCode) {
    struct Case {
        const char* ops;
        int code;
        // Also selects the wait: a crash case waits for "game-crashed", the other for
        // "game-exited".
        json crash;  // null: no "game-crashed"
    };
    const Case cases[] = {
        {"crash=out_of_memory\nexit=1\n", 1, {{"kind", "out_of_memory"}, {"subject", nullptr}}},
        {"crash=mod_conflict\nexit=1\n", 1, {{"kind", "mod_conflict"}, {"subject", "MixinTitleScreen"}}},
        {"exit=137\n", 137, {{"kind", "killed"}, {"subject", nullptr}}},
        {"line=nothing known\nexit=3\n", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ops);
        game_does(c.ops);
        RunResult r = run(c.crash.is_null() ? R"({"cmd":"launch_instance","args":{"id":"ab"}}
{"wait_event":"game-exited"}
)"
                                            : R"({"cmd":"launch_instance","args":{"id":"ab"}}
{"wait_event":"game-crashed"}
)");
        // Even the runs that wait for "game-crashed" must hold a "game-exited" event with the exit
        // code.
        EXPECT_EQ(events(r, "game-exited"), std::vector<json>{json::array({"ab", c.code})}) << r.raw;
        if (c.crash.is_null()) EXPECT_TRUE(events(r, "game-crashed").empty()) << r.raw;
        else EXPECT_EQ(events(r, "game-crashed"), std::vector<json>{json::array({"ab", c.crash})}) << r.raw;
    }
}

TEST_F(LaunchEndToEnd, StopRefusalAndExtraCopy) {
    // The game logs once and then keeps running, so the stop has to end it.
    game_does("line=ready\nsleep=60000\n");
    RunResult r = run(R"({"cmd":"launch_instance","args":{"id":"ab"}}
{"wait_event":"game-log"}
{"cmd":"launch_instance","args":{"id":"ab"}}
{"cmd":"launch_instance","args":{"id":"ab","extra":true,"join":{"kind":"server","target":"ignored.example"}}}
{"wait_event":"game-log"}
{"cmd":"running_instances"}
{"cmd":"stop_instance","args":{"id":"ab"}}
{"wait_event":"game-exited"}
{"wait_event":"extra-exited"}
{"cmd":"running_instances"}
)");
    auto rs = replies(r);
    // Replies: first launch, refused launch, extra copy, running list, stop (not checked) and the
    // final empty list.
    ASSERT_EQ(rs.size(), 6u) << r.raw;
    EXPECT_EQ(rs[0], json({{"ok", nullptr}}));
    // A second plain launch is refused while the first runs; "extra": true below is accepted all
    // the same.
    EXPECT_EQ(rs[1], json({{"error", "This instance is already starting or running"}}));
    EXPECT_EQ(rs[2], json({{"ok", nullptr}}));
    EXPECT_EQ(rs[3], json({{"ok", {"ab"}}}));
    EXPECT_EQ(rs[5], json({{"ok", json::array()}}));
    // A stopped game reports a null exit code instead of a number.
    EXPECT_EQ(events(r, "game-exited"), std::vector<json>{json::array({"ab", nullptr})}) << r.raw;
    EXPECT_EQ(events(r, "extra-started"), std::vector<json>{json("ab")});
    EXPECT_EQ(events(r, "extra-exited"), std::vector<json>{json("ab")});
    EXPECT_TRUE(events(r, "game-crashed").empty());
    // The extra copy's lines come through the same game-log stream, told apart by the "[Fenster 2]
    // " prefix.
    EXPECT_EQ(logged(r), (Strings{"ready", "[Fenster 2] ready"})) << r.raw;
    // The extra copy ran with its own natives folder and no join arguments.
    auto started = spawns(r);
    ASSERT_EQ(started.size(), 2u) << r.raw;
    const std::string natives1 = "-Djava.library.path=" + (root() / "instances/ab/natives-1").string();
    EXPECT_NE(std::find(started[1].begin(), started[1].end(), natives1), started[1].end());
    // Both command lines end alike, so the join given to the extra copy added nothing.
    EXPECT_EQ(started[1].back(), started[0].back());
    // The extra copy's natives-1 is removed after it exits, while the first copy's natives stays.
    EXPECT_FALSE(fs::exists(root() / "instances/ab/natives-1"));
    EXPECT_TRUE(fs::exists(root() / "instances/ab/natives"));
    EXPECT_FALSE(fs::exists(root() / "instances/ab/running.json"));
}

TEST_F(LaunchEndToEnd, WindowsAfterTheStartAndQuickJoin) {
    game_does("sleep=600\nexit=0\n");
    const std::string console_open =
        R"(open console-ab console.html?id=ab "Konsole · Ab" 900x560 min 480x320)";
    struct Case {
        bool console;
        const char* after;
        const char* join;  // the launch's join argument
        // Value of "ok" in the launch reply; a world join with target "Missing" under "minimize"
        // answers "join-unsupported" and still launches.
        json reply;
        Strings windows;   // after "main" was opened
        Strings tail;      // the last arguments of the game
    };
    const Case cases[] = {
        {false, "keep", R"({"kind":"server","target":"mc.example.org:25566"})", nullptr, {},
         {"--quickPlayMultiplayer", "mc.example.org:25566"}},
        {false, "minimize", R"({"kind":"world","target":"Missing"})", "join-unsupported",
         {"minimize main", "restore main", "focus main"}, {}},
        {false, "close", "null", nullptr, {"exit"}, {}},
        {true, "keep", "null", nullptr, {console_open, "close console-ab"}, {}},
        {true, "minimize", "null", nullptr,
         {console_open, "minimize main", "restore main", "focus main", "close console-ab"}, {}},
        {true, "close", "null", nullptr,
         {console_open, "minimize main", "restore main", "focus main", "close console-ab"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.console ? "console, " : "no console, ") + c.after);
        settings.console_window = c.console;
        settings.after_start = c.after;
        save_settings_file();
        RunResult r = run(std::string(R"({"cmd":"__test_window","args":{"action":"open","label":"main","page":"index.html","title":"Q"}}
{"cmd":"launch_instance","args":{"id":"ab","join":)") + c.join + R"(}}
{"wait_event":"game-exited"}
)");
        auto rs = replies(r);
        ASSERT_EQ(rs.size(), 2u) << r.raw;
        EXPECT_EQ(rs[1], json({{"ok", c.reply}})) << r.raw;
        Strings windows = window_actions(r);
        ASSERT_FALSE(windows.empty());
        // The first action is the test's own opening of "main".
        windows.erase(windows.begin());  // "main" opened by the test
        EXPECT_EQ(windows, c.windows) << r.raw;
        auto started = spawns(r);
        ASSERT_EQ(started.size(), 1u) << r.raw;
        // Takes the last c.tail.size() arguments; an empty expected tail yields an empty slice, so
        // only the join case really checks the ending.
        Strings tail(started[0].end() - static_cast<long>(c.tail.size()), started[0].end());
        EXPECT_EQ(tail, c.tail);
        // No case, the world join included, adds the singleplayer quick-play flag.
        EXPECT_EQ(std::find(started[0].begin(), started[0].end(), "--quickPlaySingleplayer"), started[0].end());
    }
}

TEST_F(LaunchEndToEnd, OpenConsoleOpensOneWindowPerInstance) {
    // The second call on the same id focuses the existing window; the overlong id fails as "bad
    // instance id" and "gone" as not found, and neither opens anything.
    RunResult r = run(R"({"cmd":"open_console","args":{"id":"ab"}}
{"cmd":"open_console","args":{"id":"ab"}}
{"cmd":"open_console","args":{"id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"}}
{"cmd":"open_console","args":{"id":"gone"}}
)");
    auto rs = replies(r);
    ASSERT_EQ(rs.size(), 4u) << r.raw;
    EXPECT_EQ(rs[0], json({{"ok", nullptr}}));
    EXPECT_EQ(rs[1], json({{"ok", nullptr}}));
    EXPECT_EQ(rs[2], json({{"error", "bad instance id"}}));
    EXPECT_TRUE(rs[3]["error"].get<std::string>().starts_with("instance not found: ")) << r.raw;
    EXPECT_EQ(window_actions(r),
              (Strings{R"(open console-ab console.html?id=ab "Konsole · Ab" 900x560 min 480x320)", "focus console-ab"}));
}

// A game outlives the run that started it. The next run finds it at its
// start, lists it, stops it (the game ignores TERM, so KILL follows) and
// reports its end; a third run finds nothing, and the play time stays as it
// was credited once.
TEST_F(LaunchEndToEnd, GameOutlivesTheLauncherAndIsStoppedByTheNextRun) {
    // The game prints its pid, ignores TERM and sleeps long, so it outlives the first run and only
    // KILL ends it.
    game_does("ignore-term\npid\nsleep=60000\n");
    const std::uint64_t t0 = instance_clock_now();
    // The first run ends after the first log line, leaving the game running.
    RunResult first = run(R"({"cmd":"launch_instance","args":{"id":"ab"}}
{"wait_event":"game-log"}
)");
    ASSERT_EQ(replies(first), std::vector<json>{json({{"ok", nullptr}})}) << first.raw;
    const Strings out = logged(first);
    ASSERT_EQ(out.size(), 1u) << first.raw;
    ASSERT_TRUE(out[0].starts_with("pid: "));
    const auto pid = static_cast<std::uint32_t>(std::stoul(out[0].substr(5)));
    // Whatever happens below, the game does not outlive the test.
    struct Reaper {
        std::uint32_t pid;
        fs::path game;
        // Kills only if the process at that pid still has the game folder in its command line, so
        // a reused pid of some other process is left alone.
        ~Reaper() {
            auto cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
            if (cmdline && cmdline->find(game.string()) != std::string::npos) ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    } reaper{pid, game()};
    // The run state written at launch records the game's pid, which lets the second run find it.
    auto state = read_run_state(root(), "ab");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->pid, pid);
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(pid)));

    // Checks every 400 ms, KILL from 2 s after the stop, given up at 3 s.
    RunResult second = run_qm_call(root(), R"({"cmd":"running_instances"}
{"cmd":"stop_instance","args":{"id":"ab"}}
{"wait_event":"game-exited"}
{"cmd":"running_instances"}
)", mock_args(mock) + " --real-processes --timing-divisor 5");
    const std::uint64_t t1 = instance_clock_now();
    EXPECT_EQ(replies(second), (std::vector<json>{json({{"ok", {"ab"}}}), json({{"ok", nullptr}}),
                                                  json({{"ok", json::array()}})}))
        << second.raw;
    EXPECT_EQ(events(second, "game-exited"), std::vector<json>{json::array({"ab", nullptr})}) << second.raw;
    EXPECT_TRUE(events(second, "game-crashed").empty());
    Strings signals;
    for (const Strings& argv : spawns(second)) {
        ASSERT_EQ(argv.size(), 3u) << second.raw;
        EXPECT_EQ(argv[0], "kill");
        EXPECT_EQ(argv[2], std::to_string(pid));
        // The launcher may send the same signal several times; collapsing repeats leaves the order
        // of distinct signals, expected as TERM then KILL.
        if (signals.empty() || signals.back() != argv[1]) signals.push_back(argv[1]);
    }
    EXPECT_EQ(signals, (Strings{"-TERM", "-KILL"})) << second.raw;
    EXPECT_FALSE(fs::exists(root() / "instances/ab/running.json"));
    auto rec = load_instance(root(), "ab");
    ASSERT_TRUE(rec);
    // The game lived at least the 2 s until the KILL, and no longer than both runs.
    EXPECT_GE(rec->playtime_secs, 2u);
    // The +1 allows for whole-second rounding of the two clock readings.
    EXPECT_LE(rec->playtime_secs, t1 - t0 + 1);
    const std::uint64_t credited = rec->playtime_secs;

    // The third run finds no game, answers only the empty list and must not credit the play time a
    // second time.
    RunResult third = run(R"({"cmd":"running_instances"})" "\n");
    EXPECT_EQ(third.lines, std::vector<json>{json({{"ok", json::array()}})}) << third.raw;
    rec = load_instance(root(), "ab");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->playtime_secs, credited);
}

}  // namespace
}  // namespace quillomere::test
