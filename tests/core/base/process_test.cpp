// Child processes: output drained on both streams, deadlines, stops, what a
// child inherits, and a new session surviving the launcher's hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/process.hpp"
#include "fake_java.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using namespace std::chrono_literals;

// Runs the script through /bin/sh -c and leaves every other ProcessSpec field at its default.
ProcessSpec shell(const std::string& script) {
    ProcessSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    return spec;
}

// Polls until `check` holds; the bound only keeps a broken test from hanging.
template <class F>
bool eventually(F check) {
    // 2000 tries 5 ms apart bound the wait at about ten seconds.
    for (int i = 0; i < 2000; ++i) {
        if (check()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// A missing /proc entry means the pid is gone. The state letter follows ") " after the command
// name, which may itself contain parentheses, so the search takes the last ')'. State 'Z' counts
// as gone, because an exited process keeps its entry until it is reaped.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(Process, AMebibyteOnStandardErrorAndNothingOnStandardOutputFinishes) {
    RunLimits limits;
    limits.tail_bytes = 1000;
    // Only stderr is written to: 1048576 bytes plus the 9 of "last line". The run finishing with
    // both counts exact shows that each stream is read to its end. The counts are totals, while
    // each tail keeps only its last 1000 bytes.
    auto run = run_captured(shell("head -c 1048576 /dev/zero | tr '\\0' e >&2; printf 'last line' >&2"), limits);
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->end, ProcessRun::End::exited);
    EXPECT_TRUE(run->status.success());
    EXPECT_EQ(run->err_bytes, 1048576u + 9);
    EXPECT_EQ(run->out_bytes, 0u);
    EXPECT_EQ(run->err_tail.size(), 1000u);  // the tail is bounded
    EXPECT_TRUE(run->err_tail.ends_with("eeelast line"));
    EXPECT_EQ(run->out_tail, "");
}

TEST(Process, ExitCodesSignalsAndStartFailures) {
    auto code = run_captured(shell("echo out; echo err >&2; exit 3"), {});
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(code->status.code, 3);
    EXPECT_FALSE(code->status.success());
    EXPECT_EQ(code->out_tail, "out\n");
    EXPECT_EQ(code->err_tail, "err\n");

    // $$ is the shell itself, so the shell dies by SIGTERM, and the status carries a signal and no
    // exit code.
    auto killed = run_captured(shell("kill -TERM $$"), {});
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->status.signal, SIGTERM);
    EXPECT_FALSE(killed->status.code.has_value());

    // A missing absolute path, a name not found on PATH, and an empty argv all fail at the start
    // itself, rather than producing a run with an exit code.
    auto missing = run_captured(ProcessSpec{.argv = {"/no/such/program"}}, {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2)");
    auto on_path = ChildProcess::start(ProcessSpec{.argv = {"no-such-program-on-the-path"}});
    ASSERT_FALSE(on_path.has_value());
    EXPECT_EQ(on_path.error().text(), "No such file or directory (os error 2)");
    EXPECT_FALSE(ChildProcess::start(ProcessSpec{}).has_value());
}

TEST(Process, AChildPastItsDeadlineIsKilledAndReported) {
    RunLimits limits;
    limits.timeout = 50ms;
    // With exec, sleep is the child itself, so the kill at the deadline reaches it directly and
    // the run reports timed_out with SIGKILL.
    auto run = run_captured(shell("exec sleep 60"), limits);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ProcessRun::End::timed_out);
    EXPECT_EQ(run->status.signal, SIGKILL);

    // The plain wait reports the deadline and leaves the process alone.
    auto child = ChildProcess::start(shell("exec sleep 60"));
    ASSERT_TRUE(child.has_value());
    // When the deadline passes, the wait succeeds with an empty optional; the child is not killed.
    auto waited = child->wait(10ms);
    ASSERT_TRUE(waited.has_value());
    EXPECT_FALSE(waited->has_value());
    EXPECT_TRUE(child->running());
    ASSERT_TRUE(child->kill().has_value());
    auto ended = child->wait();
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ((*ended)->signal, SIGKILL);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(child->kill().has_value());  // after the reap: nothing happens
}

