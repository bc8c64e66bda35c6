/*
 * Identifies mod files that have no "mods.json" entry by their SHA-1 on Modrinth. Each round
 * rescans the mods folder and hashes the next batch of untried files. It asks Modrinth which
 * projects those hashes belong to, then fetches the projects' titles and icons. Only after these
 * requests does it take the metadata lock and merge the matches into a fresh load of the map.
 */
#include "content/identify.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogues/modrinth.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "net/download.hpp"

namespace quillomere {

Result<std::uint64_t> identify_unknown_mods(const fs::path& root, const HttpClient& client, std::string_view id,
                                            std::stop_token stop, const std::function<Status()>& may_write) {
    std::uint64_t count = 0;
    // Holds names on disk, ".disabled" included; a file that is too large, unreadable or unmatched
    // is not taken again in a later round.
    std::set<std::string> tried;
    std::set<std::string> stored;  // base names this call gave an entry
    // Replaced by the saved map after each round, so files identified in one round are skipped in
    // the next.
    ModEntries entries = load_mod_entries(root, id);
    for (std::size_t round = 0; round < kIdentifyBatches; ++round) {
        QM_TRY(auto mods, scan_mods(root, id));
        const fs::path folder = mods_dir(root, id);
        // SHA-1 to base name; of two files with one content the later one.
        std::map<std::string, std::string> by_hash;
        std::size_t taken = 0;
        for (const ModInfo& mod : mods) {
            // Counts every file taken, including ones skipped for size or an unreadable hash, so a
            // round takes at most 300.
            if (taken == kIdentifyBatch) break;
            const std::string base(content_base_name(mod.file));
            if (entries.contains(base) || tried.contains(mod.file)) continue;
            ++taken;
            tried.insert(mod.file);
            if (mod.size > kMaxIdentifiedFileBytes) continue;
            auto sha1 = file_sha1(folder / mod.file);
            if (sha1) by_hash.insert_or_assign(std::move(*sha1), base);
        }
        // A round with no hash to look up ends the call.
        if (by_hash.empty()) break;

        std::vector<std::string> hashes;
        hashes.reserve(by_hash.size());
        for (const auto& [hash, base] : by_hash) hashes.push_back(hash);
        QM_TRY(auto projects_by_hash, modrinth_projects_by_hash(client, hashes, stop));
        std::set<std::string> ids;
        // Several hashes may share a project; the set asks for each project once.
        for (const auto& [hash, project] : projects_by_hash) ids.insert(project);
        QM_TRY(auto projects, modrinth_projects(client, std::vector<std::string>(ids.begin(), ids.end()), stop));
        std::map<std::string, const modrinth::Project*> by_id;
        for (const modrinth::Project& p : projects) by_id.emplace(p.id, &p);

        // The lock is recursive, so update_mod_entries can take it again inside.
        QM_TRY(auto guard, lock_metadata(root, id));
        // If may_write fails, the call returns and the guard releases the lock before anything of
        // this batch is saved.
        if (may_write) QM_TRY_STATUS(may_write());
        Status saved = update_mod_entries(root, id, [&](ModEntries& fresh) {
            for (const auto& [hash, project] : projects_by_hash) {
                auto base = by_hash.find(hash);
                auto found = by_id.find(project);
                // A hash without a project, or a project whose details were not returned, gets no
                // entry.
                if (base == by_hash.end() || found == by_id.end()) continue;
                // Another command may have described the file meanwhile; its
                // entry stays.
                if (fresh.contains(base->second) && !stored.contains(base->second)) continue;
                // manual is false because the file was identified, not picked by the player.
                fresh.insert_or_assign(base->second, Entry{project, found->second->title, found->second->icon_url, false});
                stored.insert(base->second);
                ++count;
            }
            entries = fresh;
            // Always true, so the map is saved every round even when no entry changed.
            return true;
        });
        QM_TRY_STATUS(saved);
    }
    return count;
}

}  // namespace quillomere
