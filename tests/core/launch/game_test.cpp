// The game supervision with a recording shell: quick-join arguments, the
// watchers and the exit handling over real child processes (/bin/sh), and
// the refusals of the launch.
#include "launch/game.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fsutil.hpp"
#include "launch/prepare.hpp"
#include "launch/run_state.hpp"
#include "recording_shell.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using Strings = std::vector<std::string>;
using test::RecordingShell;
using test::TempDir;
using test::write_text;

// Per the rows, quick play is for release ids from 1.20 on, or a single first number above 1.
// Pre-releases, snapshots, "1" without a second number and non-numeric pieces are refused;
// "+1.+20" is accepted.
TEST(QuickJoin, QuickPlayVersions) {
    const std::pair<const char*, bool> cases[] = {
        {"1.20", true},    {"1.20.4", true},    {"1.21-pre1", false}, {"1.19.4", false}, {"24w14a", false},
        {"2.0", true},     {"+1.+20", true},    {"0.30", false},      {"1", false},      {"", false},
        {"10", true},      {"1.x", false},
    };
    for (const auto& [id, want] : cases) EXPECT_EQ(supports_quick_play(id), want) << id;
}

// Supporting versions get the quick-play flags. Older ones split a server at its last colon into
// --server and --port, keep bracketed IPv6 hosts and keep a trailing colon whole, and have no
// world form at all. Targets that start with '-', contain spaces or slashes, or are "..", as well
// as empty world names, are refused.
TEST(QuickJoin, Arguments) {
    using Args = std::optional<Strings>;
    struct Case {
        const char* version;
        const char* kind;
        const char* target;
        Args want;
    };
    const Case cases[] = {
        {"1.20.1", "server", "mc.example.org:25566", Strings{"--quickPlayMultiplayer", "mc.example.org:25566"}},
        {"1.12.2", "server", "mc.example.org:25566", Strings{"--server", "mc.example.org", "--port", "25566"}},
        {"1.12.2", "server", "mc.example.org", Strings{"--server", "mc.example.org"}},
        {"1.12.2", "server", "mc.example.org:", Strings{"--server", "mc.example.org:"}},
        {"1.12.2", "server", "[::1]:25565", Strings{"--server", "[::1]", "--port", "25565"}},
        {"1.12.2", "server", "[::1]", Strings{"--server", "[::1]"}},
        {"1.12.2", "server", "bad host", std::nullopt},
        {"1.20.1", "server", "-x", std::nullopt},
        {"1.20.1", "world", "My World", Strings{"--quickPlaySingleplayer", "My World"}},
        {"1.19.4", "world", "My World", std::nullopt},
        {"1.20.1", "world", "-rf", std::nullopt},
        {"1.20.1", "world", "..", std::nullopt},
        {"1.20.1", "world", "a/b", std::nullopt},
        {"1.20.1", "world", "", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(quick_play_args(c.version, c.kind, c.target), c.want) << c.target;
    // 200 characters is the longest world name accepted; one more is refused.
    EXPECT_EQ(quick_play_args("1.20.1", "world", std::string(200, 'w'))->size(), 2u);
    EXPECT_FALSE(quick_play_args("1.20.1", "world", std::string(201, 'w')));
}

// Every host pointer refers to a fixture member, so the host is only valid while the fixture
// lives. The one RecordingShell serves both as the event sink and the shell, so take() returns
// events and shell calls in a single order.
struct WatchFixture : ::testing::Test {
    TempDir tmp;
    RecordingShell shell;
    RunningTable running;
    LogBook logs;
    SystemProcesses processes;
    GameHost host;

    void SetUp() override {
        host.root = tmp.path();
        host.events = &shell;
        host.running = &running;
        host.logs = &logs;
        host.processes = &processes;
        host.shell = &shell;
        // Divides every delay by 1000 so watcher runs finish in test time.
        host.timing = Timing{}.divided_by(1000);  // the watcher's tick: 60 ms
        // Option syncing is off for every test in this fixture.
        shell.settings.sync_options = false;
        Instance rec;
        rec.id = "ab";
        rec.name = "Ab";
        rec.mc_version = "1.20.1";
        // Every test works on the saved instance "ab"; the launch refusals rely on it existing.
        ASSERT_TRUE(save_instance(tmp.path(), rec));
    }
    ChildProcess sh(const std::string& script) {
        ProcessSpec spec;
        spec.argv = {"/bin/sh", "-c", script};
        // Output is discarded, so the scripts' text never reaches the log book that the crash
        // classification reads.
        spec.out = spec.err = StreamMode::null;
        auto child = processes.start(spec);
        EXPECT_TRUE(child) << child.error().text();
        return std::move(*child);
    }
};

TEST_F(WatchFixture, CleanExitAndCrashAndStop) {
    struct Case {
        const char* what;
        const char* script;
        bool stop, minimised;
        Strings log;
        Strings want;
    };
    const Case cases[] = {
        {"clean exit", "exit 0", false, true, {},
         {"stopped ab", "restore", "close console ab", R"(game-exited ["ab",0])"}},
        {"crash with a known cause", "exit 1", false, false, {"java.lang.OutOfMemoryError: Java heap space"},
         {"stopped ab", R"(game-exited ["ab",1])", R"(game-crashed ["ab",{"kind":"out_of_memory","subject":null}])"}},
        {"killed by the system", "exit 137", false, false, {},
         {"stopped ab", R"(game-exited ["ab",137])", R"(game-crashed ["ab",{"kind":"killed","subject":null}])"}},
        {"ended by a signal", "kill -9 $$", false, false, {"Duplicate mods jei"},
         {"stopped ab", R"(game-exited ["ab",null])",
          R"(game-crashed ["ab",{"kind":"duplicate_mods","subject":"jei"}])"}},
        {"player stop", "exec sleep 30", true, false, {"java.lang.OutOfMemoryError"},
         {"stopped ab", "close console ab", R"(game-exited ["ab",null])"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<StopSignal> stop = running.try_insert("ab");
        ASSERT_TRUE(stop);
        // Lines go into the log book before the watcher starts; the watcher classifies from them
        // once the child exits.
        for (const auto& line : c.log) logs.get("ab")->append(line);
        ASSERT_TRUE(write_run_state(tmp.path(), "ab", {4242, 10, 10}));
        ChildProcess child = sh(c.script);
        // The stop is requested before the watcher starts and stays set until the watcher waits on
        // it, so the sleeping child is ended as a player stop.
        if (c.stop) stop->request_stop();  // kept until the watcher waits
        // Runs on this thread and returns only after the child has ended and the watcher has
        // cleaned up, so the checks below see the final state.
        watch_main_copy(host, std::move(child), nullptr, "ab", *stop, 10, 4242, c.minimised);
        // Per the rows: only a clean exit with minimised set adds "restore". A crash keeps the
        // console open and reports game-crashed after game-exited. A signal death gives a null
        // code. A player stop reports no crash even with an out-of-memory line.
        EXPECT_EQ(shell.take(), c.want);
        EXPECT_FALSE(running.contains("ab"));
        EXPECT_FALSE(fs::exists(run_state_path(tmp.path(), "ab")));
        // Clears the log so the next case is not classified from this case's lines.
        logs.get("ab")->clear();
    }
}

TEST_F(WatchFixture, PlayTimeInWholeSecondsCreditedOnce) {
    // Ticks every 20 ms credit slices; the sum is the whole seconds the game ran.
    host.timing.watcher_tick = std::chrono::milliseconds(20);
    std::uint64_t total = 0;
    const fs::path seen = tmp / "seen.json";
    // With pid 0 no run state is written, yet the play time still counts.
    for (std::uint32_t pid : {4242u, 0u}) {  // pid 0: counted all the same, no run state
        std::optional<StopSignal> stop = running.try_insert("ab");
        ASSERT_TRUE(stop);
        const auto before = std::chrono::steady_clock::now();
        // The game keeps what "running.json" holds while it runs: with a
        // process id it waits for the file (at most about ten seconds) and
        // copies it; without one it looks at the end of its more than a
        // second of play, after dozens of ticks.
        const std::string state = run_state_path(tmp.path(), "ab").string();
        // Errors are silenced so that a missing state file leaves no copy behind.
        const std::string copy = "cp '" + state + "' '" + seen.string() + "' 2>/dev/null";
        // With a pid, the script waits up to 1000 × 10 ms for the state file, copies it, then runs
        // 1.2 s more. Without one, it runs first and then tries the copy, which must find nothing.
        const std::string script =
            pid != 0 ? "i=0; until [ -e '" + state + "' ] || [ $i -ge 1000 ]; do sleep 0.01; i=$((i+1)); done; " +
                           copy + "; sleep 1.2"
                     : "sleep 1.2; " + copy;
        watch_main_copy(host, sh(script), nullptr, "ab", *stop, 10, pid, false);
        const auto ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - before);
        auto rec = load_instance(tmp.path(), "ab");
        ASSERT_TRUE(rec);
        EXPECT_GE(rec->playtime_secs, total + 1);
        // Each run adds at least 1 s and at most the whole seconds actually measured, so time is
        // neither lost nor credited twice.
        EXPECT_LE(rec->playtime_secs, total + static_cast<std::uint64_t>(ran.count()));
        total = rec->playtime_secs;
        EXPECT_FALSE(fs::exists(run_state_path(tmp.path(), "ab")));
        if (pid != 0) {
            auto state = read_file(seen);
            ASSERT_TRUE(state);
            auto parsed = parse_run_state(*state);
            ASSERT_TRUE(parsed);
            EXPECT_EQ(parsed->pid, 4242u);
            EXPECT_EQ(parsed->started, 10u);
            // last_saved passed the starting 10 while the game ran, so the watcher rewrote the
            // state during the run.
            EXPECT_GT(parsed->last_saved, 10u);
            fs::remove(seen);
        } else {
            EXPECT_FALSE(fs::exists(seen));
        }
    }
}

TEST_F(WatchFixture, ExtraCopiesCleanUpTheirNativesBeforeTheirSlot) {
    ASSERT_TRUE(running.try_insert("ab"));
    // The first extra slot of "ab" is copy 1, whose running key is "ab#1".
    auto slot = running.take_extra_slot("ab").slot;
    ASSERT_TRUE(slot);
    const fs::path natives = natives_dir(tmp.path(), "ab", slot->copy);
    write_text(natives / "lib.so", "x");
    // The lambda requests the stop before the signal is handed over, so the watcher ends the
    // sleeping child at once.
    watch_extra_copy(host, sh("exec sleep 30"), nullptr, "ab", slot->copy, [&] {
        slot->stop.request_stop();
        return slot->stop;
    }());
    // The copy's natives folder is gone and its key removed, while the main copy's "ab" entry
    // stays.
    EXPECT_FALSE(fs::exists(natives));
    EXPECT_FALSE(running.contains("ab#1"));
    EXPECT_TRUE(running.contains("ab"));
    EXPECT_EQ(shell.take(), (Strings{"stopped ab#1", R"(extra-exited "ab")"}));
}

TEST_F(WatchFixture, LaunchRefusals) {
    struct Case {
        const char* id;
        bool extra, multi_start;
        Strings table;
        const char* error;
    };
    const Case cases[] = {
        {"../x", false, true, {}, "bad instance id"},
        {"gone", false, true, {}, "instance not found"},
        {"ab", false, true, {"ab"}, "This instance is already starting or running"},
        {"ab", true, false, {"ab"}, "Several windows are switched off (Options)"},
        {"ab", true, true, {"abc"}, "Start the modpack first"},
        {"ab", true, true, {"ab", "ab#1", "ab#2", "ab#3"}, "At most 4 windows per modpack"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        shell.settings.multi_start = c.multi_start;
        // Fills the running table by hand. "abc" shows that a key sharing the prefix does not
        // count as the modpack running, and four keys reach the window limit.
        for (const auto& key : c.table) running.put(key, StopSignal());
        auto r = launch_game(host, c.id, std::nullopt, c.extra);
        ASSERT_FALSE(r);
        // Only the start of the message is compared, since the text may go on.
        EXPECT_EQ(r.error().text().substr(0, std::string(c.error).size()), c.error);
        for (const auto& key : c.table) running.remove(key);
        EXPECT_TRUE(running.keys().empty());
        // Every refusal happens before any event or shell call is made.
        EXPECT_EQ(shell.take(), Strings{});  // refused before anything started
    }
}

}  // namespace
}  // namespace quillomere
