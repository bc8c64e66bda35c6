/*
 * Starts child processes with posix_spawnp, follows each one through a pidfd, and waits on it with
 * poll next to an eventfd that a stop token wakes. ChildProcess owns the pid, the pidfd and the
 * read ends of its output pipes; if it is dropped before its status is known, a detached thread
 * reaps the child. run_captured starts a child with both outputs piped, drains them while polling
 * for exit, a stop or the deadline, then waits and keeps byte counts and bounded tails. The second
 * half names a process by pid, start ticks from /proc and boot id, so that a recorded owner can
 * later be checked even after its pid was reused.
 */
#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>
// Debian 12's header declares these without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include "base/fsutil.hpp"
#include "base/text.hpp"

#ifndef P_PIDFD
// waitid in reap needs this id type to wait on a pidfd when the headers lack it.
#define P_PIDFD 3
#endif

// Read by child_environment, which keeps pointers into these strings for the spawn call.
extern char** environ;

namespace quillomere {

namespace {

using Clock = std::chrono::steady_clock;

// posix_spawn's attribute and file-action objects, destroyed on every path.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// The launcher's environment without the named variables.
std::vector<char*> child_environment(const std::vector<std::string>& remove) {
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool removed = false;
        for (const auto& name : remove) {
            // The name must be followed directly by "=", so removing "PATH" drops "PATH=/bin" but
            // keeps "PATHX=1".
            if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
                removed = true;
                break;
            }
        }
        if (!removed) env.push_back(*e);
    }
    // posix_spawnp needs the list to end with a null pointer.
    env.push_back(nullptr);
    return env;
}

ExitStatus status_from(const siginfo_t& info) {
    ExitStatus s;
    // si_status holds the exit code for a normal exit; for any other si_code it is read as the
    // signal number.
    if (info.si_code == CLD_EXITED) s.code = info.si_status;
    else s.signal = info.si_status;
    return s;
}

// Reaps the process behind `pidfd`, which must have ended (or be about to).
Result<ExitStatus> reap(int pidfd) {
    siginfo_t info{};
    // WEXITED both waits for the end and reaps, so the pidfd's process cannot be reaped twice;
    // EINTR only retries.
    while (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) < 0) {
        if (errno != EINTR) return fail(os_error(errno));
    }
    return status_from(info);
}

// An eventfd that becomes readable when `stop` is requested.
class StopWaker {
public:
    explicit StopWaker(std::stop_token stop) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        // Without a possible stop no callback is needed; when eventfd failed, fd() is -1 and poll
        // ignores that entry.
        if (fd_ && stop.stop_possible()) {
            // If the stop was already requested, the callback runs at once, so the eventfd is
            // readable before the first poll.
            callback_.emplace(std::move(stop), Wake{fd_.get()});
        }
    }
    int fd() const { return fd_.get(); }

private:
    struct Wake {
        int fd;
        void operator()() const {
            std::uint64_t one = 1;
            // The counter is never read back, so once written the descriptor stays readable for
            // every later poll.
            [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
        }
    };
    UniqueFd fd_;
    // Declared after fd_, so the callback is removed before the eventfd closes and can never write
    // to a closed descriptor.
    std::optional<std::stop_callback<Wake>> callback_;
};

// Milliseconds left until `deadline` for poll(), -1 without one.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) return -1;
    // Rounded up: a deadline 0.4 ms away gives 1 ms rather than 0, which would make poll return at
    // once and spin until it passes.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // At most a minute per poll, which also keeps the value within int; callers check the deadline
    // again after each return.
    return left > 60'000 ? 60'000 : static_cast<int>(left);
}

std::optional<Clock::time_point> deadline_after(std::optional<std::chrono::milliseconds> timeout) {
    if (!timeout) return std::nullopt;
    return Clock::now() + *timeout;
}

