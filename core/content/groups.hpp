// Content groups: "groups.json" maps a file's base name to the name of the
// group the player put it in. A group exists only while some file carries
// its name. The settings that show groups only steer the front end.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Transparent, so a base name can be looked up without a copy.
using GroupMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kMaxGroupNameChars = 40;
// More names than the front end ever sends at once.
inline constexpr std::size_t kMaxGroupFiles = 5000;

// "<root>/instances/<id>/groups.json"; the id is not checked.
fs::path groups_json_path(const fs::path& root, std::string_view id);

// An object of strings; a repeated name keeps the later value; anything
// else fails.
Result<GroupMap> parse_groups(std::string_view text);
// The compact text, names in byte order.
std::string serialize_groups(const GroupMap& groups);

// The map, or an empty one when the file is missing, unreadable or malformed.
GroupMap load_groups(const fs::path& root, std::string_view id);
// Writes the map through "groups.json.tmp" and a rename, or deletes the file
// when the map is empty (a failed deletion is ignored).
Status save_groups(const fs::path& root, std::string_view id, const GroupMap& groups);

// Takes a file (by its base name) out of its group, under the metadata lock;
// writes only when it was in one.
Status forget_group_entry(const fs::path& root, std::string_view id, std::string_view file);

// Unicode white space trimmed at both ends, then 1 to 40 characters and no
// control character; else "invalid group name (1 to 40 characters)".
Result<std::string> validate_group_name(std::string_view name);

// set_content_group: puts the files (by base name) into the group, or takes
// them out of any group with none. Checks the id ("bad instance id"), the
// count and each name ("bad file reference") and the group before anything
// is written; the named files need not exist.
Status set_content_group(const fs::path& root, std::string_view id, const std::vector<std::string>& files,
                         const std::optional<std::string>& group);

}  // namespace quillomere
