/*
 * Finds games recorded in instances' run states and watches them until they end.
 * scan_running_games reads the instance folders, keeps those with both a run state and a listed
 * record, and checks each recorded pid against /proc. That check reads the process's command line
 * and start ticks and the system's boot time. reattach_running_games registers each live game and
 * starts a detached monitor thread for every entry. Each monitor credits play time through
 * add_playtime, rewrites "running.json" with the time credited so far, answers stops with kill,
 * and finally calls handle_game_exit.
 */
#include "launch/reattach.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <thread>

#include "base/fsutil.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace {

// The kernel's largest possible pid_max (PID_MAX_LIMIT on 64-bit systems).
constexpr std::uint64_t kPidMaxLimit = 4'194'304;
// Start ticks per second of /proc/<pid>/stat, as the kernel reports them to
// user space on every common system.
constexpr std::uint64_t kTicksPerSecond = 100;
// How far the process's start may lie from the recorded start.
constexpr std::uint64_t kStartWindowSecs = 120;

// An unsigned decimal number, an optional leading "+" allowed.
std::optional<std::uint64_t> decimal(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    // A bare "+" or an empty text is rejected.
    if (s.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Rejects before n * 10 + digit could wrap past UINT64_MAX, so a 20-digit value above it
        // gives nothing.
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The number after "btime " in the system stat text; without such a line, nothing.
std::optional<std::uint64_t> boot_time(std::string_view stat) {
    while (!stat.empty()) {
        const std::size_t nl = stat.find('\n');
        const std::string_view line = stat.substr(0, nl);
        if (line.starts_with("btime ")) return decimal(trim_ascii_space(line.substr(6)));
        if (nl == std::string_view::npos) break;
        stat.remove_prefix(nl + 1);
    }
    return std::nullopt;
}

fs::path proc_file(const fs::path& proc, std::uint32_t pid, const char* name) {
    return proc / std::to_string(pid) / name;
}

// Gives 0 when `to` is not later, so a clock set back never credits a wrapped huge value.
std::uint64_t whole_seconds_between(std::uint64_t from, std::uint64_t to) { return to > from ? to - from : 0; }

void credit(const GameHost& host, const std::string& id, std::uint64_t seconds) {
    (void)add_playtime(host.root, id, seconds);  // a failed credit is not worth stopping for
}

}  // namespace

bool pid_in_range(std::uint32_t pid, const fs::path& proc) {
    if (pid == 0) return false;
    std::uint64_t max = kPidMaxLimit;
    // A zero, unparsable or missing value leaves the kernel limit; a larger one is capped to it.
    if (auto text = read_file_capped(proc / "sys/kernel/pid_max", 64)) {
        if (auto n = decimal(trim_ascii_space(*text)); n && *n > 0) max = std::min(*n, kPidMaxLimit);
    }
    return pid <= max;
}

bool is_same_game_process(std::uint32_t pid, const fs::path& game_dir, std::uint64_t started, const fs::path& proc) {
    const std::string dir = game_dir.string();
    // A folder path that is not valid UTF-8 could not survive the lossy conversion of the command
    // line, so it never matches.
    if (!is_valid_utf8(dir) || !pid_in_range(pid, proc)) return false;

    auto cmdline = read_file(proc_file(proc, pid, "cmdline"));
    if (!cmdline) return false;
    std::string text = lossy_utf8(*cmdline);
    // Arguments are NUL-separated; as spaces, a folder inside any argument is found by one
    // substring search.
    std::replace(text.begin(), text.end(), '\0', ' ');
    if (text.find(dir) == std::string::npos) return false;

    auto stat = read_file(proc_file(proc, pid, "stat"));
    if (!stat) return false;
    const auto ticks = stat_start_ticks(*stat);
    if (!ticks) return false;
    auto system_stat = read_file(proc / "stat");
    if (!system_stat) return false;
    const auto boot = boot_time(*system_stat);
    if (!boot) return false;

    // Whole seconds since boot; with boot 1000, ticks 12345 and recorded 1100, start is 1123, 23
    // apart, within the window.
    const std::uint64_t start = *boot + *ticks / kTicksPerSecond;
    // Absolute difference computed without unsigned wrap.
    const std::uint64_t apart = start > started ? start - started : started - start;
    return apart <= kStartWindowSecs;
}

std::vector<ScanEntry> scan_running_games(const fs::path& root, const fs::path& proc) {
    // The instance list's order is its records' `created`, newest first, with
    // the folder listing's order among equals; sorting only the instances
    // that have a run state keeps exactly that order.
    struct Found {
        Instance instance;
        RunState state;
    };
    std::vector<Found> found;
    DIR* dir = ::opendir(instances_dir(root).c_str());
    // An unreadable instances folder gives an empty list.
    if (!dir) return {};
    (void)for_each_dir_entry(dir, [&](const dirent& e) -> Status {
        const std::string_view name = e.d_name;
        auto state = read_run_state(root, name);  // checks the id rule first
        if (!state) return {};
        auto instance = read_listed_instance(root, name);
        // A run state whose instance record cannot be read is left out.
        if (instance) found.push_back({std::move(*instance), *state});
        return {};
    });
    ::closedir(dir);
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.instance.created > b.instance.created; });
    std::vector<ScanEntry> out;
    out.reserve(found.size());
    for (Found& f : found) {
        const bool alive = is_same_game_process(f.state.pid, instance_game_dir(root, f.instance.id), f.state.started,
                                                proc);
        out.push_back({std::move(f.instance.id), f.state, alive});
    }
    return out;
}