// Keeps the last `limit` bytes of a stream, trimming in large steps.
void keep_tail(std::string& tail, const char* data, std::size_t n, std::size_t limit) {
    if (limit == 0) return;
    tail.append(data, n);
    // Trims only past twice the limit, so most chunks append without moving bytes; with limit 1000
    // the tail grows to over 2000 bytes, then keeps the last 1000. trim_tail makes it exact at the
    // end.
    if (tail.size() > 2 * limit) tail.erase(0, tail.size() - limit);
}

void trim_tail(std::string& tail, std::size_t limit) {
    if (tail.size() > limit) tail.erase(0, tail.size() - limit);
}

void reap_in_background(UniqueFd pidfd) {
    // The thread owns the pidfd, blocks in reap until the child ends, then closes the descriptor
    // when the lambda is destroyed.
    std::thread([fd = std::move(pidfd)] { (void)reap(fd.get()); }).detach();
}

}  // namespace

// ---- UniqueFd ------------------------------------------------------------------

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Guards self-move, where reset would otherwise close the descriptor about to be taken.
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Result<UniqueFd> hold_folder(const std::filesystem::path& dir) {
    // O_PATH holds the folder without needing read permission; the descriptor only anchors it.
    UniqueFd folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return fail(os_error(errno));
    return folder;
}

std::filesystem::path held_folder_path(const UniqueFd& folder) {
    // Through /proc this path keeps naming the held folder even after it is renamed, for as long
    // as the descriptor stays open.
    return std::filesystem::path("/proc/self/fd") / std::to_string(folder.get());
}

// ---- ChildProcess --------------------------------------------------------------

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        // Releases what this object held first, handing an unreaped child to the background
        // reaper.
        detach();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() { detach(); }

void ChildProcess::detach() {
    out_.reset();
    err_.reset();
    // With a status already known the child is reaped, and only an unreaped one needs the
    // background thread.
    if (pidfd_ && !status_) reap_in_background(std::move(pidfd_));
    pidfd_.reset();
    pid_ = -1;
    status_.reset();
}

Result<ChildProcess> ChildProcess::start(const ProcessSpec& spec) {
    // argv[0] is both the program searched for and the child's first argument.
    if (spec.argv.empty() || spec.argv[0].empty()) return fail("nothing to start");
    SpawnSetup setup;

    // Pipes are created close-on-exec, so no other child started meanwhile
    // inherits them; dup2 onto 1 and 2 clears the flag for this child only.
    UniqueFd out_read, out_write, err_read, err_write;
    auto make_pipe = [](UniqueFd& r, UniqueFd& w) -> Status {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) < 0) return fail(os_error(errno));
        r = UniqueFd(fds[0]);
        w = UniqueFd(fds[1]);
        return {};
    };
    auto connect = [&](int target, StreamMode mode, UniqueFd& r, UniqueFd& w) -> Status {
        switch (mode) {
        case StreamMode::null:
            // /dev/null is opened for reading on standard input and for writing on the two
            // outputs.
            posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY,
                                             0);
            break;
        case StreamMode::pipe:
            // Only the outputs can be piped; the unused pair passed for input is never filled.
            if (target == 0) return fail("standard input cannot be piped");
            QM_TRY_STATUS(make_pipe(r, w));
            // The parent's write ends are locals here and close when start returns, so a reader
            // sees end of stream once the child and its descendants close theirs.
            posix_spawn_file_actions_adddup2(&setup.actions, w.get(), target);
            break;
        case StreamMode::inherit:
            break;
        }
        return {};
    };
    UniqueFd unused_r, unused_w;
    QM_TRY_STATUS(connect(0, spec.in, unused_r, unused_w));
    QM_TRY_STATUS(connect(1, spec.out, out_read, out_write));
    QM_TRY_STATUS(connect(2, spec.err, err_read, err_write));
    // File actions run in order, so this comes after the dup2s and closes every other inherited
    // descriptor in the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (spec.dir) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.dir->c_str());

    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    // An empty mask and every signal set to its default, so blocked or ignored signals in the
    // launcher do not carry over into the child.
    posix_spawnattr_setsigmask(&setup.attr, &empty);
    posix_spawnattr_setsigdefault(&setup.attr, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&setup.attr, flags);

    std::vector<char*> args;
    // posix_spawnp takes non-const pointers; the strings belong to spec, which outlives the call.
    for (const auto& a : spec.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env = child_environment(spec.remove_env);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), env.data());
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) return fail(os_error(rc));

    ChildProcess child;
    child.pid_ = pid;
    // The child is not reaped yet, so its pid cannot name another process.
    int pidfd = pidfd_open(pid, 0);
    if (pidfd < 0) {
        // Saved before kill and waitpid can overwrite errno.
        int err = errno;
        ::kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Cleared so the object's destructor does nothing with this pid.
        child.pid_ = -1;
        return fail(os_error(err));
    }
    child.pidfd_ = UniqueFd(pidfd);
    // Read ends stay empty for streams set to null or inherit.
    child.out_ = std::move(out_read);
    child.err_ = std::move(err_read);
    return child;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    // The status is cached, since the process can be reaped only once.
    if (status_) return status_;
    if (!pidfd_) return fail("no process");
    pollfd p{pidfd_.get(), POLLIN, 0};
    // A pidfd turns readable when its process has ended; with timeout 0 this never blocks, and
    // EINTR counts as not yet.
    int n = poll(&p, 1, 0);
    if (n < 0 && errno != EINTR) return fail(os_error(errno));
    if (n <= 0) return std::optional<ExitStatus>();
    QM_TRY(auto status, reap(pidfd_.get()));
    status_ = status;
    return status_;
}

