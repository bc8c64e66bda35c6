/*
 * Runs the Discord presence through a mutex-guarded value with a version counter and an eventfd,
 * plus one detached task that turns the value into activity frames on Discord's local socket. Each
 * change() bumps the version and writes to the eventfd, which wakes the task's poll. The task
 * takes a snapshot and, while the value is off, waits for a change. While it is on, the task tries
 * the candidate socket paths, sends the handshake and waits for READY, then sends the activity
 * whenever the wanted state differs and answers pings. A failure drops the connection and waits
 * for a change or the retry pause; close ends the task.
 */
#include "discord.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace quillomere {

// ---- the watched value ----------------------------------------------------------

PresenceCell::PresenceCell() : wake_fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
// The eventfd call in the constructor may have failed and left -1, so only a real descriptor is
// closed.
PresenceCell::~PresenceCell() {
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

PresenceCell::Snapshot PresenceCell::snapshot() const {
    // The value is copied under the lock, so callers work on the copy without holding it.
    std::lock_guard guard(lock_);
    return {value_, version_, closed_};
}

void PresenceCell::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    // The wake happens outside the lock; the task then sees closed at its next snapshot.
    wake();
}

void PresenceCell::wake() const {
    const std::uint64_t one = 1;
    // Adds 1 to the eventfd counter; several wakes before a drain merge into one readable state,
    // so the write's result is not needed.
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
}

