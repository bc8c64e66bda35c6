// "running.json" in an instance folder: the process id and times of a main
// copy that runs on by itself, so that the next start of the launcher finds
// the game again. Written after the game started, refreshed with every
// play-time credit, deleted when the game ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct RunState {
    std::uint32_t pid = 0;
    std::uint64_t started = 0;     // Unix seconds just after the game started
    std::uint64_t last_saved = 0;  // Unix seconds up to which play time is credited
    bool operator==(const RunState&) const = default;
};

inline constexpr const char* kRunStateFile = "running.json";

// "<root>/instances/<id>/running.json"; the id is not checked.
fs::path run_state_path(const fs::path& root, std::string_view id);

// The compact text {"pid":..,"started":..,"last_saved":..}.
std::string serialize_run_state(const RunState& state);

// The object form (the three keys in any order, others ignored, none missing
// or repeated) or the array form [pid, started, last_saved]; nothing for any
// other text.
std::optional<RunState> parse_run_state(std::string_view text);

// The instance's run state; nothing when the id breaks the instance-id rule,
// the file cannot be read or its content is refused.
std::optional<RunState> read_run_state(const fs::path& root, std::string_view id);

// Writes the file through a temporary file and a rename. "bad instance id"
// for an invalid id (nothing written); otherwise the file system's error.
Status write_run_state(const fs::path& root, std::string_view id, const RunState& state);

}  // namespace quillomere
