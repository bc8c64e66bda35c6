// The four kinds of content of an instance and their folders under the game
// folder: "mod" ("mods"), "resourcepack" ("resourcepacks"), "shader"
// ("shaderpacks") and "datapack" ("saves/<world>/datapacks", one per world,
// a world being a folder of "saves" with a regular "level.dat"). The content
// list, switching content on and off, and removing it.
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
#include "content/listing.hpp"
#include "content/metadata.hpp"
#include "content/missing.hpp"
#include "content/mods.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// The most worlds whose data packs one content list reads.
inline constexpr std::size_t kMaxListedWorlds = 100;

// The folder of a kind other than "mod" (neither tested nor created):
// "bad instance id", "unknown content type", "a data pack needs a world"
// (no world, or not a safe name), "world not found" (no regular "level.dat").
Result<fs::path> content_dir(const fs::path& root, std::string_view id, std::string_view kind,
                             const std::optional<std::string>& world);

// The mod rule with the extension "zip".
bool is_valid_content_file_name(std::string_view name);

// Appends the rows of one pack folder (regular files passing the content
// rule, links not followed). A folder that cannot be listed adds nothing; a
// listing that breaks off keeps the rows found so far. Never fails.
void scan_content_folder(const fs::path& folder, std::string_view kind, const std::optional<std::string>& world,
                         const ModEntries& entries, const GroupMap& groups, std::vector<ContentItem>& rows);

// The path of an existing pack file (regular, links followed): "bad file
// reference" (checked first), a failure of content_dir, or "file not found".
Result<fs::path> resolve_content_file(const fs::path& root, std::string_view id, std::string_view kind,
                                      const std::optional<std::string>& world, std::string_view file);

// list_content: the mods (as scan_mods sorts them), then the packs of the
// other three kinds sorted together (data packs of at most 100 worlds), then
// the files still to fetch by hand, in the order of "missing.json".
Result<std::vector<ContentItem>> list_content(const fs::path& root, std::string_view id);
std::string content_list_compact(const std::vector<ContentItem>& rows);

// toggle_content and remove_content; the kind "mod" takes the mod rules.
Status toggle_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world, bool enabled);
Status remove_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world);

}  // namespace quillomere