void PresenceCell::drain_wake() const {
    std::uint64_t count = 0;
    // An eventfd without the semaphore flag hands out and resets its whole counter, so the fd
    // stays quiet until the next wake; on a zero counter the nonblocking read just fails.
    [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
}

void apply_discord_settings(PresenceState& presence, const Settings& settings) {
    presence.cell()->change([&](PresenceValue& v) {
        // Both the switch and a valid id are needed for the task to connect.
        v.enabled = settings.discord_presence && is_valid_discord_application_id(settings.discord_application_id);
        // Stored even when invalid; session compares it with the id it shook hands with and drops
        // a connection made under another id.
        v.application_id = settings.discord_application_id;
    });
}

void set_presence_running(PresenceState& presence, const std::string& key, bool running) {
    presence.cell()->change([&](PresenceValue& v) {
        // A set, so a duplicate insert or the erase of a missing key changes nothing, but the
        // version still advances and wakes the task.
        if (running) v.running.insert(key);
        else v.running.erase(key);
    });
}

std::shared_ptr<PresenceState> start_discord_presence(const Settings& settings, PresenceOptions options) {
    auto presence = std::make_shared<PresenceState>();
    // The thread holds its own shared pointer to the cell, which outlives the handle; it first
    // sees enabled false and waits until the apply below bumps the version.
    std::thread(run_discord_presence, presence->cell(), std::move(options)).detach();
    apply_discord_settings(*presence, settings);
    return presence;
}

// ---- the task ---------------------------------------------------------------------

namespace {

using Clock = std::chrono::steady_clock;
using discord::Frame;
using discord::FrameReader;
using discord::Wanted;

// The task's view of the value: the last version it has seen.
struct Watch {
    std::shared_ptr<PresenceCell> cell;
    // The last version the task has acted on; changes are only versions above it.
    std::uint64_t seen = 0;

    // Marks the snapshot's version seen, so wait_for reports only later changes.
    PresenceCell::Snapshot take() {
        auto s = cell->snapshot();
        seen = s.version;
        return s;
    }
};

enum class Woke { change, closed, ready, timeout };

// Waits for the next change (marked seen), the owner's end, `fd` becoming
// ready for `events` (when fd >= 0) or the deadline, whichever comes first.
Woke wait_for(Watch& w, int fd, short events, std::optional<Clock::time_point> deadline) {
    while (true) {
        w.cell->drain_wake();  // before looking, so a later change wakes the poll
        auto s = w.cell->snapshot();
        if (s.closed) return Woke::closed;
        if (s.version != w.seen) {
            w.seen = s.version;
            return Woke::change;
        }
        int timeout = -1;
        if (deadline) {
            // Rounded up so a remainder of 0.4 ms polls for 1 ms instead of reporting a timeout
            // early.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) return Woke::timeout;
            timeout = static_cast<int>(left);
        }
        pollfd fds[2] = {{w.cell->wake_fd(), POLLIN, 0}, {fd, events, 0}};
        // With fd below zero only the wake entry is passed to poll.
        const int n = ::poll(fds, fd >= 0 ? 2 : 1, timeout);
        // An interrupted poll loops; any other poll error ends as a timeout.
        if (n < 0 && errno != EINTR) return Woke::timeout;
        if (n == 0) return Woke::timeout;
        // Only the wake fd fired: the loop drains it and looks at the version again.
        if (fd >= 0 && fds[1].revents) return Woke::ready;
    }
}

// Owns one descriptor and closes it once; copying is deleted so no second close can happen.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }
    FrameReader reader;  // per connection: a half-read frame stays here

private:
    int fd_;
};

// One candidate, without blocking: a socket that does not accept at once
// (missing, refused, backlog full, path too long) is no candidate.
int try_connect(const std::string& path) {
    sockaddr_un addr{};
    // sun_path needs room for the terminating NUL, which the zeroed address supplies.
    if (path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Only an immediate connect counts; any pending or failed attempt closes the descriptor.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    return -1;
}

// Writes the whole frame within the deadline; never raises SIGPIPE.
bool write_frame(int fd, std::uint32_t opcode, std::string_view payload, Clock::duration limit) {
    auto frame = discord::encode_frame(opcode, payload);
    if (!frame) return false;
    const auto deadline = Clock::now() + limit;
    std::string_view rest = *frame;
    while (!rest.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            rest.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        // One deadline covers all partial sends, so the whole frame must go out within the limit.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // A poll error or timeout ends the write as failed.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    }
    return true;
}

enum class ReadOutcome { frame, change, closed, failed };

// The next frame, racing the next change; a deadline when given.
ReadOutcome read_frame(Socket& s, Watch& w, Frame& out, std::optional<Clock::time_point> deadline) {
    while (true) {
        // Frames already buffered are handed out before any waiting.
        switch (s.reader.next(out)) {
            case FrameReader::Step::frame: return ReadOutcome::frame;
            case FrameReader::Step::too_long: return ReadOutcome::failed;
            case FrameReader::Step::need_more: break;
        }
        switch (wait_for(w, s.fd(), POLLIN, deadline)) {
            case Woke::change: return ReadOutcome::change;
            case Woke::closed: return ReadOutcome::closed;
            case Woke::timeout: return ReadOutcome::failed;
            case Woke::ready: break;
        }
        // A 64 KiB frame arrives over several rounds of this 16 KiB buffer.
        char buf[16384];
        const ssize_t n = ::recv(s.fd(), buf, sizeof buf, MSG_DONTWAIT);
        // Zero bytes means Discord closed the connection.
        if (n == 0) return ReadOutcome::failed;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return ReadOutcome::failed;
        }
        s.reader.feed(std::string_view(buf, static_cast<std::size_t>(n)));
    }
}

// retry waits the pause before the next attempt, again goes straight back to a fresh snapshot, end
// stops the task.
enum class Next { retry, again, end };

// The socket search under its deadline, racing the next change.
Next search(Watch& w, const std::vector<std::string>& candidates, Clock::duration limit, int& fd) {
    const auto deadline = Clock::now() + limit;
    for (const auto& path : candidates) {
        auto s = w.cell->snapshot();
        if (s.closed) return Next::end;
        if (s.version != w.seen) return Next::again;
        if (Clock::now() >= deadline) return Next::retry;
        fd = try_connect(path);
        if (fd >= 0) return Next::again;
    }
    return Next::retry;
}

// Handshake and connected loop on one socket.
Next session(Socket& s, Watch& w, const std::string& app_id, const Timing& timing, long pid) {
    const auto limit = std::chrono::duration_cast<Clock::duration>(timing.discord_deadline);
    if (!write_frame(s.fd(), discord::kHandshake, discord::handshake_payload(app_id), limit)) return Next::retry;
    Frame frame;
    switch (read_frame(s, w, frame, Clock::now() + limit)) {
        case ReadOutcome::frame: break;
        case ReadOutcome::closed: return Next::end;
        default: return Next::retry;
    }
    bool json_ok = false;
    // A missing event name compares unequal to READY, so any other first reply drops the
    // connection.
    if (frame.opcode != discord::kFrame || discord::frame_event(frame.payload, json_ok) != "READY") return Next::retry;

    Wanted last = Wanted::clear;
    // Also the nonce; counter 0 forces the first activity to be sent even when it is clear,
    // matching last.
    std::uint64_t counter = 0;
    auto send_activity = [&](Wanted wanted) {
        ++counter;
        return write_frame(s.fd(), discord::kFrame, discord::activity_payload(wanted, counter, pid), limit);
    };
    while (true) {
        auto snap = w.take();
        if (snap.closed) {
            send_activity(Wanted::clear);
            return Next::end;
        }
        const bool same = snap.value.enabled && snap.value.application_id == app_id;
        // Example: on, same id, no running keys gives launcher; one running key gives playing;
        // another id gives clear.
        const Wanted wanted = !same ? Wanted::clear : snap.value.running.empty() ? Wanted::launcher : Wanted::playing;
        if (wanted != last || counter == 0) {
            if (!send_activity(wanted)) return Next::retry;
            last = wanted;
        }
        // After the clear is sent the connection is dropped; the outer loop waits the pause and
        // reconnects with the current id.
        if (!same) return Next::retry;
        // No deadline while connected: the read only ends on a frame, a change, close or failure.
        switch (read_frame(s, w, frame, std::nullopt)) {
            case ReadOutcome::change: continue;
            case ReadOutcome::closed:
                send_activity(Wanted::clear);
                return Next::end;
            case ReadOutcome::failed: return Next::retry;
            case ReadOutcome::frame: break;
        }
        if (frame.opcode == discord::kPing) {
            // A ping is answered with a pong carrying the same payload.
            if (!write_frame(s.fd(), discord::kPong, frame.payload, limit)) return Next::retry;
        } else if (frame.opcode == discord::kFrame) {
            auto evt = discord::frame_event(frame.payload, json_ok);
            // Other events are ignored, as is a pong; any other opcode, close included, ends the
            // connection.
            if (!json_ok || evt == "ERROR") return Next::retry;
        } else if (frame.opcode != discord::kPong) {
            return Next::retry;
        }
    }
}

// A copy of the variable's text, or nothing when it is unset.
std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace

void run_discord_presence(std::shared_ptr<PresenceCell> cell, PresenceOptions options) {
    Watch w{std::move(cell)};
    // An empty lookup in the options means the process environment.
    const discord::EnvLookup env = options.env ? options.env : discord::EnvLookup(process_env);
    const long pid = static_cast<long>(::getpid());
    const auto limit = std::chrono::duration_cast<Clock::duration>(options.timing.discord_deadline);
    const auto pause = std::chrono::duration_cast<Clock::duration>(options.timing.discord_retry);
    while (true) {
        auto snap = w.take();
        if (snap.closed) return;
        if (!snap.value.enabled) {
            if (wait_for(w, -1, 0, std::nullopt) == Woke::closed) return;
            continue;
        }
        int fd = -1;
        // The candidate list is rebuilt on each attempt from the current environment lookup.
        Next next = search(w, discord::socket_candidates(env), limit, fd);
        if (fd >= 0) {
            // The socket closes at the end of this block, before any retry wait.
            Socket socket(fd);
            next = session(socket, w, snap.value.application_id, options.timing, pid);
        }
        if (next == Next::end) return;
        // A change during the search with nothing connected skips the pause.
        if (next == Next::again && fd < 0) continue;
        // The retry wait: off goes straight back to the snapshot; on waits for
        // a change or the pause.
        auto now = w.cell->snapshot();
        if (now.closed) return;
        if (!now.value.enabled) continue;
        if (wait_for(w, -1, 0, Clock::now() + pause) == Woke::closed) return;
    }
}

}  // namespace quillomere
