/*
 * Builds the content list of an instance and routes switching and removal by kind. list_content
 * loads the mod entries and groups once and scans the mods folder, then sorts those rows. It then
 * appends the resource packs, shader packs and each world's data packs, sorts only that tail, and
 * finally appends a row for each file still to fetch by hand. content_dir maps a kind, and a world
 * for data packs, to its folder. resolve_content_file builds on content_dir, and toggle_content
 * and remove_content use it for every kind except "mod", which goes to the mod functions.
 */
#include "content/content.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "instances/instance.hpp"
#include "instances/worlds.hpp"

namespace quillomere {

namespace {

// The row kind of a file to fetch by hand, from its folder.
std::string missing_kind(std::string_view folder) {
    // Any other folder name, including an empty or unknown one, gives "mod".
    if (folder == "shaderpacks") return "shader";
    if (folder == "resourcepacks") return "resourcepack";
    return "mod";
}

// Strips every trailing ".jar", so "a.jar.jar" gives "a"; other extensions such as ".zip" stay in
// the title.
std::string missing_title(std::string_view name) {
    while (name.ends_with(".jar")) name.remove_suffix(4);
    return std::string(name);
}

}  // namespace

Result<fs::path> content_dir(const fs::path& root, std::string_view id, std::string_view kind,
                             const std::optional<std::string>& world) {
    // The id is checked before it is used to build any path.
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    const fs::path game = instance_game_dir(root, id);
    if (kind == "shader") return game / "shaderpacks";
    if (kind == "resourcepack") return game / "resourcepacks";
    // Every kind but the three pack kinds fails here, "mod" included, because mods are handled by
    // the mod functions.
    if (kind != "datapack") return fail("unknown content type");
    // The world name is joined under "saves", so it must pass the file-name rule; a missing world
    // fails with the same message.
    if (!world || !is_safe_file_name(*world)) return fail("a data pack needs a world");
    const fs::path folder = game / "saves" / *world;
    // Only a folder holding level.dat counts as a world; the "datapacks" folder itself need not
    // exist.
    if (!has_level_dat(folder)) return fail("world not found");
    return folder / "datapacks";
}

// Kept as a plain function so it can be passed as the name filter of scan_content_rows.
bool is_valid_content_file_name(std::string_view name) { return has_content_extension(name, "zip"); }

namespace {

// Used only for members after the first, so each one starts with a comma; an empty optional
// becomes JSON null.
void append_member(std::string& out, std::string_view key, const std::optional<std::string>& v) {
    out += ",\"";
    out += key;
    out += "\":";
    if (v) append_json_string(out, *v);
    else out += "null";
}

void append_member(std::string& out, std::string_view key, bool v) {
    out += ",\"";
    out += key;
    out += v ? "\":true" : "\":false";
}

}  // namespace

// Written directly rather than through a JSON tree: a list of thousands of
// rows is the largest reply the content view asks for, again after every
// change. Its text equals to_compact of content_item_json row by row.
std::string content_list_compact(const std::vector<ContentItem>& rows) {
    std::string out = "[";
    // About 200 bytes a row is an estimate; longer rows only cost extra reallocations.
    out.reserve(rows.size() * 200);
    for (const ContentItem& r : rows) {
        // The buffer holds only "[" until the first row is written, so a size above 1 means a
        // comma is needed.
        if (out.size() > 1) out += ',';
        out += "{\"kind\":";
        append_json_string(out, r.kind);
        out += ",\"file\":";
        append_json_string(out, r.file);
        append_member(out, "world", r.world);
        append_member(out, "enabled", r.enabled);
        out += ",\"size\":";
        out += std::to_string(r.size);
        append_member(out, "title", r.title);
        append_member(out, "project_id", r.project_id);
        append_member(out, "icon", r.icon);
        append_member(out, "manual", r.manual);
        append_member(out, "group", r.group);
        append_member(out, "missing", r.missing);
        out += ",\"cf_id\":";
        // size and cf_id are written as bare numbers, and an absent cf_id becomes null.
        out += r.cf_id ? std::to_string(*r.cf_id) : "null";
        out += '}';
    }
    out += ']';
    return out;
}

// The status of scan_content_rows is dropped, so an unreadable pack folder only makes the list
// shorter.
void scan_content_folder(const fs::path& folder, std::string_view kind, const std::optional<std::string>& world,
                         const ModEntries& entries, const GroupMap& groups, std::vector<ContentItem>& rows) {
    (void)scan_content_rows(folder, is_valid_content_file_name, kind, world, entries, groups, rows);
}

Result<fs::path> resolve_content_file(const fs::path& root, std::string_view id, std::string_view kind,
                                      const std::optional<std::string>& world, std::string_view file) {
    // The name is checked before the folder is resolved, so a bad name fails first, even when the
    // id or kind is also bad.
    if (!is_valid_content_file_name(file)) return fail("bad file reference");
    QM_TRY(fs::path folder, content_dir(root, id, kind, world));
    fs::path path = folder / std::string(file);
    // A directory or other non-regular entry with that name counts as not found.
    if (!is_regular_file_at(path)) return fail("file not found");
    return path;
}

Result<std::vector<ContentItem>> list_content(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    // The maps are read once for every folder.
    const ModEntries entries = load_mod_entries(root, id);
    const GroupMap groups = load_groups(root, id);
    std::vector<ContentItem> rows;
    rows.reserve(512);
    const fs::path game = instance_game_dir(root, id);
    // Unlike the pack folders, a failure to list the mods folder fails the whole list.
    QM_TRY_STATUS(scan_content_rows(game / "mods", is_valid_mod_file_name, "mod", std::nullopt, entries, groups, rows));
    // Only the mod rows are sorted here; the pack rows are sorted separately from index packs,
    // which keeps the mods first.
    sort_content_rows(rows, 0);

    const std::size_t packs = rows.size();
    scan_content_folder(game / "resourcepacks", "resourcepack", std::nullopt, entries, groups, rows);
    scan_content_folder(game / "shaderpacks", "shader", std::nullopt, entries, groups, rows);
    // A missing or unreadable saves folder means there are no data packs, not an error.
    if (DIR* saves = ::opendir((game / "saves").c_str())) {
        std::size_t worlds = 0;
        (void)for_each_dir_entry(saves, [&](const dirent& entry) -> Status {
            // A failure stops for_each_dir_entry, and its status is dropped, so reaching
            // kMaxListedWorlds simply ends the walk.
            if (worlds >= kMaxListedWorlds) return fail("enough worlds");
            // The UTF-8 form is the name shown in the rows, while the path uses the raw d_name
            // bytes.
            std::string name = lossy_utf8(entry.d_name);
            if (!is_safe_file_name(name)) return {};
            const fs::path world = game / "saves" / entry.d_name;
            // Folders without level.dat do not count toward the limit.
            if (!has_level_dat(world)) return {};
            ++worlds;
            scan_content_folder(world / "datapacks", "datapack", name, entries, groups, rows);
            return {};
        });
        ::closedir(saves);
    }
    // Sorts every resource, shader and data pack row together from index packs, leaving the mod
    // rows untouched.
    sort_content_rows(rows, packs);

    // Missing files are appended after sorting, so they keep the order in which load_missing_files
    // returns them.
    for (ManualFile& f : load_missing_files(root, id)) {
        ContentItem row;
        row.kind = missing_kind(f.folder);
        row.title = missing_title(f.name);
        row.file = std::move(f.name);
        // Shown as switched off and flagged missing, because no such file exists; the project id
        // goes in cf_id.
        row.enabled = false;
        row.missing = true;
        row.cf_id = f.project_id;
        rows.push_back(std::move(row));
    }
    return rows;
}

Status toggle_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world, bool enabled) {
    // Mods go through toggle_mod_file and its own checks; other kinds are first resolved to an
    // existing file.
    if (kind == "mod") return toggle_mod_file(root, id, file, enabled);
    QM_TRY(fs::path path, resolve_content_file(root, id, kind, world, file));
    // The metadata lock is held until guard leaves scope, which covers the switch.
    QM_TRY(auto guard, lock_metadata(root, id));
    return switch_content_file(path, enabled);
}

Status remove_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world) {
    // Mods use remove_mod_file; other kinds must resolve to an existing regular file before
    // removal.
    if (kind == "mod") return remove_mod_file(root, id, file);
    QM_TRY(fs::path path, resolve_content_file(root, id, kind, world, file));
    return remove_content_file(root, id, path);
}

}  // namespace quillomere
