// Games found again at start-up: the same-game check on a made-up /proc, the
// scan over real processes (a game, a plain `sleep` that took a recorded
// pid), the end of a game found dead, and the monitor's stop with TERM, KILL
// and giving up, with the `kill` runs recorded.
#include "launch/reattach.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fsutil.hpp"
#include "instances/instance.hpp"
#include "recording_shell.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using Strings = std::vector<std::string>;
using test::RecordingShell;
using test::TempDir;
using test::write_text;

constexpr std::uint64_t kBoot = 1'000'000;

// "/proc/<pid>/stat" with the process name `comm` and start ticks `ticks`.
std::string stat_text(std::uint32_t pid, const std::string& comm, const std::string& ticks) {
    std::string s = std::to_string(pid) + " (" + comm + ") S";
    for (int field = 4; field <= 21; ++field) s += " 1";
    return s + " " + ticks + " 0 0 0\n";
}

constexpr const char* kGameDir = "/data/instances/ab/minecraft";

TEST(SameGameCheck, MadeUpProc) {
    const std::string cmd = std::string("java\0-Xmx1G\0--gameDir\0", 22) + kGameDir + std::string("\0", 1);
    struct Case {
        const char* what;
        std::uint32_t pid;
        std::string cmdline;  // no file when empty
        std::string stat;
        std::uint64_t started;
        bool want;
        std::string btime_line = "btime 1000000\n";
        std::string dir = kGameDir;
    };
    // Ticks 12000 = 120 s after boot.
    const Case cases[] = {
        {"the game", 42, cmd, stat_text(42, "java", "12000"), kBoot + 120, true},
        {"started 120 s before the record", 42, cmd, stat_text(42, "java", "12000"), kBoot + 240, true},
        {"started 120 s after the record", 42, cmd, stat_text(42, "java", "12099"), kBoot, true},
        {"started 121 s before the record", 42, cmd, stat_text(42, "java", "12000"), kBoot + 241, false},
        {"started 121 s after the record", 42, cmd, stat_text(42, "java", "12100"), kBoot - 1, false},
        {"another program's command line", 42, std::string("sleep\0" "30\0", 9), stat_text(42, "sleep", "12000"),
         kBoot + 120, false},
        {"process gone", 42, "", stat_text(42, "java", "12000"), kBoot + 120, false},
        {"a name with ') 9 9' in it", 42, cmd, stat_text(42, "x) 9 9 (y", "12000"), kBoot + 120, true},
        {"ticks with a plus", 42, cmd, stat_text(42, "java", "+12000"), kBoot + 120, true},
        {"ticks not a number", 42, cmd, stat_text(42, "java", "12k"), kBoot + 120, false},
        {"too few fields", 42, cmd, "42 (java) S 1 1\n", kBoot + 120, false},
        {"no btime line", 42, cmd, stat_text(42, "java", "12000"), kBoot + 120, false, "intr 5\n"},
        {"game folder not UTF-8", 42, cmd, stat_text(42, "java", "12000"), kBoot + 120, false, "btime 1000000\n",
         "/data/\xff"},
        {"pid_max itself", 32768, cmd, stat_text(32768, "java", "12000"), kBoot + 120, true},
        {"pid 0", 0, cmd, stat_text(0, "java", "12000"), kBoot + 120, false},
        {"above pid_max", 32769, cmd, stat_text(32769, "java", "12000"), kBoot + 120, false},
        {"-1 as unsigned", 4294967295u, cmd, stat_text(4294967295u, "java", "12000"), kBoot + 120, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir proc;
        write_text(proc / "sys/kernel/pid_max", "32768\n");
        write_text(proc / "stat", "cpu  1 2 3\n" + c.btime_line + "processes 9\n");
        const fs::path pid_dir = proc / std::to_string(c.pid);
        if (!c.cmdline.empty()) write_text(pid_dir / "cmdline", c.cmdline);
        write_text(pid_dir / "stat", c.stat);
        EXPECT_EQ(is_same_game_process(c.pid, c.dir, c.started, proc.path()), c.want);
    }
}

TEST(SameGameCheck, PidRange) {
    TempDir proc;
    const std::pair<std::uint32_t, bool> cases[] = {{0, false}, {1, true}, {4194304, true}, {4194305, false},
                                                    {4294967295u, false}};
    // Without a readable pid_max the kernel's upper limit holds.
    for (const auto& [pid, want] : cases) EXPECT_EQ(pid_in_range(pid, proc.path()), want) << pid;
    write_text(proc / "sys/kernel/pid_max", "100\n");
    EXPECT_TRUE(pid_in_range(100, proc.path()));
    EXPECT_FALSE(pid_in_range(101, proc.path()));
}

// Program starts, recorded; really run only when `real`.
class RecordingProcesses final : public Processes {
public:
    bool real = true;
    Result<ChildProcess> start(const ProcessSpec& spec) override {
        {
            std::lock_guard guard(lock_);
            started_.push_back(spec.argv);
        }
        if (!real) return fail("not started");
        return system_.start(spec);
    }
    Result<ProcessRun> run(const ProcessSpec& spec, const RunLimits& limits, std::stop_token stop) override {
        return system_.run(spec, limits, std::move(stop));
    }
    Status start_detached(const ProcessSpec& spec) override { return system_.start_detached(spec); }
    std::vector<Strings> take() {
        std::lock_guard guard(lock_);
        return std::exchange(started_, {});
    }

private:
    std::mutex lock_;
    std::vector<Strings> started_;
    SystemProcesses system_;
};

struct Reattach : ::testing::Test {
    TempDir tmp;
    RecordingShell shell;
    RunningTable running;
    LogBook logs;
    RecordingProcesses processes;
    GameHost host;
    std::vector<ChildProcess> children;

    void SetUp() override {
        host.root = tmp.path();
        host.events = &shell;
        host.running = &running;
        host.logs = &logs;
        host.processes = &processes;
        host.shell = &shell;
        host.timing = Timing{}.divided_by(1000);
        shell.settings.sync_options = false;
    }
    void TearDown() override {
        for (ChildProcess& c : children) (void)c.kill();
    }
    void make_instance(const std::string& id, std::uint64_t created) {
        Instance rec;
        rec.id = id;
        rec.name = id;
        rec.mc_version = "1.20.1";
        rec.created = created;
        ASSERT_TRUE(save_instance(tmp.path(), rec));
        fs::create_directories(instance_game_dir(tmp.path(), id));
    }
    // A process whose command line names the instance's game folder, as a
    // game's does; `script` runs in it. Returns once the command line shows:
    // the spawn returns while the new program may still be setting up, and
    // until then its command line reads empty.
    std::uint32_t start_game(const std::string& id, const std::string& script) {
        const std::string dir = instance_game_dir(tmp.path(), id).string();
        const std::uint32_t pid = start({"/bin/sh", "-c", script, dir});
        const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
        for (int i = 0; i < 5000; ++i) {
            auto text = read_file(cmdline);
            if (text && text->find(dir) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pid;
    }
    // Waits until the process ignores SIGTERM (its "SigIgn" mask in /proc).
    static void wait_until_term_ignored(std::uint32_t pid) {
        const std::string status = "/proc/" + std::to_string(pid) + "/status";
        for (int i = 0; i < 5000; ++i) {
            auto text = read_file(status);
            auto at = text ? text->find("\nSigIgn:\t") : std::string::npos;
            if (at != std::string::npos) {
                const unsigned long long mask = std::strtoull(text->c_str() + at + 9, nullptr, 16);
                if (mask & (1ULL << (SIGTERM - 1))) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the script never ignored TERM";
    }
    std::uint32_t start(Strings argv) {
        ProcessSpec spec;
        spec.argv = std::move(argv);
        spec.out = spec.err = StreamMode::null;
        auto child = SystemProcesses().start(spec);
        EXPECT_TRUE(child);
        children.push_back(std::move(*child));
        return static_cast<std::uint32_t>(children.back().pid());
    }
    std::uint64_t playtime(const std::string& id) {
        auto rec = load_instance(tmp.path(), id);
        EXPECT_TRUE(rec);
        return rec ? rec->playtime_secs : 0;
    }
};

TEST_F(Reattach, ScanListsRecordedGamesNewestFirst) {
    const std::uint64_t now = instance_clock_now();
    const std::pair<const char*, std::uint64_t> made[] = {{"old", 1}, {"new", 5}, {"plain", 4}, {"far", 3}, {"broken", 2}};
    for (const auto& [id, created] : made) make_instance(id, created);
    const std::uint32_t game = start_game("new", "sleep 30; :");
    const std::uint32_t reused = start({"sleep", "30"});  // took the pid "old" recorded
    ASSERT_TRUE(write_run_state(tmp.path(), "new", {game, now, now}));
    ASSERT_TRUE(write_run_state(tmp.path(), "old", {reused, now, now}));
    ASSERT_TRUE(write_run_state(tmp.path(), "far", {4294967295u, now, now}));
    write_text(tmp / "instances/broken/running.json", "{\"pid\":1}");
    // A run state without a readable instance, and a folder breaking the id rule.
    write_text(tmp / "instances/lost/running.json", serialize_run_state({game, now, now}));
    write_text(tmp / "instances/a.b/running.json", serialize_run_state({game, now, now}));

    EXPECT_EQ(scan_running_games(tmp.path()), (std::vector<ScanEntry>{{"new", {game, now, now}, true},
                                                                      {"far", {4294967295u, now, now}, false},
                                                                      {"old", {reused, now, now}, false}}));
    // The same game recorded as started 200 s earlier is another process.
    ASSERT_TRUE(write_run_state(tmp.path(), "new", {game, now - 200, now}));
    EXPECT_FALSE(scan_running_games(tmp.path()).front().alive);
    EXPECT_TRUE(scan_running_games(tmp / "nothing").empty());
}

TEST_F(Reattach, GameFoundDeadEndsAtOnceAndNoPidIsSignalled) {
    make_instance("ab", 1);
    const std::uint64_t now = instance_clock_now();
    const std::uint64_t saved = now - 1000;
    struct Case {
        const char* what;
        std::optional<std::int64_t> options_mtime;  // no "options.txt" when absent
        std::uint64_t credit;
    };
    const Case cases[] = {
        {"no options.txt", std::nullopt, 0},
        {"options.txt older than the last save", static_cast<std::int64_t>(saved - 50), 0},
        {"options.txt between", static_cast<std::int64_t>(saved + 300), 300},
        {"options.txt in the future", static_cast<std::int64_t>(now + 5000), 1000},
    };
    // The recorded pid now belongs to a plain `sleep`.
    const std::uint32_t reused = start({"sleep", "30"});
    const fs::path options = instance_game_dir(tmp.path(), "ab") / "options.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(options);
        if (c.options_mtime) {
            write_text(options, "fov:0\n");
            const timeval times[2] = {{*c.options_mtime, 0}, {*c.options_mtime, 0}};
            ASSERT_EQ(::utimes(options.c_str(), times), 0);
        }
        const RunState state{reused, saved, saved};
        ASSERT_TRUE(write_run_state(tmp.path(), "ab", state));
        auto found = scan_running_games(tmp.path());
        ASSERT_EQ(found, (std::vector<ScanEntry>{{"ab", state, false}}));
        const std::uint64_t before = playtime("ab");
        monitor_reattached_game(host, found[0], StopSignal());
        const std::uint64_t got = playtime("ab") - before;
        if (c.credit < 1000) {
            EXPECT_EQ(got, c.credit);
        } else {  // up to the current time, which moves on while the cases run
            EXPECT_GE(got, c.credit);
            EXPECT_LE(got, c.credit + (instance_clock_now() - now));
        }
        EXPECT_EQ(shell.take(), (Strings{"stopped ab", R"(game-exited ["ab",null])"}));
        EXPECT_FALSE(fs::exists(run_state_path(tmp.path(), "ab")));
    }
    EXPECT_TRUE(processes.take().empty());
    auto still = children.back().try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(*still) << "the sleep that took the pid was signalled";
    // A clock set back before the last save credits nothing.
    EXPECT_EQ(estimate_end_time(tmp.path(), "ab", {reused, now + 999, now + 999}), now + 999);
}

TEST_F(Reattach, LiveGameCreditedAtOnceThenEndedOrStopped) {
    struct Case {
        const char* what;
        const char* script;
        bool stop;
        bool kill_runs;  // the `kill` program really runs
        Strings kills;   // the signals sent, in order (the KILLs counted once)
        Strings notes;
        bool game_survives;
    };
    const Strings stopped_notes{"running ab", "stopped ab", "close console ab", R"(game-exited ["ab",null])"};
    const Case cases[] = {
        {"ends by itself", "sleep 1; :", false, true, {}, {"running ab", "stopped ab", R"(game-exited ["ab",null])"},
         false},
        {"TERM ignored, KILL ends it", "trap '' TERM; while :; do sleep 0.05; done", true, true, {"-TERM", "-KILL"},
         stopped_notes, false},
        {"survives everything: given up", "trap '' TERM; while :; do sleep 0.05; done", true, false,
         {"-TERM", "-KILL"}, stopped_notes, true},
    };
    make_instance("ab", 1);
    // KILL from 100 ms on; the give-up comes late enough for a KILL to be sent
    // first even when starting the `kill` program takes long on a busy machine.
    host.timing.monitor_tick = std::chrono::milliseconds(5);
    host.timing.monitor_kill_after = std::chrono::milliseconds(100);
    host.timing.monitor_give_up_after = std::chrono::milliseconds(1500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        processes.real = c.kill_runs;
        const std::uint64_t now = instance_clock_now();
        const std::uint32_t pid = start_game("ab", c.script);
        // A TERM that came before the script's trap would end it at once.
        if (c.stop) wait_until_term_ignored(pid);
        // Last saved 10 minutes ago: those minutes are credited at once.
        ASSERT_TRUE(write_run_state(tmp.path(), "ab", {pid, now, now - 600}));
        auto found = scan_running_games(tmp.path());
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(found[0].alive);
        const std::uint64_t before = playtime("ab");
        StopSignal stop;
        host.shell->report_running("ab", true);
        running.put("ab", stop);
        if (c.stop) stop.request_stop();  // kept until the monitor takes it
        monitor_reattached_game(host, found[0], stop);
        const std::uint64_t after = instance_clock_now();
        EXPECT_GE(playtime("ab") - before, 600u);
        EXPECT_LE(playtime("ab") - before, 600u + (after - now));
        EXPECT_EQ(shell.take(), c.notes);
        EXPECT_FALSE(running.contains("ab"));
        EXPECT_FALSE(fs::exists(run_state_path(tmp.path(), "ab")));
        Strings kills;
        for (const Strings& argv : processes.take()) {
            ASSERT_EQ(argv.size(), 3u);
            EXPECT_EQ(argv[0], "kill");
            EXPECT_EQ(argv[2], std::to_string(pid));
            if (kills.empty() || kills.back() != argv[1]) kills.push_back(argv[1]);
        }
        EXPECT_EQ(kills, c.kills);
        EXPECT_EQ(is_same_game_process(pid, instance_game_dir(tmp.path(), "ab"), now), c.game_survives);
        (void)children.back().kill();
    }
}

TEST_F(Reattach, HookEntersLiveGamesAndRunningInstancesNeedARunState) {
    make_instance("ab", 1);
    make_instance("cd", 2);
    make_instance("ef", 3);
    const std::uint64_t now = instance_clock_now();
    const std::uint32_t pid = start_game("ab", "sleep 30; :");
    ASSERT_TRUE(write_run_state(tmp.path(), "ab", {pid, now, now}));
    write_text(tmp / "instances/cd/running.json", "not json");
    // A launch still preparing and an extra copy are in the table without a run state.
    running.put("ef", StopSignal());
    running.put("ab#1", StopSignal());
    auto found = scan_running_games(tmp.path());
    ASSERT_EQ(found.size(), 1u);
    reattach_running_games(host, found);
    EXPECT_EQ(shell.take(), Strings{"running ab"});
    EXPECT_EQ(instances_with_running_game(tmp.path(), running), Strings{"ab"});
    // The stop reaches the monitor through the table; its last step is the event.
    running.stop_instance("ab");
    Strings notes;
    const std::string exited = R"(game-exited ["ab",null])";
    for (int i = 0; i < 4000 && std::find(notes.begin(), notes.end(), exited) == notes.end(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (std::string& n : shell.take()) notes.push_back(std::move(n));
    }
    EXPECT_EQ(notes, (Strings{"stopped ab", "close console ab", exited}));
    EXPECT_FALSE(running.contains("ab"));
    EXPECT_EQ(instances_with_running_game(tmp.path(), running), Strings{});
}

TEST(RunKill, RefusesPidsOutOfRange) {
    RecordingProcesses processes;
    processes.real = false;
    for (std::uint32_t pid : {0u, 4194305u, 4294967295u}) run_kill(processes, pid, true);
    EXPECT_TRUE(processes.take().empty());
    run_kill(processes, 1, false);
    EXPECT_EQ(processes.take(), (std::vector<Strings>{{"kill", "-TERM", "1"}}));
}

}  // namespace
}  // namespace quillomere
