/*
 * Lists the screenshot files of every instance and checks a screenshot reference before turning it
 * into a path. list_screenshots loads the instances and opens each one's screenshots folder with
 * opendir. It keeps the names that pass is_screenshot_name and reads each file's size and time
 * with fstatat relative to the open directory. The result is sorted newest first. screenshot_path
 * applies the same name check to a single reference.
 */
#include "instances/screenshots.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "instances/instance.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace quillomere {

nlohmann::ordered_json screenshot_json(const ScreenshotInfo& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["instance_id"] = s.instance_id;
    j["file"] = s.file;
    j["modified"] = s.modified;
    j["size"] = s.size;
    return j;
}

std::string screenshots_compact(const std::vector<ScreenshotInfo>& shots) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const ScreenshotInfo& s : shots) arr.push_back(screenshot_json(s));
    return to_compact(arr);
}

bool is_screenshot_name(std::string_view name) {
    if (!is_safe_file_name(name)) return false;
    // Only the suffix test ignores case: "A.PNG" passes.
    const std::string lower = ascii_lower(name);
    return lower.ends_with(".png") || lower.ends_with(".jpg") || lower.ends_with(".webp");
}

Result<fs::path> screenshot_path(const fs::path& root, std::string_view id, std::string_view file) {
    if (!is_valid_instance_id(id) || !is_screenshot_name(file)) return fail("bad screenshot reference");
    return instance_game_dir(root, id) / "screenshots" / std::string(file);
}

Result<std::vector<ScreenshotInfo>> list_screenshots(const fs::path& root) {
    QM_TRY(auto instances, load_instances(root));
    std::vector<ScreenshotInfo> shots;
    for (const Instance& inst : instances) {
        fs::path folder = instance_game_dir(root, inst.id) / "screenshots";
        DIR* dir = ::opendir(folder.c_str());
        // A folder that cannot be opened, missing or not a directory, is passed over without an
        // error.
        if (!dir) continue;
        Status listed = for_each_dir_entry(dir, [&](const dirent& e) -> Status {
            // A raw name that is not valid UTF-8 is listed under its replaced form.
            std::string name = lossy_utf8(e.d_name);
            if (!is_screenshot_name(name)) return {};
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW stats a link itself, not its target; an entry that vanished
            // after being listed is skipped.
            if (::fstatat(::dirfd(dir), e.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
            ScreenshotInfo info;
            info.instance_id = inst.id;
            info.file = std::move(name);
            // Negative times and sizes are stored as 0.
            info.modified = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
            info.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
            shots.push_back(std::move(info));
            return {};
        });
        ::closedir(dir);
        QM_TRY_STATUS(listed);
    }
    // Stable: equal times keep instance order, then directory order.
    std::stable_sort(shots.begin(), shots.end(),
                     [](const ScreenshotInfo& a, const ScreenshotInfo& b) { return a.modified > b.modified; });
    return shots;
}

}  // namespace quillomere
