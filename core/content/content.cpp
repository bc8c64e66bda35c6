#include "content/content.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "instances/instance.hpp"
#include "instances/worlds.hpp"

namespace quillomere {

namespace {

nlohmann::ordered_json opt(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The row kind of a file to fetch by hand, from its folder.
std::string missing_kind(std::string_view folder) {
    if (folder == "shaderpacks") return "shader";
    if (folder == "resourcepacks") return "resourcepack";
    return "mod";
}

std::string missing_title(std::string_view name) {
    while (name.ends_with(".jar")) name.remove_suffix(4);
    return std::string(name);
}

ContentItem row_of(const ModInfo& m) {
    return ContentItem{"mod",  m.file,   std::nullopt, m.enabled, m.size, m.title, m.project_id,
                       m.icon, m.manual, m.group,      false,     std::nullopt};
}

}  // namespace

Result<fs::path> content_dir(const fs::path& root, std::string_view id, std::string_view kind,
                             const std::optional<std::string>& world) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    const fs::path game = instance_game_dir(root, id);
    if (kind == "shader") return game / "shaderpacks";
    if (kind == "resourcepack") return game / "resourcepacks";
    if (kind != "datapack") return fail("unknown content type");
    if (!world || !is_safe_file_name(*world)) return fail("a data pack needs a world");
    const fs::path folder = game / "saves" / *world;
    if (!has_level_dat(folder)) return fail("world not found");
    return folder / "datapacks";
}

bool is_valid_content_file_name(std::string_view name) { return has_content_extension(name, "zip"); }

nlohmann::ordered_json content_item_json(const ContentItem& r) {
    nlohmann::ordered_json o;
    o["kind"] = r.kind;
    o["file"] = r.file;
    o["world"] = opt(r.world);
    o["enabled"] = r.enabled;
    o["size"] = r.size;
    o["title"] = opt(r.title);
    o["project_id"] = opt(r.project_id);
    o["icon"] = opt(r.icon);
    o["manual"] = r.manual;
    o["group"] = opt(r.group);
    o["missing"] = r.missing;
    o["cf_id"] = r.cf_id ? nlohmann::ordered_json(*r.cf_id) : nlohmann::ordered_json(nullptr);
    return o;
}

std::string content_list_compact(const std::vector<ContentItem>& rows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ContentItem& r : rows) out.push_back(content_item_json(r));
    return to_compact(out);
}

void scan_content_folder(const fs::path& folder, std::string_view kind, const std::optional<std::string>& world,
                         const ModEntries& entries, const GroupMap& groups, std::vector<ContentItem>& rows) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    (void)for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        std::string name = lossy_utf8(entry.d_name);
        if (!is_valid_content_file_name(name)) return {};
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
        ContentItem row;
        row.kind = std::string(kind);
        row.world = world;
        row.enabled = !is_disabled_name(name);
        row.size = static_cast<std::uint64_t>(st.st_size);
        const std::string base(content_base_name(name));
        if (auto it = entries.find(base); it != entries.end()) {
            row.title = it->second.title;
            row.project_id = it->second.project_id;
            row.icon = it->second.icon;
            row.manual = it->second.manual;
        }
        if (auto it = groups.find(base); it != groups.end()) row.group = it->second;
        row.file = std::move(name);
        rows.push_back(std::move(row));
        return {};
    });
    ::closedir(dir);
}

Result<fs::path> resolve_content_file(const fs::path& root, std::string_view id, std::string_view kind,
                                      const std::optional<std::string>& world, std::string_view file) {
    if (!is_valid_content_file_name(file)) return fail("bad file reference");
    QM_TRY(fs::path folder, content_dir(root, id, kind, world));
    fs::path path = folder / std::string(file);
    if (!is_regular_file_at(path)) return fail("file not found");
    return path;
}

Result<std::vector<ContentItem>> list_content(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    // The maps are read once for every folder.
    const ModEntries entries = load_mod_entries(root, id);
    const GroupMap groups = load_groups(root, id);
    QM_TRY(auto mods, scan_mods(root, id, entries, groups));
    std::vector<ContentItem> rows;
    rows.reserve(mods.size());
    for (const ModInfo& m : mods) rows.push_back(row_of(m));

    const fs::path game = instance_game_dir(root, id);
    std::vector<ContentItem> packs;
    scan_content_folder(game / "resourcepacks", "resourcepack", std::nullopt, entries, groups, packs);
    scan_content_folder(game / "shaderpacks", "shader", std::nullopt, entries, groups, packs);
    if (DIR* saves = ::opendir((game / "saves").c_str())) {
        std::size_t worlds = 0;
        (void)for_each_dir_entry(saves, [&](const dirent& entry) -> Status {
            if (worlds >= kMaxListedWorlds) return fail("enough worlds");
            std::string name = lossy_utf8(entry.d_name);
            if (!is_safe_file_name(name)) return {};
            const fs::path world = game / "saves" / entry.d_name;
            if (!has_level_dat(world)) return {};
            ++worlds;
            scan_content_folder(world / "datapacks", "datapack", name, entries, groups, packs);
            return {};
        });
        ::closedir(saves);
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i) keys.emplace_back(content_sort_key(packs[i].file), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [key, i] : keys) rows.push_back(std::move(packs[i]));

    for (ManualFile& f : load_missing_files(root, id)) {
        ContentItem row;
        row.kind = missing_kind(f.folder);
        row.title = missing_title(f.name);
        row.file = std::move(f.name);
        row.enabled = false;
        row.missing = true;
        row.cf_id = f.project_id;
        rows.push_back(std::move(row));
    }
    return rows;
}

Status toggle_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world, bool enabled) {
    if (kind == "mod") return toggle_mod_file(root, id, file, enabled);
    QM_TRY(fs::path path, resolve_content_file(root, id, kind, world, file));
    std::lock_guard guard(metadata_lock(root, id));
    return switch_content_file(path, enabled);
}

Status remove_content(const fs::path& root, std::string_view id, std::string_view kind, std::string_view file,
                      const std::optional<std::string>& world) {
    if (kind == "mod") return remove_mod_file(root, id, file);
    QM_TRY(fs::path path, resolve_content_file(root, id, kind, world, file));
    return remove_content_file(root, id, path);
}

}  // namespace quillomere
