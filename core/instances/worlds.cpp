/*
 * Lists the worlds saved in instances. scan_worlds reads one instance's "saves" folder entry by
 * entry and keeps the directories that hold a regular "level.dat". For each one it takes that
 * file's time and a size from folder_size, which opens the folder and hands the descriptor to the
 * recursive walk in size_of_open_folder. list_worlds runs scan_worlds over one instance or over
 * all of them and sorts the joined list again. world_json and worlds_compact turn the results into
 * JSON.
 */
#include "instances/worlds.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instances/instance.hpp"
#include "base/json.hpp"

namespace quillomere {
namespace {

// A time before 1970 becomes 0, the same value the header uses for an unknown time.
std::uint64_t unix_seconds(const struct stat& st) {
    return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

// Sums the open folder `fd` (which this call closes).
std::uint64_t size_of_open_folder(int fd, unsigned depth, std::uint64_t& budget) {
    // fdopendir keeps the descriptor when it succeeds and closedir releases it later; only on
    // failure must it be closed here, so the descriptor is released on both paths.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return 0;
    }
    std::uint64_t sum = 0;
    for (;;) {
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        // The budget is tested after "." and "..", so those cost nothing. At 0 this level stops,
        // and every outer level stops at its next entry because all levels share the counter: a
        // budget of 3 over five files counts only the first three.
        if (budget == 0) break;
        --budget;
        unsigned char type = e->d_type;
        struct stat st {};
        bool have_stat = false;
        // For entries with an unknown type, fstatat without following links sets the type.
        // Anything that is neither a folder nor a link is counted as a file.
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_stat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) continue;
        if (type == DT_DIR) {
            // The depth is tested before opening, so with kWorldMaxDepth 9 the walk lists folders
            // down to depth 8. O_NOFOLLOW makes the open fail if the entry has become a link.
            if (depth + 1 >= kWorldMaxDepth) continue;
            int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A folder that fails to open adds nothing, but it has still used its unit of budget.
            if (sub >= 0) sum += size_of_open_folder(sub, depth + 1, budget);
            continue;
        }
        // The stat taken for an unknown type is reused here.
        if (!have_stat && ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        sum += st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    }
    ::closedir(dir);
    return sum;
}

// Because the sort is stable, worlds with equal times keep readdir order, and in list_worlds they
// also keep instance order.
void sort_newest_first(std::vector<WorldInfo>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const WorldInfo& a, const WorldInfo& b) { return a.modified > b.modified; });
}

}  // namespace

nlohmann::ordered_json world_json(const WorldInfo& w) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["instance_id"] = w.instance_id;
    j["folder"] = w.folder;
    j["modified"] = w.modified;
    j["size"] = w.size;
    return j;
}

std::string worlds_compact(const std::vector<WorldInfo>& worlds) {
    nlohmann::ordered_json arr = nlohmann::ordered_json::array();
    for (const WorldInfo& w : worlds) arr.push_back(world_json(w));
    return to_compact(arr);
}

bool has_level_dat(const fs::path& folder) {
    struct stat st {};
    return ::stat((folder / "level.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t folder_size(const fs::path& folder, unsigned depth, std::uint64_t& budget) {
    // This repeats the depth limit for callers that start below depth 0.
    if (depth >= kWorldMaxDepth) return 0;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    return size_of_open_folder(fd, depth, budget);
}

Result<std::vector<WorldInfo>> scan_worlds(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    std::vector<WorldInfo> worlds;
    fs::path saves = instance_game_dir(root, id) / "saves";
    DIR* dir = ::opendir(saves.c_str());
    // A missing or unreadable "saves" folder is a success with no worlds.
    if (!dir) return worlds;
    std::size_t examined = 0;
    // Every entry except "." and ".." counts toward the limit, including plain files and folders
    // that are not worlds.
    while (examined < kSavesEntryLimit) {
        dirent* e = ::readdir(dir);
        if (!e) break;
        std::string_view raw = e->d_name;
        if (raw == "." || raw == "..") continue;
        ++examined;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            is_dir = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        // The path uses the raw name bytes. Only the stored folder name goes through lossy_utf8.
        fs::path world = saves / std::string(raw);
        if (!is_dir || !has_level_dat(world)) continue;
        WorldInfo info;
        info.instance_id = std::string(id);
        info.folder = lossy_utf8(raw);
        struct stat level {};
        // modified stays 0 if "level.dat" cannot be stat'ed by now.
        if (::stat((world / "level.dat").c_str(), &level) == 0) info.modified = unix_seconds(level);
        // Each world gets a fresh budget, so one huge world cannot use up the budget of the
        // others.
        std::uint64_t budget = kWorldEntryBudget;
        info.size = folder_size(world, 0, budget);
        worlds.push_back(std::move(info));
    }
    ::closedir(dir);
    sort_newest_first(worlds);
    return worlds;
}

Result<std::vector<WorldInfo>> list_worlds(const fs::path& root, const std::optional<std::string>& id) {
    if (id) return scan_worlds(root, *id);
    // A failure to load the instances, or a failing scan of any one instance, fails the whole
    // list.
    QM_TRY(auto instances, load_instances(root));
    std::vector<WorldInfo> all;
    for (const Instance& inst : instances) {
        QM_TRY(auto worlds, scan_worlds(root, inst.id));
        all.insert(all.end(), std::make_move_iterator(worlds.begin()), std::make_move_iterator(worlds.end()));
    }
    sort_newest_first(all);
    return all;
}

}  // namespace quillomere
