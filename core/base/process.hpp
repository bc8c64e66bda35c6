// Child processes: the one way the launcher starts a program (the Java
// version probe, loader installers, the game, `kill` for a game found again
// at start-up, the restart after an update, opening folders and links).
//
// - argv only, never a shell; a program name without "/" is looked up on PATH;
// - no descriptor of the launcher leaks into the child (only 0, 1 and 2 stay);
// - standard input is the null device unless the caller asks to pass its own;
// - output is piped, discarded or passed through, per stream;
// - named environment variables are removed;
// - optionally a new session, so a hang-up or interrupt meant for the
//   launcher's terminal does not reach a program that runs on by itself;
// - the signal mask and every signal disposition start at their defaults, so
//   an ignored or blocked signal of the launcher is never inherited;
// - waiting and killing go through a pidfd; no wait ever names another child
//   (WebKit's helper processes are children of this process too).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

// An owned file descriptor, closed when dropped.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release();
    void reset();

private:
    int fd_ = -1;
};

// A folder held open as a handle, and the path that reaches it through the
// handle: files written under that path land in this very folder, whatever
// moves at the folder's own path meanwhile (a removal, another folder made
// there since). The path is good while the handle lives.
Result<UniqueFd> hold_folder(const std::filesystem::path& dir);
std::filesystem::path held_folder_path(const UniqueFd& folder);

// What one of the child's standard streams is connected to.
enum class StreamMode {
    null,     // the null device
    pipe,     // a pipe read by the launcher (output streams only)
    inherit,  // the launcher's own stream
};

struct ProcessSpec {
    std::vector<std::string> argv;               // argv[0] is the program
    std::optional<std::filesystem::path> dir;    // working folder; the launcher's when absent
    std::vector<std::string> remove_env;         // variables removed from the inherited environment
    StreamMode in = StreamMode::null;            // null or inherit
    StreamMode out = StreamMode::pipe;
    StreamMode err = StreamMode::pipe;
    bool new_session = false;                    // setsid in the child
};

// How a process ended: by itself with a code, or by a signal.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;
    bool success() const { return code && *code == 0; }
};

// A started child. Move-only. Dropping it without a finished wait does not
// touch the process: it runs on, and a small waiter reaps it when it ends.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts the program. Fails with the operating system's error text when
    // it cannot be started (for example "No such file or directory (os error 2)").
    static Result<ChildProcess> start(const ProcessSpec& spec);

    pid_t pid() const { return pid_; }
    // The pidfd, for a caller that polls it beside other descriptors.
    int pidfd_fd() const { return pidfd_.get(); }
    bool running() const { return pid_ > 0 && !status_; }

    // The read ends of the piped output streams, for a caller that reads them
    // itself. Each can be taken once; an empty descriptor when not piped.
    UniqueFd take_stdout() { return std::move(out_); }
    UniqueFd take_stderr() { return std::move(err_); }

    // Waits until the process ends, `timeout` passes or `stop` is requested.
    // nullopt when it is still running (deadline or stop); the process is not
    // killed here. Output pipes still held by this object are not read.
    Result<std::optional<ExitStatus>> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                           std::stop_token stop = {});
    // The status when the process has ended, without blocking.
    Result<std::optional<ExitStatus>> try_wait();
    // Sends a signal through the pidfd (SIGKILL by default). Nothing happens
    // once the process has been reaped.
    Status kill(int signal = 9);
    // Lets the process run on without this object: a waiter reaps it.
    void detach();

private:
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd out_;
    UniqueFd err_;
    std::optional<ExitStatus> status_;
};

// Limits for a captured run.
struct RunLimits {
    std::optional<std::chrono::milliseconds> timeout;  // killed when it passes
    std::size_t tail_bytes = 256 * 1024;                // kept of each stream, the last bytes
};

// The result of a captured run.
struct ProcessRun {
    enum class End { exited, timed_out, stopped };
    End end = End::exited;
    ExitStatus status;      // how it ended (after the kill, for timed_out and stopped)
    std::string out_tail;   // the last `tail_bytes` of standard output
    std::string err_tail;   // the last `tail_bytes` of standard error
    std::size_t out_bytes = 0;  // everything read, kept or not
    std::size_t err_bytes = 0;
};

// Starts the program with its output piped, reads both streams at once (a
// child blocked on one full pipe cannot stall the other), keeps a bounded
// tail of each, and waits for it. When the deadline passes or `stop` is
// requested first, the process is killed (SIGKILL) and reaped.
Result<ProcessRun> run_captured(ProcessSpec spec, const RunLimits& limits, std::stop_token stop = {});

// The program starts of the launcher, behind one interface so that a
// recording stand-in can take its place in the headless runner.
class Processes {
public:
    virtual ~Processes() = default;
    // A child the caller watches (its pipes, its wait, its kill).
    virtual Result<ChildProcess> start(const ProcessSpec& spec) = 0;
    // A captured run (run_captured).
    virtual Result<ProcessRun> run(const ProcessSpec& spec, const RunLimits& limits, std::stop_token stop) = 0;
    // A program nobody waits for; its streams are set as `spec` asks (piped streams
    // count as the null device here).
    virtual Status start_detached(const ProcessSpec& spec) = 0;

    // A detached start with all three streams on the null device.
    Status open_detached(const std::vector<std::string>& argv);
};

// The real thing.
class SystemProcesses final : public Processes {
public:
    Result<ChildProcess> start(const ProcessSpec& spec) override;
    Result<ProcessRun> run(const ProcessSpec& spec, const RunLimits& limits, std::stop_token stop) override;
    Status start_detached(const ProcessSpec& spec) override;
};

// Field 22 of a "/proc/<pid>/stat" text: the process's start in clock ticks
// since boot. With the process id it tells one process from a later one that
// got the same id. The process name in parentheses may hold anything, so
// fields are counted after its last ")". A leading "+" is allowed.
std::optional<std::uint64_t> stat_start_ticks(std::string_view stat);

// The owner of something a launcher leaves on disk while it works (a pack
// install's mark, a command's staging folder): the process id, its start in
// clock ticks since boot (0 when unknown) and the boot's id ("-" when
// unknown). Together they tell the process from a later one that got the
// same id, also after a reboot.
struct ProcessOwner {
    pid_t pid = 0;
    std::uint64_t start = 0;
    std::string boot = "-";
};
// This process, read once.
const ProcessOwner& this_process_owner();
// "<pid> <start ticks> <boot id>": three words.
std::string process_owner_text(const ProcessOwner& owner);
// The owner those three words name; nothing for anything else.
std::optional<ProcessOwner> parse_process_owner(std::string_view pid, std::string_view start, std::string_view boot);
// The owner a text from process_owner_text names: exactly three words, one
// space apart; nothing for anything else.
std::optional<ProcessOwner> parse_process_owner(std::string_view text);
// Whether the owner may still be running as another process. Never this
// process: clean-ups that ask run at start-up, before this process makes
// anything of its own (in a container it has the same low id at every
// start). Another boot, or a process under the id with another start, is
// another process. Where the start cannot be told (0, or no /proc), a
// process that exists under the id counts as the owner.
bool owner_may_still_run(const ProcessOwner& owner);

}  // namespace quillomere
