// Starting and watching a game: one copy's start (the preparation raced
// against its stop, the process, the output pumps), the watchers that count
// play time and handle the end, and the launch that ties them to the running
// table. The shell reaches in through GameShell for what core cannot own:
// windows, the settings lock and the Discord presence.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/auth.hpp"
#include "base/events.hpp"
#include "base/process.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "base/timing.hpp"
#include "instances/instance.hpp"
#include "launch/java.hpp"
#include "launch/output.hpp"
#include "launch/running.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// What the shell provides to the game supervision. Every call returns
// without waiting for the windows to change.
class GameShell {
public:
    virtual ~GameShell() = default;
    // A copy of the current settings, taken under the settings lock.
    virtual Settings settings_copy() = 0;
    // A running key is running, or no longer (the Discord presence).
    virtual void report_running(const std::string& key, bool running) = 0;
    // Opens the console window of an instance, or brings it forward.
    virtual void open_console(const std::string& id, const std::string& name) = 0;
    // The main window: minimise; un-minimise and focus. Nothing when absent.
    virtual void minimize_main() = 0;
    virtual void restore_main() = 0;
    // Closes the instance's console window when it exists.
    virtual void close_console(const std::string& id) = 0;
    // Ends the launcher; the games run on.
    virtual void exit_app() = 0;
};

// Everything a launch reaches. Copied into the watchers and pumps, so the
// pointees must live as long as the games they watch.
struct GameHost {
    fs::path root;
    const HttpClient* client = nullptr;
    EventSink* events = nullptr;
    SessionCache* sessions = nullptr;
    RunningTable* running = nullptr;
    LogBook* logs = nullptr;
    Processes* processes = nullptr;
    GameShell* shell = nullptr;
    Timing timing;
    JavaEnv java;
};

// The variables a game must not inherit from the launcher (desktop start-up
// and AppImage details that belong to the launcher alone).
extern const std::vector<std::string> kGameEnvRemoved;

// Whether a version id has quick play: 1.20 and later (first number 2 or
// more, or 1 with a second number of at least 20).
bool supports_quick_play(std::string_view version);

// The arguments of a quick join ("world" or "server"), appended after every
// other argument; nothing when the target is not possible for this version.
std::optional<std::vector<std::string>> quick_play_args(std::string_view version, std::string_view kind,
                                                        std::string_view target);

// The output pumps of one game process, so that the end of the game can wait
// for its last lines before it reads the log.
class PumpSet {
public:
    void started();
    void finished();
    // True when every pump ended within `limit`.
    bool wait_finished(std::chrono::milliseconds limit);

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
};

// The outcome of one copy's start.
struct RunOutcome {
    enum class Kind { started, stopped, failed };
    Kind kind = Kind::failed;
    ChildProcess child;              // started
    std::shared_ptr<PumpSet> pumps;  // started
    std::string failure;             // failed: the message chain
};

// Hands the child's output streams to two pumps (one thread each) that store
// the lines in `buffer`, record played servers and send "game-log" batches;
// lines of extra copy n carry the prefix "[Fenster <n + 1>] ".
std::shared_ptr<PumpSet> start_output_pumps(const GameHost& host, const std::string& id, unsigned copy,
                                            ChildProcess& child, std::shared_ptr<LogBuffer> buffer);

// Copy 0 is the main copy, 1 to 3 the extra copies. The game starts in a
// session of its own and runs on when the launcher ends.
RunOutcome run_game_copy(const GameHost& host, const Instance& instance, std::vector<std::string> join_args,
                         const StopSignal& stop, unsigned copy);

// "game-exited" [id, code or null].
void emit_game_exited(EventSink& events, const std::string& id, std::optional<std::int32_t> code);

// The end of a main copy (also of a game found again at start-up, with no
// code): options copied back, "running.json" deleted, entry and presence
// removed, windows restored or closed, "game-exited", and "game-crashed"
// when the log shows a cause.
void handle_game_exit(const GameHost& host, const std::string& id, std::optional<std::int32_t> code, bool stopped,
                      bool minimised);

// Blocking watchers, each run on a thread of its own by the launch.
void watch_main_copy(const GameHost& host, ChildProcess child, std::shared_ptr<PumpSet> pumps, const std::string& id,
                     StopSignal stop, std::uint64_t started, std::uint32_t pid, bool minimised);
void watch_extra_copy(const GameHost& host, ChildProcess child, std::shared_ptr<PumpSet> pumps,
                      const std::string& id, unsigned copy, StopSignal stop);

struct JoinRequest {
    std::string kind;  // "world" or "server"
    std::string target;
};

inline constexpr const char* kJoinUnsupported = "join-unsupported";

// The launch command: the notice "join-unsupported" or nothing when the
// copy started (or was stopped before it ran); an error when refused or
// failed. Returns once the game runs and its watcher is started.
Result<std::optional<std::string>> launch_game(const GameHost& host, const std::string& id,
                                               const std::optional<JoinRequest>& join, bool extra);

}  // namespace quillomere
