/*
 * Builds the rows of the content list. scan_content_rows appends one ContentItem per matching
 * regular file in a folder, taking title, project, icon and manual from the "mods.json" entries
 * and the group from the groups map, both looked up by base name. sort_content_rows then orders
 * the rows a caller appended from a given index onward, and content_item_json turns each row into
 * the JSON object the front end reads, with an absent optional written as null.
 */
#include "content/listing.hpp"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace quillomere {

namespace {

nlohmann::ordered_json or_null(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json content_item_json(const ContentItem& r) {
    nlohmann::ordered_json o;
    o["kind"] = r.kind;
    o["file"] = r.file;
    o["world"] = or_null(r.world);
    o["enabled"] = r.enabled;
    o["size"] = r.size;
    o["title"] = or_null(r.title);
    o["project_id"] = or_null(r.project_id);
    o["icon"] = or_null(r.icon);
    o["manual"] = r.manual;
    o["group"] = or_null(r.group);
    o["missing"] = r.missing;
    o["cf_id"] = r.cf_id ? nlohmann::ordered_json(*r.cf_id) : nlohmann::ordered_json(nullptr);
    return o;
}

std::string content_sort_key(std::string_view file) { return unicode_lower(content_base_name(file)); }

void sort_content_rows(std::vector<ContentItem>& rows, std::size_t from) {
    // A `from` at or past the end gives n = 0, and nothing moves.
    const std::size_t n = rows.size() - std::min(from, rows.size());
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(n);
    // Each key keeps the row's index relative to `from`, which the cycle walk below relies on.
    for (std::size_t i = 0; i < n; ++i) keys.emplace_back(content_sort_key(rows[from + i].file), i);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Position i takes the row that was at keys[i].second: follow each cycle
    // of the permutation with swaps.
    std::vector<bool> placed(n, false);
    // Example: with rows [A,B,C] and sorted indices [2,0,1], the first swap gives [C,B,A] and the
    // second gives [C,A,B], and index 1 points back to the start.
    for (std::size_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        std::size_t i = start;
        while (keys[i].second != start) {
            std::swap(rows[from + i], rows[from + keys[i].second]);
            placed[i] = true;
            i = keys[i].second;
        }
        placed[i] = true;
    }
}

Status scan_content_rows(const fs::path& folder, bool (*rule)(std::string_view), std::string_view kind,
                         const std::optional<std::string>& world, const ModEntries& entries, const GroupMap& groups,
                         std::vector<ContentItem>& rows) {
    DIR* dir = ::opendir(folder.c_str());
    // A folder that is missing or cannot be opened adds no rows and is no error.
    if (!dir) return {};
    Status listed = for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        std::string name = lossy_utf8(entry.d_name);
        if (!rule(name)) return {};
        struct stat st {};
        // The raw d_name is passed to fstatat because the repaired name may not exist on disk. A
        // link, or a file that vanished after it was listed, is left out.
        if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
        ContentItem& row = rows.emplace_back();
        row.kind = kind;
        row.world = world;
        row.enabled = !is_disabled_name(name);
        row.size = static_cast<std::uint64_t>(st.st_size);
        const std::string_view base = content_base_name(name);
        // The lookup uses the base name, so a disabled file still shows its entry; cf_id and
        // missing keep their defaults here.
        if (auto it = entries.find(base); it != entries.end()) {
            row.title = it->second.title;
            row.project_id = it->second.project_id;
            row.icon = it->second.icon;
            row.manual = it->second.manual;
        }
        if (auto it = groups.find(base); it != groups.end()) row.group = it->second;
        // Moved last because `base` views into `name`.
        row.file = std::move(name);
        return {};
    });
    ::closedir(dir);
    // The directory is closed before the listing's status is returned, whether or not the listing
    // succeeded.
    return listed;
}

}  // namespace quillomere
