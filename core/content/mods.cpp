#include "content/mods.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "instances/instance.hpp"
#include "base/text.hpp"
#include "base/paths.hpp"

namespace quillomere {

namespace {

constexpr std::string_view kDisabled = ".disabled";

std::string_view base_name(std::string_view name) {
    if (name.ends_with(kDisabled)) name.remove_suffix(kDisabled.size());
    return name;
}

}  // namespace

fs::path mods_dir(const fs::path& root, std::string_view id) { return instance_game_dir(root, id) / "mods"; }

bool is_valid_mod_file_name(std::string_view name) {
    if (!is_safe_file_name(name)) return false;
    const std::string_view base = base_name(name);
    if (base.empty() || base == "..") return false;
    const std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = base.substr(dot + 1);
    if (ext.size() != 3) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(ext[0]) == 'j' && lower(ext[1]) == 'a' && lower(ext[2]) == 'r';
}

Result<std::vector<ModInfo>> scan_mods(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    const fs::path folder = mods_dir(root, id);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::vector<ModInfo>{};
    std::vector<ModInfo> mods;
    Status listed = for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        std::string name = lossy_utf8(entry.d_name);
        if (!is_valid_mod_file_name(name)) return {};
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return {};
        ModInfo info;
        info.enabled = !name.ends_with(kDisabled);
        info.size = static_cast<std::uint64_t>(st.st_size);
        info.file = std::move(name);
        mods.push_back(std::move(info));
        return {};
    });
    ::closedir(dir);
    QM_TRY_STATUS(listed);
    std::vector<std::pair<std::string, ModInfo>> keyed;
    keyed.reserve(mods.size());
    for (ModInfo& m : mods) keyed.emplace_back(unicode_lower(base_name(m.file)), std::move(m));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    mods.clear();
    for (auto& [key, m] : keyed) mods.push_back(std::move(m));
    return mods;
}

}  // namespace quillomere
