#include "content/mod_update.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/text.hpp"
#include "content/groups.hpp"
#include "content/metadata.hpp"
#include "content/mod_install.hpp"
#include "net/download.hpp"

namespace quillomere {

namespace {

// One mod's update once its new file is on disk: the old file goes, a
// switched-off mod is switched off again, and the entry and group follow
// the new name, all under the metadata lock on fresh loads.
Status move_to_new_file(const fs::path& root, std::string_view id, const UpdateCandidate& c,
                        const std::string& new_name) {
    const fs::path folder = mods_dir(root, id);
    const std::string old_base(content_base_name(c.info.file));
    QM_TRY(auto guard, lock_metadata(root, id));
    if (c.info.file != new_name && ::unlink((folder / c.info.file).c_str()) != 0) return fail(os_error(errno));
    // The new file now stands where the old one stood: its entry and group
    // are moved before anything else can fail, so the files and both maps
    // agree whatever follows.
    QM_TRY_STATUS(update_mod_entries(root, id, [&](ModEntries& entries) {
        Entry moved;
        if (auto found = entries.find(old_base); found != entries.end()) {
            moved = std::move(found->second);
            entries.erase(found);
        } else {
            moved = Entry{c.version.project_id, c.info.title.value_or(new_name), std::nullopt, false};
        }
        entries.insert_or_assign(new_name, std::move(moved));
        return true;
    }));
    GroupMap groups = load_groups(root, id);
    if (auto group = groups.find(old_base); group != groups.end()) {
        std::string name = std::move(group->second);
        groups.erase(group);
        groups.insert_or_assign(new_name, std::move(name));
        QM_TRY_STATUS(save_groups(root, id, groups));
    }
    if (!c.info.enabled) QM_TRY_STATUS(switch_content_file(folder / new_name, false));
    return {};
}

Status update_one(const fs::path& root, const HttpClient& client, std::string_view id, const UpdateCandidate& c,
                  std::stop_token stop) {
    const fs::path folder = mods_dir(root, id);
    QM_TRY(std::string hash, file_sha1(folder / c.info.file));
    const modrinth::File* file = pick_update_file(hash, c.version);
    if (!file) return fail(kUpdateNoLongerApplies);
    const std::string& new_name = file->filename;
    // A switched-off mod ends as "<new name>.disabled"; another file of that
    // name is never replaced, so the update stops before it changes anything.
    const std::string final_name = c.info.enabled ? new_name : new_name + std::string(kDisabledSuffix);
    std::error_code ec;
    const bool taken = fs::symlink_status(folder / final_name, ec).type() != fs::file_type::not_found;
    if (!c.info.enabled && final_name != c.info.file && taken) return fail(final_name + " " + kAlreadyExists);
    // A file already at the new name (the old file itself, or another one)
    // counts only with the new SHA-1, never by its size alone.
    const DownloadJob job{file->url, folder / new_name, file->size, file->hashes.sha1};
    QM_TRY_STATUS(download_file_by_sha1(client, job, std::move(stop)));
    return move_to_new_file(root, id, c, new_name);
}

}  // namespace

const modrinth::File* pick_update_file(std::string_view current, const modrinth::Version& version) {
    if (version.version_type != "release" || version.files.empty()) return nullptr;
    auto primary = std::ranges::find_if(version.files, [](const modrinth::File& f) { return f.primary; });
    const modrinth::File& file = primary != version.files.end() ? *primary : version.files.front();
    if (!is_valid_mod_file_name(file.filename) || is_disabled_name(file.filename)) return nullptr;
    if (!is_allowed_download_url(file.url) || file.size > kMaxModFileBytes) return nullptr;
    if (!file.hashes.sha1 || digest_matches(*file.hashes.sha1, current)) return nullptr;
    return &file;
}

Result<std::vector<UpdateCandidate>> find_mod_updates(const fs::path& root, const HttpClient& client,
                                                      const Instance& instance, std::stop_token stop) {
    if (instance.loader == Loader::vanilla) return std::vector<UpdateCandidate>{};
    QM_TRY(auto mods, scan_mods(root, instance.id));
    const fs::path folder = mods_dir(root, instance.id);
    // Hash to file; of two files with one content the later one.
    std::map<std::string, ModInfo> by_hash;
    for (ModInfo& mod : mods) {
        if (mod.size > kMaxModFileBytes) continue;
        if (mod.project_id && mod.project_id->starts_with("cf:")) continue;
        auto hash = file_sha1(folder / mod.file);
        if (hash) by_hash.insert_or_assign(std::move(*hash), std::move(mod));
    }
    QM_TRY_STATUS(check_modrinth_id(instance.mc_version));

    ModrinthVersionMap versions;
    std::vector<std::string> chunk;
    for (auto it = by_hash.begin(); it != by_hash.end();) {
        chunk.clear();
        for (; it != by_hash.end() && chunk.size() < kUpdateCheckBatch; ++it) chunk.push_back(it->first);
        QM_TRY(auto replies, modrinth_latest_versions(client, chunk, instance.loader, instance.mc_version, stop));
        for (auto& [hash, version] : replies) versions.insert_or_assign(hash, std::move(version));
    }

    std::vector<UpdateCandidate> out;
    for (auto& [hash, info] : by_hash) {
        auto version = versions.find(hash);
        if (version == versions.end() || !pick_update_file(hash, version->second)) continue;
        out.push_back(UpdateCandidate{std::move(info), std::move(version->second)});
    }
    std::vector<std::string> keys;
    keys.reserve(out.size());
    for (const UpdateCandidate& c : out) keys.push_back(unicode_lower(content_base_name(c.info.file)));
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<UpdateCandidate> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::string serialize_update_candidates(const std::vector<UpdateCandidate>& candidates) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const UpdateCandidate& c : candidates) {
        nlohmann::ordered_json o;
        o["file"] = c.info.file;
        o["title"] = c.info.title ? nlohmann::ordered_json(*c.info.title) : nlohmann::ordered_json(nullptr);
        o["version"] = c.version.version_number;
        out.push_back(std::move(o));
    }
    return to_compact(out);
}

Result<std::string> check_mod_updates(const fs::path& root, const HttpClient& client, std::string_view id,
                                      std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    QM_TRY(auto candidates, find_mod_updates(root, client, instance, std::move(stop)));
    return serialize_update_candidates(candidates);
}

Result<std::vector<std::string>> update_mods(const fs::path& root, const HttpClient& client, std::string_view id,
                                             const std::vector<std::string>& files, std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    QM_TRY(auto candidates, find_mod_updates(root, client, instance, stop));
    const std::set<std::string_view> wanted(files.begin(), files.end());
    std::vector<std::string> updated;
    for (const UpdateCandidate& c : candidates) {
        if (!wanted.contains(c.info.file)) continue;
        // Every mod updated before a failure is already complete on disk and
        // in both maps.
        QM_TRY_STATUS(update_one(root, client, id, c, stop));
        updated.push_back(c.info.title.value_or(std::string(content_base_name(c.info.file))));
    }
    // The map is written at the end also when nothing changed.
    QM_TRY_STATUS(update_mod_entries(root, id, [](ModEntries&) { return true; }));
    return updated;
}

}  // namespace quillomere
