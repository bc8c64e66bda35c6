// What a catalogue modpack contains, listed before it is installed: one
// version's archive is fetched into the cache, its file list read and the
// archive deleted again; the catalogue names the projects behind the files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "packs/pack_install.hpp"

namespace quillomere {

struct PackEntry {
    std::string title;
    std::optional<std::string> icon;
    std::string kind;  // "mod", "resourcepack", "shader" or "other"
    std::string file;  // the path in a Modrinth pack; empty for CurseForge
    std::optional<std::string> project_id;
    bool operator==(const PackEntry&) const = default;
};

// The last part of the path without a trailing ".jar" or ".zip" (lower case only).
std::string title_from_path(std::string_view path);
// By the first part of the path: mods, resourcepacks, shaderpacks, else "other".
std::string kind_from_path(std::string_view path);
// Stable: by kind byte-wise, then by the Unicode lower-cased title.
void sort_pack_entries(std::vector<PackEntry>& entries);
// A compact JSON array of entries with the keys title, icon, kind, file, project_id.
std::string serialize_pack_entries(const std::vector<PackEntry>& entries);

// modpack_contents: `source` "modrinth" (the first release version, else the
// first) or "curseforge" (the newest release file, else the newest file).
// The list archive is held under an in-process lock from its download to
// its deletion, so a second listing of the same version waits instead of
// deleting it underneath the first.
Result<std::vector<PackEntry>> modpack_contents(const PackEnv& env, std::string_view source,
                                                std::string_view project);

}  // namespace quillomere
