// Games that outlive the launcher: at start-up every instance's
// "running.json" is read and the recorded process is checked in /proc to
// still be that game. Each live game goes back into the running table and
// the presence and gets a monitor that counts its play time, lets a stop end
// it through the system's `kill` program and handles its end; a recorded
// game that is gone gets its remaining play time estimated and its end
// handled at once.
//
// A process id is only ever signalled when it lies in 1..pid_max and the
// process is checked again, right before, to be the recorded game: an id
// taken over by another program, or a corrupted file, never signals anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "base/tasks.hpp"
#include "launch/game.hpp"
#include "launch/run_state.hpp"
#include "launch/running.hpp"

namespace quillomere {

namespace fs = std::filesystem;

inline constexpr const char* kProcRoot = "/proc";

// One recorded game found at start-up.
struct ScanEntry {
    std::string id;
    RunState state;
    bool alive = false;  // the recorded process is still that game
    bool operator==(const ScanEntry&) const = default;
};

// Whether `pid` lies in 1..pid_max, pid_max read from
// "<proc>/sys/kernel/pid_max" (the kernel's largest possible value when it
// cannot be read).
bool pid_in_range(std::uint32_t pid, const fs::path& proc = kProcRoot);

// True when the process `pid` is still the recorded game: its id is in
// range, its command line holds the game folder, and it started within 120
// seconds of `started` (Unix seconds; start ticks counted at 100 a second
// from the boot time). Every failure to read or understand /proc gives false.
bool is_same_game_process(std::uint32_t pid, const fs::path& game_dir, std::uint64_t started,
                          const fs::path& proc = kProcRoot);

// Every instance with a readable run state, in the order of the instance
// list (newest first), each with whether its game still runs. Only the
// instances that have a run state are read, so an instance folder without
// one costs a failed open.
std::vector<ScanEntry> scan_running_games(const fs::path& root, const fs::path& proc = kProcRoot);

// When a recorded game that is gone is taken to have ended: the time its
// "options.txt" was last changed, kept between `last_saved` and now (and
// `last_saved` when the clock stands before it).
std::uint64_t estimate_end_time(const fs::path& root, const std::string& id, const RunState& state);

// Runs `kill -TERM <pid>` (or -KILL) with every stream on the null device
// and waits for it; failures are ignored. Nothing is run for a pid outside
// 1..pid_max.
void run_kill(Processes& processes, std::uint32_t pid, bool hard);

// Watches one recorded game until it ends (blocking; run on a thread of its
// own): credits play time, refreshes "running.json", sends TERM on each stop
// and KILL from `monitor_kill_after` on, gives up at `monitor_give_up_after`,
// then runs the end handling with no exit code.
void monitor_reattached_game(const GameHost& host, const ScanEntry& entry, StopSignal stop);

// The start-up hook: enters each live game in the running table and the
// presence, and starts a monitor for every entry, dead ones included.
void reattach_running_games(const GameHost& host, const std::vector<ScanEntry>& entries);

// The running table's keys whose instance has a readable run state: the
// instances whose main copy has started its process.
std::vector<std::string> instances_with_running_game(const fs::path& root, const RunningTable& running);

}  // namespace quillomere
