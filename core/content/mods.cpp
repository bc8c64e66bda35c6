/*
 * Builds the mods-folder operations on shared content helpers: listing runs the generic row
 * scanner with the "jar" name rule and the loaded "mods.json" entries and groups, then converts
 * each row into a ModInfo. Switching and removal resolve a checked path first, then act under the
 * instance's metadata lock. Renames go through rename_no_replace, so a clash reports "<name>
 * already exists" and nothing is overwritten.
 */
#include "content/mods.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "content/listing.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace {

// An absent value becomes JSON null, so every row carries all its keys.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Status rename_no_replace(const fs::path& from, const fs::path& to) {
    // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing the target.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    // File systems without the flag get link and unlink, which refuse an
    // existing target too.
    if (err == EINVAL || err == ENOSYS) {
        // link(2) fails with EEXIST on an existing target; once it succeeds the file is reachable
        // by both names until the unlink.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        err = errno;
    }
    // For a target "a.jar" this gives "a.jar already exists".
    if (err == EEXIST) return fail(lossy_utf8(to.filename().string()) + " " + kAlreadyExists);
    return fail(os_error(err));
}

fs::path mods_dir(const fs::path& root, std::string_view id) { return instance_game_dir(root, id) / "mods"; }

bool has_content_extension(std::string_view name, std::string_view ext) {
    if (!is_safe_file_name(name)) return false;
    const std::string_view base = content_base_name(name);
    if (base.empty() || base == "..") return false;
    const std::size_t dot = base.rfind('.');
    // A dot at index 0 means a hidden-style name such as ".jar", which has no extension.
    if (dot == std::string_view::npos || dot == 0) return false;
    // For "Foo.JAR.disabled" the base is "Foo.JAR", and "JAR" matches "jar".
    return ascii_iequals(base.substr(dot + 1), ext);
}

bool is_valid_mod_file_name(std::string_view name) { return has_content_extension(name, "jar"); }

nlohmann::ordered_json mod_info_json(const ModInfo& m) {
    nlohmann::ordered_json o;
    o["file"] = m.file;
    o["enabled"] = m.enabled;
    o["size"] = m.size;
    o["title"] = opt(m.title);
    o["project_id"] = opt(m.project_id);
    o["icon"] = opt(m.icon);
    o["manual"] = m.manual;
    o["group"] = opt(m.group);
    return o;
}

Result<std::vector<ModInfo>> scan_mods(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    std::vector<ContentItem> rows;
    QM_TRY_STATUS(scan_content_rows(mods_dir(root, id), is_valid_mod_file_name, "mod", std::nullopt,
                                    load_mod_entries(root, id), load_groups(root, id), rows));
    sort_content_rows(rows, 0);
    std::vector<ModInfo> mods;
    mods.reserve(rows.size());
    // The rows are not used again, so their strings are moved rather than copied.
    for (ContentItem& r : rows)
        mods.push_back(ModInfo{std::move(r.file), r.enabled, r.size, std::move(r.title), std::move(r.project_id),
                               std::move(r.icon), r.manual, std::move(r.group)});
    return mods;
}

Result<fs::path> resolve_mod_file(const fs::path& root, std::string_view id, std::string_view file) {
    if (!is_valid_instance_id(id) || !is_valid_mod_file_name(file)) return fail("bad mod reference");
    fs::path path = mods_dir(root, id) / std::string(file);
    if (!is_regular_file_at(path)) return fail("mod file not found");
    return path;
}

Status switch_content_file(const fs::path& path, bool enabled) {
    const std::string name = path.filename().string();
    std::string target(content_base_name(name));
    // For "a.jar.disabled" switched on, the target is "a.jar"; switched off, the name is already
    // the target and nothing is renamed.
    if (!enabled) target += kDisabledSuffix;
    if (target == name) return {};
    return rename_no_replace(path, path.parent_path() / target);
}

Status remove_content_file(const fs::path& root, std::string_view id, const fs::path& path) {
    QM_TRY(auto guard, lock_metadata(root, id));
    // A failed delete returns before any metadata is touched.
    if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
    const std::string file = path.filename().string();
    // Entries are keyed by base name, so a switched-off file's entry is still found; the group is
    // forgotten by the on-disk name.
    const std::string base(content_base_name(file));
    QM_TRY_STATUS(update_mod_entries(root, id, [&](ModEntries& entries) { return entries.erase(base) > 0; }));
    return forget_group_entry(root, id, file);
}

Status toggle_mod_file(const fs::path& root, std::string_view id, std::string_view file, bool enabled) {
    // The name is checked before the lock is taken, so a bad reference never waits on it.
    QM_TRY(fs::path path, resolve_mod_file(root, id, file));
    QM_TRY(auto guard, lock_metadata(root, id));
    return switch_content_file(path, enabled);
}

Status remove_mod_file(const fs::path& root, std::string_view id, std::string_view file) {
    QM_TRY(fs::path path, resolve_mod_file(root, id, file));
    return remove_content_file(root, id, path);
}

}  // namespace quillomere