TEST(Process, AStopKillsTheChild) {
    TempDir dir;
    std::stop_source stop;
    std::thread stopper([&] {
        // Stop once the child is surely running.
        eventually([&] { return fs::exists(dir / "up"); });
        stop.request_stop();
    });
    // The child prints before it hangs; what it printed is kept.
    auto run = run_captured(shell("echo started; touch '" + (dir / "up").string() + "'; exec sleep 60"), {},
                            stop.get_token());
    stopper.join();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->end, ProcessRun::End::stopped);
    EXPECT_EQ(run->status.signal, SIGKILL);
    EXPECT_EQ(run->out_tail, "started\n");

    // A stop given before the start ends the run at once, too.
    std::stop_source early;
    early.request_stop();
    // A token that is already stopped still yields a run result, not an error, and the end is
    // marked stopped.
    auto at_once = run_captured(shell("exec sleep 60"), {}, early.get_token());
    ASSERT_TRUE(at_once.has_value());
    EXPECT_EQ(at_once->end, ProcessRun::End::stopped);

    // A waiting caller is released by the stop and the process stays.
    auto child = ChildProcess::start(shell("exec sleep 60"));
    ASSERT_TRUE(child.has_value());
    std::stop_source waiter;
    std::thread later([&] { waiter.request_stop(); });
    // With no deadline the wait returns only because the stop was requested. The child is still
    // running, so it is killed and reaped below so that it does not outlive the test.
    auto waited = child->wait(std::nullopt, waiter.get_token());
    later.join();
    ASSERT_TRUE(waited.has_value());
    EXPECT_FALSE(waited->has_value());
    EXPECT_TRUE(child->kill().has_value());
    EXPECT_TRUE(child->wait().has_value());
}

TEST(Process, AChildSeesOnlyDescriptorsZeroToTwoAndNoneOfTheRemovedVariables) {
    TempDir dir;
    // A descriptor of the launcher without close-on-exec must not leak.
    int leaky = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(leaky, 3);
    ::setenv("QM_PROCESS_TEST_GONE", "secret", 1);
    ::setenv("QM_PROCESS_TEST_GONE_TOO", "secret", 1);
    ::setenv("QM_PROCESS_TEST_KEPT", "kept", 1);
    ::setenv("QM_PROCESS_TEST_GONE_NOT", "prefix only", 1);
    // The output is expected as seven lines: the shell's descriptors 0, 1 and 2; the target of fd
    // 0, which is /dev/null; the two remaining QM variables in sorted order; and the working
    // folder.
    ProcessSpec spec = shell(
        "ls /proc/$$/fd; readlink /proc/$$/fd/0; "
        "env | grep ^QM_PROCESS_TEST_ | sort; pwd");
    // Names are removed by exact match: QM_PROCESS_TEST_GONE_NOT shares a prefix with a removed
    // name but stays.
    spec.remove_env = {"QM_PROCESS_TEST_GONE", "QM_PROCESS_TEST_GONE_TOO"};
    spec.dir = dir.path();
    auto run = run_captured(spec, {});
    ::close(leaky);
    ::unsetenv("QM_PROCESS_TEST_GONE");
    ::unsetenv("QM_PROCESS_TEST_GONE_TOO");
    ::unsetenv("QM_PROCESS_TEST_KEPT");
    ::unsetenv("QM_PROCESS_TEST_GONE_NOT");
    ASSERT_TRUE(run.has_value());
    std::istringstream lines(run->out_tail);
    std::vector<std::string> rest;
    for (std::string line; std::getline(lines, line);) rest.push_back(line);
    ASSERT_EQ(rest.size(), 7u) << run->out_tail;
    EXPECT_EQ(std::vector<std::string>(rest.begin(), rest.begin() + 4),
              (std::vector<std::string>{"0", "1", "2", "/dev/null"}));
    rest.erase(rest.begin(), rest.begin() + 4);
    EXPECT_EQ(rest[0], "QM_PROCESS_TEST_GONE_NOT=prefix only");
    EXPECT_EQ(rest[1], "QM_PROCESS_TEST_KEPT=kept");
    // The child's working folder is spec.dir. It is compared with the canonical path because pwd
    // reports the folder as the shell resolves it.
    EXPECT_EQ(rest[2], fs::canonical(dir.path()).string());
}