std::uint64_t estimate_end_time(const fs::path& root, const std::string& id, const RunState& state) {
    std::uint64_t candidate = 0;
    struct stat st {};
    // The candidate stays 0 when the file cannot be read or has no positive time; the clamp then
    // raises it to `last_saved`.
    if (::stat((instance_game_dir(root, id) / "options.txt").c_str(), &st) == 0 && st.st_mtim.tv_sec > 0)
        candidate = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    const std::uint64_t now = instance_clock_now();
    // A clock set back before `last_saved` leaves no range: nothing more is credited.
    if (now < state.last_saved) return state.last_saved;
    // With last_saved 1000 and now 2000, a file time of 1500 gives 1500, and 500 or none gives
    // 1000, crediting nothing.
    return std::clamp(candidate, state.last_saved, now);
}

void run_kill(Processes& processes, std::uint32_t pid, bool hard) {
    if (!pid_in_range(pid)) return;
    ProcessSpec spec;
    spec.argv = {"kill", hard ? "-KILL" : "-TERM", std::to_string(pid)};
    spec.in = spec.out = spec.err = StreamMode::null;
    // A failed start and the exit status are both ignored.
    if (auto child = processes.start(spec)) (void)child->wait();
}

void monitor_reattached_game(const GameHost& host, const ScanEntry& entry, StopSignal stop) {
    const std::string& id = entry.id;
    const RunState& recorded = entry.state;
    // A gone game is credited up to its estimated end and handled as an exit without a stop.
    if (!entry.alive) {
        credit(host, id, whole_seconds_between(recorded.last_saved, estimate_end_time(host.root, id, recorded)));
        handle_game_exit(host, id, std::nullopt, false, false);
        return;
    }

    using Clock = std::chrono::steady_clock;
    const fs::path game_dir = instance_game_dir(host.root, id);
    const std::uint32_t pid = recorded.pid;
    // Re-reads /proc on every call, so a pid reused by another program stops matching.
    auto still_the_game = [&] { return is_same_game_process(pid, game_dir, recorded.started); };
    auto save = [&](std::uint64_t now) {
        (void)write_run_state(host.root, id, RunState{pid, recorded.started, now});
    };

    // The time the game ran while no launcher watched it.
    std::uint64_t credited_until = instance_clock_now();
    credit(host, id, whole_seconds_between(recorded.last_saved, credited_until));
    // Storing the credited time as `last_saved` keeps a later start-up from crediting this span
    // again.
    save(credited_until);

    // A negative setting counts as 0: then every tick with a whole second due saves.
    const auto save_every_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(host.timing.monitor_save_every.count(), 0));
    StopTaker stops(std::move(stop));
    bool stopped = false;
    std::optional<Clock::time_point> stop_at;
    Clock::time_point next_tick = Clock::now();  // the first check at once
    for (;;) {
        const Clock::time_point now = Clock::now();
        const bool stop_taken = now < next_tick ? stops.take_within(next_tick - now) : stops.take();
        if (stop_taken) {
            stopped = true;
            // Only the first stop sets the clock that the KILL and give-up delays count from; each
            // later stop sends TERM again.
            if (!stop_at) stop_at = Clock::now();
            // The process is checked right before every signal.
            if (still_the_game()) run_kill(*host.processes, pid, false);
            continue;
        }
        // Woken early without a stop: keep waiting for the due check.
        if (Clock::now() < next_tick) continue;
        // Advancing from the previous tick rather than from now lets checks that fell behind run
        // back to back.
        next_tick += host.timing.monitor_tick;  // late checks follow at once

        if (!still_the_game()) break;
        if (stop_at) {
            const auto since = Clock::now() - *stop_at;
            if (since >= host.timing.monitor_give_up_after) break;
            // KILL is sent at every check from `monitor_kill_after` on, until the game is gone or
            // the give-up time comes.
            if (since >= host.timing.monitor_kill_after) run_kill(*host.processes, pid, true);
        }
        const std::uint64_t wall = instance_clock_now();
        const std::uint64_t due = whole_seconds_between(credited_until, wall);
        // With a 60000 ms save interval, 59 seconds due waits and 60 credits and saves.
        if (due > 0 && due * 1000 >= save_every_ms) {
            credit(host, id, due);
            credited_until = wall;
            save(wall);
        }
    }
    // Credits the seconds since the last save before the end handling.
    credit(host, id, whole_seconds_between(credited_until, instance_clock_now()));
    handle_game_exit(host, id, std::nullopt, stopped, false);
}

void reattach_running_games(const GameHost& host, const std::vector<ScanEntry>& entries) {
    for (const ScanEntry& entry : entries) {
        // Only live games enter the running table, so a dead entry's monitor never receives a
        // stop; it ends at once anyway.
        StopSignal stop;
        if (entry.alive) {
            host.shell->report_running(entry.id, true);
            host.running->put(entry.id, stop);
        }
        // Detached so the hook returns at once; the thread works on its own copies of host and
        // entry.
        std::thread(monitor_reattached_game, host, entry, stop).detach();
    }
}

std::vector<std::string> instances_with_running_game(const fs::path& root, const RunningTable& running) {
    std::vector<std::string> kept;
    for (std::string& key : running.keys()) {
        // Keys are moved out of the list `keys()` returned; a key without a readable run state is
        // dropped.
        if (read_run_state(root, key)) kept.push_back(std::move(key));
    }
    return kept;
}

}  // namespace quillomere
