// The "recently played" cards of the home view: worlds and servers across all
// instances, newest first, rebuilt from the instance folders on every call.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct RecentEntry {
    std::string kind;  // "world" or "server"
    std::string instance_id;
    std::string instance_name;
    std::string mc_version;
    Loader loader = Loader::vanilla;
    std::optional<std::string> icon;  // the instance's icon file name
    std::string target;               // world folder name or server address
    std::uint64_t when = 0;           // Unix seconds of the last play
    std::optional<std::string> picture;  // PNG data URL

    // The world's folder as found on disk, for reading its icon later.
    fs::path world_dir;

    bool operator==(const RecentEntry&) const = default;
};

nlohmann::ordered_json recent_entry_json(const RecentEntry& entry);

inline constexpr std::size_t kRecentMaxEntries = 12;
inline constexpr std::size_t kRecentWorldsExamined = 200;
inline constexpr std::uint64_t kWorldIconMaxBytes = 204800;

// Modification time in whole Unix seconds (links followed); 0 when it cannot
// be read or lies before 1970.
std::uint64_t file_mtime_secs(const fs::path& path);

// Called with the path of every picture file about to be read (a world's
// icon or a "servers.dat"); lets tests see which pictures are looked at.
using PictureReadObserver = std::function<void(const fs::path&)>;

// The entries of one instance in collection order (worlds, played servers,
// the options file's last server), without pictures.
std::vector<RecentEntry> recent_entries_of(const fs::path& root, const Instance& instance);

// The world's icon as a data URL: a regular file of at most 200 KiB.
std::optional<std::string> world_picture(const fs::path& world_dir);

// The cards of these instances: collected in order, sorted newest first
// (stable), cut to min(limit, 12), and only then given their pictures.
std::vector<RecentEntry> recent_play_entries(const fs::path& root, const std::vector<Instance>& instances,
                                             std::uint64_t limit, const PictureReadObserver& observer = {});

// The command's work: load_instances, then recent_play_entries.
Result<std::vector<RecentEntry>> recent_play(const fs::path& root, std::uint64_t limit);

}  // namespace quillomere