// Gives an empty optional on stop or timeout and the status once the child has ended.
Result<std::optional<ExitStatus>> ChildProcess::wait(std::optional<std::chrono::milliseconds> timeout,
                                                     std::stop_token stop) {
    if (status_) return status_;
    if (!pidfd_) return fail("no process");
    auto deadline = deadline_after(timeout);
    StopWaker waker(stop);
    for (;;) {
        // Checked before each poll, so a stop requested while poll slept is seen once the eventfd
        // wakes it.
        if (stop.stop_requested()) return std::optional<ExitStatus>();
        pollfd fds[2] = {{pidfd_.get(), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
        int n = poll(fds, 2, poll_timeout(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        if (fds[0].revents) {
            QM_TRY(auto status, reap(pidfd_.get()));
            status_ = status;
            return status_;
        }
        // Checked after poll, because one poll sleeps a minute at most and a longer timeout takes
        // several rounds.
        if (deadline && Clock::now() >= *deadline) return std::optional<ExitStatus>();
    }
}

Status ChildProcess::kill(int signal) {
    // Once reaped the pid may name another process, so signals go only through the pidfd and only
    // before a status is known.
    if (status_ || !pidfd_) return {};
    // ESRCH means the child has ended but is not reaped yet; that is not a failure.
    if (pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) < 0 && errno != ESRCH) return fail(os_error(errno));
    return {};
}

// ---- captured runs -------------------------------------------------------------

Result<ProcessRun> run_captured(ProcessSpec spec, const RunLimits& limits, std::stop_token stop) {
    // Both outputs are piped whatever the caller asked, since the run exists to count and keep
    // them.
    spec.out = StreamMode::pipe;
    spec.err = StreamMode::pipe;
    QM_TRY(auto child, ChildProcess::start(spec));
    auto deadline = deadline_after(limits.timeout);
    ProcessRun run;
    UniqueFd streams[2] = {child.take_stdout(), child.take_stderr()};
    std::string* tails[2] = {&run.out_tail, &run.err_tail};
    std::size_t* counts[2] = {&run.out_bytes, &run.err_bytes};
    // Non-blocking, so drain can read until EAGAIN and never stall the poll loop.
    for (auto& s : streams) fcntl(s.get(), F_SETFL, fcntl(s.get(), F_GETFL) | O_NONBLOCK);

    // Reads what a stream holds now; false at its end.
    char buffer[65536];
    auto drain = [&](int i) -> bool {
        for (;;) {
            ssize_t n = ::read(streams[i].get(), buffer, sizeof buffer);
            if (n > 0) {
                *counts[i] += static_cast<std::size_t>(n);
                keep_tail(*tails[i], buffer, static_cast<std::size_t>(n), limits.tail_bytes);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            streams[i].reset();  // end of stream or a read error
            return false;
        }
    };

    StopWaker waker(stop);
    bool exited = false;
    std::optional<ProcessRun::End> cut;  // why the run was cut short
    while (!exited && !cut) {
        if (stop.stop_requested()) {
            cut = ProcessRun::End::stopped;
            break;
        }
        // A closed stream is passed as -1, which poll skips.
        pollfd fds[4] = {{child.pidfd_fd(), POLLIN, 0},
                         {waker.fd(), POLLIN, 0},
                         {streams[0] ? streams[0].get() : -1, POLLIN, 0},
                         {streams[1] ? streams[1].get() : -1, POLLIN, 0}};
        int n = poll(fds, 4, poll_timeout(deadline));
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before kill and wait can change errno; the child is ended and reaped before
            // the failure returns.
            int err = errno;
            (void)child.kill();
            (void)child.wait();
            return fail(os_error(err));
        }
        for (int i = 0; i < 2; ++i)
            if (streams[i] && fds[2 + i].revents) drain(i);
        // An exit seen in the same round as the deadline counts as an exit, not a timeout.
        if (fds[0].revents) exited = true;
        else if (deadline && Clock::now() >= *deadline) cut = ProcessRun::End::timed_out;
    }
    if (cut) {
        run.end = *cut;
        (void)child.kill();
    }
    // Called with no deadline, so the run returns only once the child has been reaped.
    QM_TRY(auto status, child.wait());
    run.status = *status;
    // What the child wrote before it ended is in the pipes now; a descendant
    // that still holds them open is not waited for.
    for (int i = 0; i < 2; ++i)
        if (streams[i]) drain(i);
    // Cuts each tail to exactly its limit, after keep_tail may have left up to twice that.
    trim_tail(run.out_tail, limits.tail_bytes);
    trim_tail(run.err_tail, limits.tail_bytes);
    return run;
}

// ---- Processes -----------------------------------------------------------------

Status Processes::open_detached(const std::vector<std::string>& argv) {
    ProcessSpec spec;
    spec.argv = argv;
    spec.out = StreamMode::null;
    spec.err = StreamMode::null;
    return start_detached(spec);
}

Result<ChildProcess> SystemProcesses::start(const ProcessSpec& spec) { return ChildProcess::start(spec); }

Result<ProcessRun> SystemProcesses::run(const ProcessSpec& spec, const RunLimits& limits, std::stop_token stop) {
    return run_captured(spec, limits, std::move(stop));
}

Status SystemProcesses::start_detached(const ProcessSpec& spec) {
    ProcessSpec detached = spec;
    // detach closes the read ends, so a pipe would have no reader; /dev/null takes the output
    // instead.
    if (detached.out == StreamMode::pipe) detached.out = StreamMode::null;
    if (detached.err == StreamMode::pipe) detached.err = StreamMode::null;
    QM_TRY(auto child, ChildProcess::start(detached));
    // The child keeps running; the background thread reaps it when it ends.
    child.detach();
    return {};
}

std::optional<std::uint64_t> stat_start_ticks(std::string_view stat) {
    // The command name in parentheses may hold spaces or ")", so fields are counted after the last
    // ")".
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    for (int field = 0;; ++field) {
        while (!rest.empty() && is_ascii_space(rest.front())) rest.remove_prefix(1);
        if (rest.empty()) return std::nullopt;
        std::size_t end = 0;
        while (end < rest.size() && !is_ascii_space(rest[end])) ++end;
        // Counting from the state field as 0, field 19 is the process's start time in clock ticks.
        if (field == 19) {
            std::string_view digits = rest.substr(0, end);
            // from_chars takes no sign, so a leading "+" is dropped before parsing.
            if (digits.starts_with('+')) digits.remove_prefix(1);
            std::uint64_t ticks = 0;
            auto [last, error] = std::from_chars(digits.data(), digits.data() + digits.size(), ticks);
            // The whole word must be digits that fit in 64 bits.
            if (digits.empty() || error != std::errc() || last != digits.data() + digits.size()) return std::nullopt;
            return ticks;
        }
        rest.remove_prefix(end);
    }
}

namespace {

// "/proc/<pid>/stat" is one line of a few hundred bytes.
constexpr std::uint64_t kMaxStatBytes = 4096;

std::optional<std::uint64_t> unsigned_word(std::string_view text) {
    std::uint64_t n = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
    // Signs, spaces, trailing text and values beyond 64 bits all fail.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> start_ticks_of(pid_t pid) {
    // A process that has ended leaves no stat file, and the read gives nullopt.
    auto stat = read_regular_file_capped("/proc/" + std::to_string(pid) + "/stat", kMaxStatBytes);
    if (!stat) return std::nullopt;
    return stat_start_ticks(*stat);
}

// Only lower-case hexadecimal digits and "-" count, so an owner's text
// always stays three words.
bool is_plain_boot_id(std::string_view id) {
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
    });
}

std::string current_boot_id() {
    // The id is one short line; 64 bytes hold it and its line break.
    auto text = read_regular_file_capped("/proc/sys/kernel/random/boot_id", 64);
    // "-" means unknown; owner_may_still_run skips the boot comparison when either side is "-".
    if (!text) return "-";
    std::string_view id = trim_ascii_space(*text);
    return is_plain_boot_id(id) ? std::string(id) : "-";
}

}  // namespace

const ProcessOwner& this_process_owner() {
    // Computed once per process; a start of 0 means the stat file could not be read.
    static const ProcessOwner self{::getpid(), start_ticks_of(::getpid()).value_or(0), current_boot_id()};
    return self;
}

std::string process_owner_text(const ProcessOwner& owner) {
    // Three words joined by single spaces, e.g. pid 4120, start 98765, boot "-" gives "4120 98765
    // -".
    return std::to_string(owner.pid) + " " + std::to_string(owner.start) + " " + owner.boot;
}

std::optional<ProcessOwner> parse_process_owner(std::string_view pid, std::string_view start, std::string_view boot) {
    auto id = unsigned_word(pid);
    auto ticks = unsigned_word(start);
    // Pid 0 is refused because kill with 0 would address a whole process group; the upper bound
    // keeps the value within pid_t.
    if (!id || *id == 0 || *id > static_cast<std::uint64_t>(INT32_MAX) || !ticks || !is_plain_boot_id(boot))
        return std::nullopt;
    return ProcessOwner{static_cast<pid_t>(*id), *ticks, std::string(boot)};
}

std::optional<ProcessOwner> parse_process_owner(std::string_view text) {
    std::string_view words[3];
    for (std::string_view& word : words) {
        // Splits at single spaces: "12 34 ab" gives "12", "34", "ab"; a fourth word leaves text
        // behind and fails, and a double space makes an empty word that unsigned_word refuses.
        const std::size_t space = std::min(text.find(' '), text.size());
        word = text.substr(0, space);
        text.remove_prefix(std::min(space + 1, text.size()));
    }
    if (!text.empty()) return std::nullopt;
    return parse_process_owner(words[0], words[1], words[2]);
}

bool owner_may_still_run(const ProcessOwner& owner) {
    const ProcessOwner& self = this_process_owner();
    // A recorded owner with this process's own pid is not counted as another running owner.
    if (owner.pid == self.pid) return false;
    // A different boot means every process of that boot has ended.
    if (owner.boot != "-" && self.boot != "-" && owner.boot != self.boot) return false;
    // The pid may now belong to another process; only equal start ticks show it is the same one.
    if (owner.start != 0 && self.start != 0) return start_ticks_of(owner.pid) == owner.start;
    // Without start ticks, any process holding the pid counts; EPERM still shows that one exists.
    return ::kill(owner.pid, 0) == 0 || errno == EPERM;
}

}  // namespace quillomere
