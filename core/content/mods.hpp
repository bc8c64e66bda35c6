// The mods folder of an instance: the mod file-name rule and the listing of
// the mod files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// "<root>/instances/<id>/minecraft/mods"; the id is not checked.
fs::path mods_dir(const fs::path& root, std::string_view id);

// A safe file name whose base (one trailing ".disabled" removed) has the
// extension "jar" in any ASCII case.
bool is_valid_mod_file_name(std::string_view name);

// One mod file of the mods folder.
struct ModInfo {
    std::string file;  // the name on disk, ".disabled" included
    bool enabled = true;
    std::uint64_t size = 0;
    std::optional<std::string> title;
    std::optional<std::string> project_id;
    std::optional<std::string> icon;
    bool manual = false;
    std::optional<std::string> group;
};

// The mod files (regular files only, links not followed), sorted by the
// lower-cased base name, stable. A missing folder gives an empty list; an id
// that breaks the id rule fails with "bad instance id"; a listing that
// breaks off fails with the system's error.
Result<std::vector<ModInfo>> scan_mods(const fs::path& root, std::string_view id);

}  // namespace quillomere
