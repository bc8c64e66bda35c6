// The worlds the game has saved in an instance: the sub-folders of
// "minecraft/saves" that hold a "level.dat", with their size and time.
// Nothing is cached; every call reads the folders afresh and writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct WorldInfo {
    std::string instance_id;
    std::string folder;          // name under "saves", invalid UTF-8 replaced
    std::uint64_t modified = 0;  // "level.dat" time in Unix seconds, 0 when unknown
    std::uint64_t size = 0;      // bytes, as folder_size counts them

    bool operator==(const WorldInfo&) const = default;
};

// The scan is bounded so a huge or looping "saves" folder cannot stall the
// worlds tab: at most this many entries of "saves" are examined, at most
// kWorldEntryBudget entries are counted per world, and folders from
// kWorldMaxDepth levels below the world folder on are not listed.
inline constexpr std::size_t kSavesEntryLimit = 500;
inline constexpr std::uint64_t kWorldEntryBudget = 50000;
inline constexpr unsigned kWorldMaxDepth = 9;

nlohmann::ordered_json world_json(const WorldInfo& world);
// The compact JSON array of a list.
std::string worlds_compact(const std::vector<WorldInfo>& worlds);

// True when folder/"level.dat" is a regular file (links followed).
bool has_level_dat(const fs::path& folder);

// Bytes under `folder` from file metadata: folders recurse with depth + 1,
// symbolic links add nothing and are never followed, other entries add their
// size. Each examined entry takes one from `budget` (shared by all levels);
// at 0 the sum so far is returned. At depth kWorldMaxDepth or more, 0.
std::uint64_t folder_size(const fs::path& folder, unsigned depth, std::uint64_t& budget);

// The worlds of one instance, newest "level.dat" first (stable). A missing
// or unreadable "saves" gives an empty list; "bad instance id" for a bad id.
Result<std::vector<WorldInfo>> scan_worlds(const fs::path& root, std::string_view id);

// list_worlds: one instance's worlds, or with no id those of every instance,
// newest first (stable over the instance order).
Result<std::vector<WorldInfo>> list_worlds(const fs::path& root, const std::optional<std::string>& id);

}  // namespace quillomere