TEST(Process, ThePumpModeHandsOutTheStreams) {
    auto child = ChildProcess::start(shell("printf 'a\\r\\nb'; printf 'e' >&2"));
    ASSERT_TRUE(child.has_value());
    // take_stdout and take_stderr hand the pipe ends to the caller, who reads each to its end
    // before waiting. The bytes arrive unchanged, "\r\n" included.
    UniqueFd out = child->take_stdout();
    UniqueFd err = child->take_stderr();
    ASSERT_TRUE(out && err);
    EXPECT_FALSE(child->take_stdout());  // taken once
    auto read_all = [](int fd) {
        std::string text;
        char buf[256];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
        return text;
    };
    EXPECT_EQ(read_all(out.get()), "a\r\nb");
    EXPECT_EQ(read_all(err.get()), "e");
    auto ended = child->wait();
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_TRUE((*ended)->success());
}

TEST(Process, AChildInItsOwnSessionSurvivesAHangUpSentToTheLaunchersGroup) {
    // The pipe carries the two grandchild pids from the forked launcher back to the test.
    int pids[2];
    ASSERT_EQ(pipe(pids), 0);
    pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        // A stand-in launcher in a process group of its own.
        setpgid(0, 0);
        // The default action lets the hang-up end the launcher even if the test process ignores
        // SIGHUP.
        signal(SIGHUP, SIG_DFL);
        ProcessSpec game{.argv = {"sleep", "60"}, .new_session = true};
        ProcessSpec helper{.argv = {"sleep", "60"}};
        auto a = ChildProcess::start(game);
        auto b = ChildProcess::start(helper);
        // -1 marks a failed start, so that the parent's ASSERT_GT fails instead of waiting.
        pid_t both[2] = {a ? a->pid() : -1, b ? b->pid() : -1};
        [[maybe_unused]] auto n = write(pids[1], both, sizeof both);
        // Keeps the launcher alive until the hang-up arrives.
        for (;;) pause();
    }
    close(pids[1]);
    pid_t both[2] = {-1, -1};
    ASSERT_EQ(read(pids[0], both, sizeof both), static_cast<ssize_t>(sizeof both));
    close(pids[0]);
    ASSERT_GT(both[0], 0);
    ASSERT_GT(both[1], 0);
    EXPECT_EQ(getsid(both[0]), both[0]);  // a session of its own

    // The negative pid sends SIGHUP to every member of the launcher's group. The helper is in that
    // group; the game, started with new_session, is not.
    ASSERT_EQ(kill(-launcher, SIGHUP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(launcher, &status, 0), launcher);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    EXPECT_TRUE(eventually([&] { return process_gone(both[1]); }));  // in the group: gone
    EXPECT_FALSE(process_gone(both[0]));                             // own session: still running
    // Ends the surviving game, which nothing else would stop.
    kill(both[0], SIGKILL);
}

