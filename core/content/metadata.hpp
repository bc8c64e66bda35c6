// What the launcher knows about an instance's content files ("mods.json"),
// the switched-off form of a file name, and the one lock that orders every
// change of an instance's three metadata files ("mods.json", "groups.json",
// "missing.json").
//
// "mods.json" maps a file's base name (its name without one trailing
// ".disabled") to an `Entry`, whatever the file's kind, folder or world, so
// switching a file on or off never touches it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fsutil.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// The suffix of a switched-off file (exact bytes, case-sensitive).
inline constexpr std::string_view kDisabledSuffix = ".disabled";

// The name without one trailing ".disabled".
std::string_view content_base_name(std::string_view name);
inline bool is_disabled_name(std::string_view name) { return name.ends_with(kDisabledSuffix); }

// The metadata of one content file.
struct Entry {
    std::string project_id;  // Modrinth project id, or "cf:<decimal id>"
    std::string title;
    std::optional<std::string> icon;
    bool manual = false;  // the player picked it in an install command

    bool operator==(const Entry&) const = default;
};

// Base name to entry, in byte order of the names (the file's key order).
using ModEntries = std::map<std::string, Entry, std::less<>>;

// "<root>/instances/<id>/mods.json"; the id is not checked.
fs::path mods_json_path(const fs::path& root, std::string_view id);

// Reads the text of "mods.json": an object of entries, "icon" and "manual"
// optional, other keys of an entry ignored, a repeated file name keeping the
// later entry. Anything else fails.
Result<ModEntries> parse_mod_entries(std::string_view text);
// The compact text: keys in byte order, each entry's keys in the order
// project_id, title, icon, manual; an empty map is "{}".
std::string serialize_mod_entries(const ModEntries& entries);

// The whole map, or an empty one when the file is missing, unreadable or
// malformed; never fails.
ModEntries load_mod_entries(const fs::path& root, std::string_view id);
// The whole map as stored: an empty one when there is no file, nothing when
// it cannot be read or is malformed (for a caller to whom an unreadable map
// proves nothing).
std::optional<ModEntries> read_mod_entries(const fs::path& root, std::string_view id);
// Writes the whole map through "mods.json.tmp" and a rename; the error of the
// failed file operation alone.
Status save_mod_entries(const fs::path& root, std::string_view id, const ModEntries& entries);

// The lock of one instance's metadata files. Every change of "mods.json",
// "groups.json" or "missing.json" (and every rename or removal of a content
// file whose metadata follows it) runs under it, loading the file afresh
// after taking it, so two commands on one instance never lose each other's
// change, in one process or in two launcher processes on the same data root
// (the lock file "mods.json.lock" in the instance folder). Recursive: an
// operation that holds it may call the others, which take it as well.
// Network work is never done while holding it. It is taken only while the
// instance's record is there (instance_metadata_lock makes no lock file in a
// folder without one), and removing an instance holds it while the folder
// goes, so the instance stays while the guard lives: a change that puts files
// or folders into an instance under it never makes a removed instance's
// folder again. Fails with "bad instance id", "instance not found: <id>" (no
// record, or no folder), "cannot lock mods.json: <cause>" (something else at
// the lock file's name) or "mods.json is locked by another process".
Result<RecordLock::Guard> lock_metadata(const fs::path& root, std::string_view id);
// The same for a change that has nothing to do in an instance without a
// record (nothing stored there, nothing to take out): nothing when the
// record is not there as it begins, and the caller succeeds without
// writing; an instance removed while it waits for the lock fails
// "instance not found: <id>" as with lock_metadata.
Result<std::optional<RecordLock::Guard>> lock_metadata_if_stored(const fs::path& root, std::string_view id);

// Load, change and save "mods.json" under the lock. `change` returns whether
// it changed the map; nothing is written otherwise.
Status update_mod_entries(const fs::path& root, std::string_view id,
                          const std::function<bool(ModEntries&)>& change);

}  // namespace quillomere
