/*
 * Starts game processes and follows them until they end. launch_game turns a join request into
 * quick-play arguments and claims the instance's running entry. run_game_copy builds the command
 * and, while holding the instance's record lock, loads shared options, starts java, stamps the
 * play time and starts the output pumps. A detached watcher thread then waits on the process:
 * watch_main_copy credits play time and writes the run state every tick, then calls
 * handle_game_exit, while watch_extra_copy frees the slot of an extra window. Pump threads pass
 * each output line to the played-server record and the log buffer and send batches as "game-log"
 * events. PumpSet counts the pump threads so that exit handling can wait for the last lines.
 */
#include "launch/game.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "base/paths.hpp"
#include "instances/servers.hpp"
#include "instances/shared_options.hpp"
#include "instances/worlds.hpp"
#include "launch/crash.hpp"
#include "launch/launch_command.hpp"
#include "launch/prepare.hpp"
#include "launch/run_state.hpp"

namespace quillomere {

// These names are removed from the environment the game process gets, through
// ProcessSpec::remove_env in run_game_copy.
const std::vector<std::string> kGameEnvRemoved = {
    "DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN", "APPIMAGE", "APPDIR", "ARGV0", "OWD",
    "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "BAMF_DESKTOP_FILE_HINT"};

namespace {

// An unsigned decimal number with an optional leading "+".
std::optional<std::uint64_t> version_number(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // At most 18 digits keeps n * 10 + digit below 2^64. A lone "+" is empty after the prefix is
    // dropped and is refused.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

std::uint64_t unix_now() {
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock before 1970 gives 0.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

void remove_folder(const fs::path& dir) {
    std::error_code ignored;
    // Errors are ignored, so a folder that is already gone is not a failure.
    fs::remove_all(dir, ignored);
}

void sync_line(const char* when, const Error& error) {
    std::fprintf(stderr, "settings sync (%s): %s\n", when, error.text().c_str());
}

std::optional<std::int32_t> exit_code_of(const Result<std::optional<ExitStatus>>& waited) {
    // There is no code when the wait failed, when it returned no status (the process still runs),
    // or when the status holds no code.
    if (!waited || !*waited || !(*waited)->code) return std::nullopt;
    return static_cast<std::int32_t>(*(*waited)->code);
}

// How long the end of a game waits for its output pumps to read what the
// pipes still hold; a child the game left behind may keep a pipe open.
std::chrono::milliseconds drain_limit(const Timing& timing) { return timing.pump_tick * 10; }

void start_pump(const GameHost& host, const std::string& id, const std::string& prefix, UniqueFd stream,
                std::shared_ptr<LogBuffer> buffer, std::shared_ptr<PumpSet> pumps) {
    // The pump is counted before its thread exists, so wait_finished cannot see zero running pumps
    // before the thread has started.
    pumps->started();
    std::thread([host, id, prefix, fd = std::move(stream), buffer = std::move(buffer),
                 pumps = std::move(pumps)]() mutable {
        const PumpHandlers handlers{
            .line =
                [&](const std::string& text) {
                    // Each line is checked for a connection line, and each match updates
                    // "servers-played.json" at once.
                    if (auto server = server_from_log_line(text)) record_played_server(host.root, id, *server);
                    buffer->append(text);
                },
            .batch =
                [&](std::vector<std::string>&& lines) {
                    EventPayload payload = EventPayload::array();
                    payload.push_back(id);
                    payload.push_back(std::move(lines));
                    // The event payload is [id, lines].
                    host.events->emit("game-log", payload);
                },
        };
        pump_game_output(std::move(fd), prefix, host.timing.pump_tick, handlers);
        pumps->finished();
    }).detach();
}

}  // namespace

void PumpSet::started() {
    std::lock_guard guard(lock_);
    ++running_;
}

void PumpSet::finished() {
    std::lock_guard guard(lock_);
    --running_;
    // notify_all wakes every waiter so each one re-checks running_ == 0.
    changed_.notify_all();
}

bool PumpSet::wait_finished(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // Returns false when the limit passes with pumps still running. The callers ignore this and go
    // on.
    return changed_.wait_for(guard, limit, [&] { return running_ == 0; });
}

std::shared_ptr<PumpSet> start_output_pumps(const GameHost& host, const std::string& id, unsigned copy,
                                            ChildProcess& child, std::shared_ptr<LogBuffer> buffer) {
    // The main copy's lines have no prefix, and copy n gets "[Fenster n+1] ", so copy 1 prints
    // "[Fenster 2] ".
    const std::string prefix = copy == 0 ? std::string() : "[Fenster " + std::to_string(copy + 1) + "] ";
    auto pumps = std::make_shared<PumpSet>();
    UniqueFd streams[] = {child.take_stdout(), child.take_stderr()};
    for (UniqueFd& stream : streams) {
        // A stream the child does not have (an empty descriptor) starts no pump. All pumps write
        // into the same buffer.
        if (stream) start_pump(host, id, prefix, std::move(stream), buffer, pumps);
    }
    return pumps;
}

// Traced: "1.20.4" gives major 1 and minor 20, so true; "1.19" is false; "2.0" is true; "1" with
// no dot is false; "24w14a" fails version_number and is false.
bool supports_quick_play(std::string_view version) {
    const std::size_t dot = version.find('.');
    const auto major = version_number(version.substr(0, dot));
    if (!major) return false;
    if (*major >= 2) return true;
    if (*major == 0 || dot == std::string_view::npos) return false;
    const std::string_view rest = version.substr(dot + 1);
    const auto minor = version_number(rest.substr(0, rest.find('.')));
    return minor && *minor >= 20;
}

std::optional<std::vector<std::string>> quick_play_args(std::string_view version, std::string_view kind,
                                                        std::string_view target) {
    const bool quick = supports_quick_play(version);
    if (kind == "server") {
        if (!is_valid_server_address(target)) return std::nullopt;
        // With quick play the address goes whole. Without it, a numeric part after the last colon
        // becomes "--port": "host:25570" gives "--server host --port 25570". Anything else goes
        // whole as "--server".
        if (quick) return std::vector<std::string>{"--quickPlayMultiplayer", std::string(target)};
        const std::size_t colon = target.rfind(':');
        if (colon != std::string_view::npos) {
            const std::string_view port = target.substr(colon + 1);
            if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos)
                return std::vector<std::string>{"--server", std::string(target.substr(0, colon)), "--port",
                                                std::string(port)};
        }
        return std::vector<std::string>{"--server", std::string(target)};
    }
    if (kind == "world") {
        // Worlds can be joined only through quick play. Names with "/", "." and "..", names over
        // 200 bytes and names starting with "-" (which would look like an option) are refused.
        if (!quick || target.empty() || target.size() > 200 || target.find('/') != std::string_view::npos ||
            target == "." || target == ".." || target.starts_with('-'))
            return std::nullopt;
        return std::vector<std::string>{"--quickPlaySingleplayer", std::string(target)};
    }
    return std::nullopt;
}

void emit_game_exited(EventSink& events, const std::string& id, std::optional<std::int32_t> code) {
    // The exit code is null in the payload when there is none.
    EventPayload payload = EventPayload::array({id, nullptr});
    if (code) payload[1] = *code;
    events.emit("game-exited", payload);
}

RunOutcome run_game_copy(const GameHost& host, const Instance& instance, std::vector<std::string> join_args,
                         const StopSignal& stop, unsigned copy) {
    RunOutcome outcome;
    // One settings snapshot is used for the whole start.
    const Settings settings = host.shell->settings_copy();

    const LoaderSetup setup{.java = host.java, .timing = host.timing, .throttle = nullptr, .processes = host.processes};
    auto command = build_launch_command(*host.events, host.root, *host.client, *host.sessions, settings, instance,
                                        copy, setup, stop.token());
    // A stop request turns a failed build into a stop with no failure text.
    if (!command) {
        // Both halves have ended here, whichever way.
        if (stop.stop_requested()) outcome.kind = RunOutcome::Kind::stopped;
        else outcome.failure = command.error().text();
        return outcome;
    }
    // The join arguments come after all the built arguments.
    for (std::string& arg : join_args) command->args.push_back(std::move(arg));

    // The game starts only in an instance that is still there: held until
    // the process runs, the lock keeps a removal from coming in between.
    std::optional<RecordLock::Guard> record;
    // The lock fails for an instance whose record has been removed, so such an instance never
    // starts.
    if (auto locked = lock_instance(host.root, instance.id); locked) {
        record.emplace(std::move(*locked));
    } else {
        outcome.failure = locked.error().text();
        return outcome;
    }
    // Only the main copy loads shared options, and only when both the global and the instance
    // setting allow it. A failed load is printed, and the start goes on.
    if (copy == 0 && settings.sync_options && instance.sync_settings) {
        if (auto copied = load_shared_options(host.root, instance); !copied) sync_line("before start", copied.error());
    }

    ProcessSpec spec;
    spec.argv.reserve(command->args.size() + 1);
    spec.argv.push_back(command->java.string());
    for (std::string& arg : command->args) spec.argv.push_back(std::move(arg));
    spec.dir = command->dir;
    spec.remove_env = kGameEnvRemoved;
    spec.new_session = true;  // the game runs on when the launcher's terminal goes
    auto child = host.processes->start(spec);
    if (!child) {
        outcome.failure = Error(child.error()).context("failed to start java").text();
        return outcome;
    }

    // Each copy is reported under its own key from running_key.
    host.shell->report_running(running_key(instance.id, copy), true);

    (void)update_instance(host.root, instance.id, [](Instance& fresh) -> Status {
        // The result of update_instance is ignored, so a failed write of last_played does not stop
        // the game.
        fresh.last_played = unix_now();
        return {};
    });
    // The record lock is released only once the process runs and last_played is written.
    record.reset();

    std::shared_ptr<LogBuffer> buffer = host.logs->get(instance.id);
    // Only the main copy clears the instance's log buffer. Extra copies add their prefixed lines
    // to the same buffer.
    if (copy == 0) buffer->clear();
    auto pumps = start_output_pumps(host, instance.id, copy, *child, std::move(buffer));

    if (copy == 0) host.events->emit("game-started", EventPayload(instance.id));
    outcome.kind = RunOutcome::Kind::started;
    outcome.child = std::move(*child);
    outcome.pumps = std::move(pumps);
    return outcome;
}

void handle_game_exit(const GameHost& host, const std::string& id, std::optional<std::int32_t> code, bool stopped,
                      bool minimised) {
    // The instance is loaded again here so the current sync_settings decides. A removed instance
    // fails to load, and nothing is saved for it.
    if (host.shell->settings_copy().sync_options) {
        if (auto instance = load_instance(host.root, id); instance && instance->sync_settings) {
            if (auto saved = save_shared_options(host.root, *instance); !saved) sync_line("after exit", saved.error());
        }
    }
    // The run state path is built from the id, so it is removed only for a valid id.
    if (is_valid_instance_id(id)) {
        std::error_code ignored;
        fs::remove(run_state_path(host.root, id), ignored);
    }
    host.running->remove(id);
    host.shell->report_running(id, false);
    if (minimised) host.shell->restore_main();
    // A missing code is not 0, so an end without a code and without a stop counts as unexpected.
    const bool expected = stopped || code == 0;
    if (expected) host.shell->close_console(id);
    emit_game_exited(*host.events, id, code);
    if (expected) return;
    // The crash kind is read from the buffered lines. That is why the watchers wait for the pumps
    // before calling this.
    if (auto crash = classify_crash(host.logs->get(id)->lines(), code)) {
        EventPayload detail = EventPayload::object();
        detail["kind"] = crash->kind;
        detail["subject"] = crash->subject ? EventPayload(*crash->subject) : EventPayload(nullptr);
        host.events->emit("game-crashed", EventPayload::array({id, detail}));
    }
}

void watch_main_copy(const GameHost& host, ChildProcess child, std::shared_ptr<PumpSet> pumps, const std::string& id,
                     StopSignal stop, std::uint64_t started, std::uint32_t pid, bool minimised) {
    using Clock = std::chrono::steady_clock;
    // Play time is measured on the steady clock from here, and credited holds the seconds already
    // added.
    const Clock::time_point start = Clock::now();
    std::uint64_t credited = 0;
    bool stopped = false;
    std::optional<std::int32_t> code;
    auto elapsed = [&] {
        const auto secs = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
        return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
    };
    Clock::time_point next_tick = start;
    for (;;) {
        Clock::time_point now = Clock::now();
        if (now >= next_tick) {
            const std::uint64_t secs = elapsed();
            // Only the growth since the last credit is added: at 65 s with 60 credited, 5 s are
            // added.
            if (secs > credited) (void)add_playtime(host.root, id, secs - credited);
            credited = std::max(credited, secs);
            // A pid of 0 means no pid is known, and no run state is written.
            if (pid != 0) (void)write_run_state(host.root, id, RunState{pid, started, unix_now()});
            now = Clock::now();
            next_tick = now + host.timing.watcher_tick;  // a late tick is not made up
        }
        // ceil keeps a remainder below one millisecond from becoming a zero timeout. The wait also
        // returns early when a stop is requested.
        auto waited = child.wait(std::chrono::ceil<std::chrono::milliseconds>(next_tick - now), stop.token());
        // A failed wait or a returned status ends the loop. An empty result means the tick time
        // came or a stop was requested.
        if (!waited || *waited) {
            code = exit_code_of(waited);  // a failed wait counts as an end without a code
            break;
        }
        if (stop.stop_requested()) {
            // A stopped game is killed and reaped. It ends with no code and counts as expected.
            stopped = true;
            (void)child.kill();
            (void)child.wait();
            break;
        }
    }
    const std::uint64_t secs = elapsed();
    // The seconds since the last tick are credited once more after the loop.
    if (secs > credited) (void)add_playtime(host.root, id, secs - credited);
    // The last lines a crashing game printed decide its crash kind.
    if (pumps) pumps->wait_finished(drain_limit(host.timing));
    handle_game_exit(host, id, code, stopped, minimised);
}

void watch_extra_copy(const GameHost& host, ChildProcess child, std::shared_ptr<PumpSet> pumps,
                      const std::string& id, unsigned copy, StopSignal stop) {
    // The wait has no time limit. An empty result means a stop was requested, so the copy is
    // killed and reaped.
    auto waited = child.wait(std::nullopt, stop.token());
    if (waited && !*waited) {
        (void)child.kill();
        (void)child.wait();
    }
    // Extra copies get no play time, no run state and no crash check, only cleanup and the
    // "extra-exited" event.
    if (pumps) pumps->wait_finished(drain_limit(host.timing));
    // The natives go before the slot is free: a new copy in the same slot
    // must not lose the folder it has just filled.
    remove_folder(natives_dir(host.root, id, copy));
    const std::string key = running_key(id, copy);
    host.running->remove(key);
    host.shell->report_running(key, false);
    host.events->emit("extra-exited", EventPayload(id));
}

namespace {

Result<std::optional<std::string>> launch_extra_copy(const GameHost& host, const std::string& id) {
    // Extra windows need the multi_start setting. A join request is never used for them.
    if (!host.shell->settings_copy().multi_start) return fail("Several windows are switched off (Options)");
    QM_TRY(Instance instance, load_instance(host.root, id));
    RunningTable::ExtraChoice choice = host.running->take_extra_slot(id);
    if (!choice.slot) {
        if (choice.refusal == RunningTable::ExtraRefusal::no_main_copy) return fail("Start the modpack first");
        // The count includes the main window, hence kMaxExtraCopies + 1.
        return fail("At most " + std::to_string(kMaxExtraCopies + 1) + " windows per modpack");
    }
    const unsigned n = choice.slot->copy;
    StopSignal stop = choice.slot->stop;
    RunOutcome outcome = run_game_copy(host, instance, {}, stop, n);
    if (outcome.kind == RunOutcome::Kind::started) {
        // The watcher thread takes ownership of the child and its pumps.
        std::thread(watch_extra_copy, host, std::move(outcome.child), std::move(outcome.pumps), id, n, stop).detach();
        host.events->emit("extra-started", EventPayload(id));
        return std::optional<std::string>{};
    }
    // The preparation has ended here; its natives go before the slot is free.
    remove_folder(natives_dir(host.root, id, n));
    host.running->remove(running_key(id, n));
    host.events->emit("extra-exited", EventPayload(id));
    // A stopped preparation returns success with no notice.
    if (outcome.kind == RunOutcome::Kind::failed) return fail(outcome.failure);
    return std::optional<std::string>{};
}

}  // namespace

Result<std::optional<std::string>> launch_game(const GameHost& host, const std::string& id,
                                               const std::optional<JoinRequest>& join, bool extra) {
    if (extra) return launch_extra_copy(host, id);

    QM_TRY(Instance instance, load_instance(host.root, id));
    std::optional<std::string> notice;
    std::vector<std::string> join_args;
    if (join) {
        bool possible = true;
        if (join->kind == "world") {
            // A world join also needs a safe folder name whose folder holds "level.dat".
            possible = is_safe_file_name(join->target) &&
                       has_level_dat(instance_game_dir(host.root, id) / "saves" / join->target);
        }
        auto args = quick_play_args(instance.mc_version, join->kind, join->target);
        // An impossible join does not stop the launch: the game starts without it, and the notice
        // is returned.
        if (possible && args) join_args = std::move(*args);
        else notice = kJoinUnsupported;
    }

    std::optional<StopSignal> stop = host.running->try_insert(id);
    // try_insert refuses an instance that already has an entry.
    if (!stop) return fail("This instance is already starting or running");
    RunOutcome outcome = run_game_copy(host, instance, std::move(join_args), *stop, 0);
    if (outcome.kind != RunOutcome::Kind::started) {
        // Both halves of the preparation have ended: the entry can go.
        host.running->remove(id);
        // The event is sent even when nothing started, with no code.
        emit_game_exited(*host.events, id, std::nullopt);
        if (outcome.kind == RunOutcome::Kind::failed) return fail(outcome.failure);
        return std::optional<std::string>{};
    }

    const Settings now = host.shell->settings_copy();
    std::string after = now.after_start;
    if (now.console_window) {
        host.shell->open_console(id, instance.name);
        // With a console window open, "close" becomes "minimize", so the launcher stays.
        if (after == "close") after = "minimize";
    }
    if (after == "close") {
        // The launcher exits after exit_delay from a detached thread that holds its own copy of
        // host.
        std::thread([host] {
            std::this_thread::sleep_for(host.timing.exit_delay);
            host.shell->exit_app();
        }).detach();
    } else if (after == "minimize") {
        host.shell->minimize_main();
    }
    const bool minimised = after == "minimize";
    const pid_t pid_value = outcome.child.pid();
    // A pid that is not positive becomes 0, which turns off run state writes here and in the
    // watcher.
    const std::uint32_t pid = pid_value > 0 ? static_cast<std::uint32_t>(pid_value) : 0;
    const std::uint64_t started = unix_now();
    // The first run state has the start time in both time fields.
    if (pid != 0) (void)write_run_state(host.root, id, RunState{pid, started, started});
    std::thread(watch_main_copy, host, std::move(outcome.child), std::move(outcome.pumps), id, *stop, started, pid,
                minimised)
        .detach();
    // The notice about an unsupported join is returned even when the game has started.
    return notice;
}

}  // namespace quillomere