// The fake game, run through the module the launcher uses, behaves as its
// arguments and control file say.
TEST(Process, TheFakeGameAndInstallerFollowTheirOps) {
    TempDir dir;
    // real = true gives a home whose java actually runs the fake game's classes, with a release
    // file naming 17.0.8.
    fs::path java = make_fake_java_home(dir / "jdk", FakeJava{.release_version = "17.0.8", .real = true});
    // The control file in the working folder sends lines to stderr and sets the exit code to 7.
    // The line after exit=7 never appears.
    write_text(dir / "qm-fake-game.txt", "to=err\nline=from the file\nexit=7\nline=never\n");
    ::setenv("QM_FAKE_ENV", "seen", 1);
    ProcessSpec game{.argv = {java.string(), "-cp", QM_FAKE_GAME_JAR, "FakeGame", "--username", "Steve",
                              "--qm-crlf=a", "--qm-invalid", "--qm-longu=3", "--qm-env=QM_FAKE_ENV", "--qm-cwd",
                              "--qm-crash=duplicate_mods"},
                     .dir = dir.path()};
    auto run = run_captured(game, {});
    ::unsetenv("QM_FAKE_ENV");
    ASSERT_TRUE(run.has_value()) << run.error().text();
    EXPECT_EQ(run->status.code, 7);
    // out_tail holds the raw bytes the game wrote, including the bytes that are not valid UTF-8
    // and the "\r\n" from --qm-crlf.
    EXPECT_EQ(run->out_tail, "a\r\nbad \xff\xfe\xc3\n\xc3\xa4\xc3\xa4\xc3\xa4\nenv: QM_FAKE_ENV=seen\ncwd: " +
                                 dir.path().string() + "\n[main/ERROR]: Found duplicate mods: sodium\n");
    EXPECT_EQ(run->err_tail, "from the file\n");

    // The installer writes its version file under the data root it is given.
    fs::create_directories(dir / "root");
    // The installer's control file sits in the root it is given; version= names the folder and
    // JSON file it creates under versions.
    write_text(dir / "root" / "qm-fake-installer.txt", "line=installing\nversion=1.20.1-forge-47.2.0\n");
    auto installed = run_captured(
        ProcessSpec{.argv = {java.string(), "-jar", QM_FAKE_INSTALLER_JAR, "--installClient", (dir / "root").string()},
                    .dir = dir / "root"},
        {});
    ASSERT_TRUE(installed.has_value());
    EXPECT_TRUE(installed->status.success());
    EXPECT_EQ(installed->out_tail, "installing\n");
    EXPECT_TRUE(fs::exists(dir / "root/versions/1.20.1-forge-47.2.0/1.20.1-forge-47.2.0.json"));

    // A game that ignores TERM outlives it and is ended by a kill.
    auto stubborn = ChildProcess::start(ProcessSpec{
        .argv = {java.string(), "-cp", QM_FAKE_GAME_JAR, "FakeGame", "--qm-ignore-term", "--qm-line=up",
                 "--qm-wait-file=/nonexistent/never"},
        .err = StreamMode::null});
    ASSERT_TRUE(stubborn.has_value());
    UniqueFd out = stubborn->take_stdout();
    // Reads one byte at a time, so that nothing past the marker is consumed, and returns false if
    // the stream ends first.
    auto read_until = [&](const std::string& want) {
        std::string text;
        char c;
        while (!text.ends_with(want) && ::read(out.get(), &c, 1) == 1) text += c;
        return text.ends_with(want);
    };
    // Waiting for "up" ensures the game is running and ignoring TERM before the signal is sent;
    // "term ignored" confirms it was received.
    ASSERT_TRUE(read_until("up\n"));
    ASSERT_TRUE(stubborn->kill(SIGTERM).has_value());
    ASSERT_TRUE(read_until("term ignored\n"));
    // try_wait does not block; while the game is still running it returns success with an empty
    // optional.
    auto still = stubborn->try_wait();
    ASSERT_TRUE(still.has_value());
    EXPECT_FALSE(still->has_value());
    ASSERT_TRUE(stubborn->kill().has_value());
    auto ended = stubborn->wait();
    ASSERT_TRUE(ended.has_value() && ended->has_value());
    EXPECT_EQ((*ended)->signal, SIGKILL);

    // Fake homes print a version or hang.
    fs::path printed = make_fake_java_home(dir / "j8", FakeJava{.version_output = "java version \"1.8.0_51\""});
    auto probe = run_captured(ProcessSpec{.argv = {printed.string(), "-version"}}, {});
    ASSERT_TRUE(probe.has_value());
    EXPECT_EQ(probe->err_tail, "java version \"1.8.0_51\"\n");
    EXPECT_FALSE(fs::exists(dir / "j8" / "release"));
    EXPECT_EQ(read_text(dir / "jdk" / "release"), "IMPLEMENTOR=\"Fake\"\nJAVA_VERSION=\"17.0.8\"\n");
}

}  // namespace
}  // namespace quillomere::test
