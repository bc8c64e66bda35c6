// The rows of the content list and the folder scan that every listing of
// content files shares: mods, resource packs, shader packs and data packs.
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

// One row of the content list.
struct ContentItem {
    std::string kind;  // "mod", "resourcepack", "shader" or "datapack"
    std::string file;  // the name on disk, ".disabled" included
    std::optional<std::string> world;
    bool enabled = true;
    std::uint64_t size = 0;
    std::optional<std::string> title;
    std::optional<std::string> project_id;
    std::optional<std::string> icon;
    bool manual = false;
    std::optional<std::string> group;
    bool missing = false;
    std::optional<std::uint32_t> cf_id;
};

nlohmann::ordered_json content_item_json(const ContentItem& item);

// The sort key of every content list: the base name lower-cased with the
// full Unicode mapping, compared as UTF-8 bytes.
std::string content_sort_key(std::string_view file);

// Sorts rows[from..] by content_sort_key, stable (equal keys keep their
// order). The rows are swapped in place, never copied.
void sort_content_rows(std::vector<ContentItem>& rows, std::size_t from);

// Appends a row for every regular file (links not followed) of `folder`
// whose name (invalid UTF-8 replaced) passes `rule`, with its size, its
// "mods.json" entry and its group. A folder that cannot be opened adds
// nothing; a listing that breaks off returns the system's error and keeps
// the rows found so far.
Status scan_content_rows(const fs::path& folder, bool (*rule)(std::string_view), std::string_view kind,
                         const std::optional<std::string>& world, const ModEntries& entries, const GroupMap& groups,
                         std::vector<ContentItem>& rows);

}  // namespace quillomere
