// The mods folder of an instance: the mod file-name rule, the listing of the
// mod files with their metadata and group, switching a mod on and off, and
// removing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "content/groups.hpp"
#include "content/metadata.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// "<root>/instances/<id>/minecraft/mods"; the id is not checked.
fs::path mods_dir(const fs::path& root, std::string_view id);

// A safe file name whose base (one trailing ".disabled" removed) is not
// empty, not "..", and has an extension (after a last "." that is not its
// first character) of exactly three letters equal to `ext` in any ASCII case.
bool has_content_extension(std::string_view name, std::string_view ext);
// The rule for mod files: the extension "jar".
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

// The object of a list_mods row, keys in their fixed order.
nlohmann::ordered_json mod_info_json(const ModInfo& mod);

// The mod files (regular files only, links not followed) with their
// "mods.json" entry and group, sorted by content_sort_key (listing.hpp). A missing folder
// gives an empty list; an id that breaks the id rule fails with "bad
// instance id"; a listing that breaks off fails with the system's error.
Result<std::vector<ModInfo>> scan_mods(const fs::path& root, std::string_view id);

// The path of an existing mod file (a regular file, links followed): "bad
// mod reference" for a bad id or name, "mod file not found" otherwise.
Result<fs::path> resolve_mod_file(const fs::path& root, std::string_view id, std::string_view file);

// rename(2) that never replaces an existing target: fails with
// "<target name> already exists" instead.
inline constexpr const char* kAlreadyExists = "already exists";
Status rename_no_replace(const fs::path& from, const fs::path& to);

// Renames a content file to its switched-on name (its base name) or its
// switched-off name (base name + ".disabled") in the same folder. Nothing
// happens when it already has that form. An existing file of the target name
// is never replaced: the switch fails with "<target> already exists".
Status switch_content_file(const fs::path& path, bool enabled);

// Deletes a content file, then forgets its "mods.json" entry (written only
// when there was one) and its group, under the metadata lock.
Status remove_content_file(const fs::path& root, std::string_view id, const fs::path& path);

// toggle_mod and remove_mod.
Status toggle_mod_file(const fs::path& root, std::string_view id, std::string_view file, bool enabled);
Status remove_mod_file(const fs::path& root, std::string_view id, std::string_view file);

}  // namespace quillomere
