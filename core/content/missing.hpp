// Files of a CurseForge modpack that the player must fetch by hand
// ("missing.json" in the instance folder). Each load drops the entries whose
// file has meanwhile arrived in its folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct ManualFile {
    std::string name;             // the file's name in its folder
    std::uint32_t project_id = 0;  // the CurseForge project
    std::string folder;           // "mods", "resourcepacks", "shaderpacks" or "datapacks"

    bool operator==(const ManualFile&) const = default;
};

// "<root>/instances/<id>/missing.json"; the id is not checked.
fs::path missing_files_path(const fs::path& root, std::string_view id);

struct JsonValue;
Status read_json(const JsonValue& v, ManualFile& out);
nlohmann::ordered_json manual_file_json(const ManualFile& file);
// An array of objects holding all three keys; anything else fails.
Result<std::vector<ManualFile>> parse_missing_files(std::string_view text);
std::string serialize_missing_files(const std::vector<ManualFile>& files);

// Writes the list through "missing.json.tmp" and a rename, or deletes the
// file for an empty list. Failures are ignored: the list is a reminder, and
// losing a change of it loses no content.
void save_missing_files(const fs::path& root, std::string_view id, const std::vector<ManualFile>& files);

// The entries whose file is still missing (neither "<folder>/<name>" nor
// "<folder>/<name>.disabled" exists in the game folder; an entry whose name
// is not a safe file name stays unchecked). Saves the shorter list when it
// dropped any, under the metadata lock (when that cannot be had, the list is
// only read). An unreadable file gives an empty list and stays as it is.
// The caller checks the id.
std::vector<ManualFile> load_missing_files(const fs::path& root, std::string_view id);

// dismiss_missing: removes every entry of exactly that name and saves the
// list (also when nothing was removed). "bad instance id" for a bad id.
Status dismiss_missing(const fs::path& root, std::string_view id, std::string_view name);

}  // namespace quillomere
