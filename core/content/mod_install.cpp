/*
 * Searches the Modrinth and CurseForge catalogues for mods, installs a mod with its required
 * dependencies, and lists a mod's dependencies, all for one instance. Both install walks keep an
 * explicit stack of (project, depth) pairs. Each project popped is skipped if "mods.json" already
 * records it; otherwise a compatible file is chosen and downloaded into a Staging folder, unless
 * the mods folder already holds a current copy. The new entry goes both into a local copy of the
 * entries, so later pops see it, and into `added`. Only after the whole walk does commit_mods move
 * the staged files and merge `added`; an early failure returns before that, so "mods.json" is
 * untouched. mod_dependencies uses collect_dependencies, which fetches catalogue data but
 * downloads nothing.
 */
#include "content/mod_install.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "catalogues/fetch.hpp"
#include "content/content_install.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "content/staging.hpp"
#include "net/download.hpp"
#include "net/file_check.hpp"

namespace quillomere {

namespace {

// Passed through search_page_size before use, so the page size actually requested is what that
// function returns.
constexpr std::uint32_t kModPageSize = 20;
// CurseForge codes: the game, its class of mods, sorting by popularity, a
// release file, a required dependency, a SHA-1 hash.
constexpr const char* kCfGameId = "432";
constexpr const char* kCfModClass = "6";
constexpr const char* kCfSortPopularity = "2";
constexpr std::uint32_t kCfRelease = 1;
// Compared with Dependency::relationType in curseforge_required; other relation types are never
// followed.
constexpr std::uint32_t kCfRequired = 3;
constexpr std::uint32_t kCfSha1 = 1;

// The key CurseForge projects carry as project_id in "mods.json", e.g. 238222 gives "cf:238222".
// records() compares against it.
std::string cf_key(std::uint32_t id) { return "cf:" + std::to_string(id); }

// A walk that ended well: its files move into the mods folder and its
// entries into a fresh load of "mods.json", in one step while the instance
// exists (Staging::commit). A failed walk just drops its staging folder.
Status commit_mods(const fs::path& root, std::string_view id, Staging& staged, const fs::path& mods,
                   const ModEntries& added) {
    // The entries are written from inside commit's callback, so they land together with the files.
    // insert_or_assign lets this install replace an older entry of the same file name.
    return staged.commit(id, mods, [&] {
        return update_mod_entries(root, id, [&](ModEntries& entries) {
            for (const auto& [name, entry] : added) entries.insert_or_assign(name, entry);
            return true;
        });
    });
}

// Matches by project id, not file name, so a project recorded under any file name counts as
// installed. This is a linear scan over all entries.
bool records(const ModEntries& entries, std::string_view project_id) {
    return std::ranges::any_of(entries, [&](const auto& e) { return e.second.project_id == project_id; });
}

// Used only for the named project (depth 0), giving e.g. "no version for Minecraft 1.20.1 with
// Fabric". A dependency without a version is skipped instead.
std::unexpected<Error> no_version(const Instance& instance) {
    return fail("no version for Minecraft " + instance.mc_version + " with " + loader_display_name(instance.loader));
}

// A mod file a catalogue names: a mod file name that is not switched off,
// of at most 256 MiB.
bool usable_mod_file(const std::string& name, std::uint64_t size) {
    return is_valid_mod_file_name(name) && !is_disabled_name(name) && size <= kMaxModFileBytes;
}

// The release file with the highest id, else the file with the highest id;
// of equal ids the later one.
const curseforge::FileInfo* choose_curseforge_file(const std::vector<curseforge::FileInfo>& files) {
    const curseforge::FileInfo* best = nullptr;
    for (const auto& f : files)
        if (f.releaseType == kCfRelease && (!best || f.id >= best->id)) best = &f;
    if (best) return best;
    // Reached only when no file is a release, e.g. ids 7 (beta) and 5 (release) pick 5, while 7
    // and 6 (both betas) pick 7. An empty list gives nullptr, which callers treat as no compatible
    // version.
    for (const auto& f : files)
        if (!best || f.id >= best->id) best = &f;
    return best;
}

// Takes the primary file, else the first one. nullptr for a version without files makes
// install_modrinth_mod fail.
const modrinth::File* choose_modrinth_file(const modrinth::Version& version) {
    for (const modrinth::File& f : version.files)
        if (f.primary) return &f;
    return version.files.empty() ? nullptr : &version.files.front();
}

// The walks' common start: no mods for vanilla, the mods folder made (in
// an instance that still exists).
Result<fs::path> prepare_mods_folder(const fs::path& root, const Instance& instance) {
    // Checked before the lock, so a vanilla instance never takes it.
    if (instance.loader == Loader::vanilla) return fail(kVanillaLoadsNoMods);
    // The guard is released on return, so it covers only the folder's creation, not the downloads
    // that follow.
    QM_TRY(auto guard, lock_metadata(root, instance.id));
    fs::path folder = mods_dir(root, instance.id);
    QM_TRY_STATUS(create_dirs(folder));
    return folder;
}

// The dependency walk of mod_dependencies: depth first, each project once,
// the named one never listed. `visit` fetches an item and gives its
// required dependencies, or nothing when the item drops out.
template <class Ref, class Visit>
std::vector<Ref> collect_dependencies(const Ref& named, Visit&& visit) {
    // The named project is seeded at depth 0 and already counted in `seen`, so a dependency cycle
    // back to it is never pushed.
    std::vector<std::pair<Ref, unsigned>> stack{{named, 0}};
    std::vector<Ref> seen{named};
    std::vector<Ref> collected;
    while (!stack.empty()) {
        auto [ref, depth] = std::move(stack.back());
        stack.pop_back();
        // The cap is checked before each visit, so the walk stops once 30 items are collected,
        // even with items left on the stack.
        if (collected.size() >= kMaxInstallTitles) break;
        std::optional<std::vector<Ref>> required = visit(ref);
        // A dropped item is neither listed nor expanded, so its dependencies are only reached if
        // another item requires them.
        if (!required) continue;
        if (depth != 0) collected.push_back(ref);
        // Items at depth 3 are still listed but their dependencies are not fetched:
        // A(0)→B(1)→C(2)→D(3) lists B, C, D and stops there.
        if (depth >= kMaxDependencyDepth) continue;
        for (Ref& dep : *required) {
            // A project is marked seen when pushed, not when visited. One reachable by two paths
            // is visited once, at the depth of whichever parent pushed it first.
            if (std::ranges::find(seen, dep) != seen.end()) continue;
            seen.push_back(dep);
            // Popped last-first, so a parent's last-listed dependency is visited before its first.
            stack.emplace_back(std::move(dep), depth + 1);
        }
    }
    return collected;
}

std::vector<std::string> modrinth_required(const modrinth::Version& version) {
    std::vector<std::string> out;
    for (const modrinth::Dependency& d : version.dependencies)
        if (d.dependency_type == "required" && d.project_id) out.push_back(*d.project_id);
    return out;
}

std::vector<std::uint32_t> curseforge_required(const curseforge::FileInfo& file) {
    std::vector<std::uint32_t> out;
    for (const curseforge::Dependency& d : file.dependencies)
        if (d.relationType == kCfRequired) out.push_back(d.modId);
    return out;
}

std::optional<std::string> logo_of(const curseforge::Mod& mod) {
    if (mod.logo) return mod.logo->thumbnailUrl;
    return std::nullopt;
}

}  // namespace

std::string loader_display_name(Loader loader) {
    std::string name(loader_name(loader));
    // Shifts the first letter from lowercase to uppercase ASCII, e.g. "neoforge" becomes
    // "Neoforge". The rest stays as loader_name gives it.
    name[0] = static_cast<char>(name[0] - 'a' + 'A');
    return name;
}

Result<std::vector<SearchHit>> search_mods(const HttpClient& client, const fs::path& root, std::string_view id,
                                           std::string_view query, std::uint32_t offset, std::string_view source,
                                           const CfAccess& cf_access, std::stop_token stop) {
    const std::string cleaned = clean_search_query(query);
    QM_TRY(Instance instance, load_instance(root, id));
    // Checked before the source, so a vanilla instance fails even with an unknown source.
    if (instance.loader == Loader::vanilla) return fail(kVanillaLoadsNoMods);
    const std::uint32_t page = search_page_size(kModPageSize);
    if (source == "modrinth") {
        QM_TRY_STATUS(check_modrinth_id(instance.mc_version));
        return modrinth_search(client, cleaned, modrinth_mod_facets(instance.mc_version, instance.loader), page,
                               offset, std::move(stop));
    }
    if (source != "curseforge") return fail(kUnknownSource);
    // The CurseForge config is only asked for on this path, so the Modrinth search never depends
    // on it.
    QM_TRY(CfConfig config, cf_access());
    QM_TRY(std::uint32_t loader, curseforge_loader_code(instance.loader));
    HttpRequest request = curseforge_get(config, "/mods/search");
    // `offset` is sent as CurseForge's "index"; the mod loader travels as its numeric code.
    request.query({{"gameId", kCfGameId},
                   {"classId", kCfModClass},
                   {"gameVersion", instance.mc_version},
                   {"modLoaderType", std::to_string(loader)},
                   {"searchFilter", cleaned},
                   {"index", std::to_string(offset)},
                   {"pageSize", std::to_string(page)},
                   {"sortField", kCfSortPopularity},
                   {"sortOrder", "desc"}});
    QM_TRY(auto response, catalogue::send_checked(client, request, std::move(stop)));
    QM_TRY(auto mods, parse_curseforge_mods(response));
    std::vector<SearchHit> out;
    out.reserve(mods.size());
    for (const curseforge::Mod& mod : mods) out.push_back(hit_from_curseforge(mod));
    return out;
}

Result<InstallResult> install_modrinth_mod(const fs::path& root, const HttpClient& client, const Instance& instance,
                                          std::string_view project, bool deps, std::stop_token stop) {
    QM_TRY(fs::path folder, prepare_mods_folder(root, instance));
    Staging staged(root, StagingPurpose::mod_install);
    // Loaded once and updated as the walk installs, so a project required by two parents is
    // installed only once. `added` holds just this call's entries, which commit_mods merges.
    ModEntries entries = load_mod_entries(root, instance.id);
    ModEntries added;
    InstallResult out;
    // No seen-set here: duplicates are caught by records() once the first copy is recorded.
    std::vector<std::pair<std::string, unsigned>> stack{{std::string(project), 0}};
    while (!stack.empty()) {
        auto [ref, depth] = std::move(stack.back());
        stack.pop_back();
        // Also applies to the named project: if it is already recorded, the walk ends with an
        // empty result.
        if (records(entries, ref)) continue;
        // The 31st install fails the whole call, so nothing from this walk reaches "mods.json".
        if (out.installed.size() >= kMaxInstallTitles) return fail("too many dependencies");
        // A failed fetch of any dependency fails the whole install, unlike in mod_dependencies.
        QM_TRY(auto versions, modrinth_compatible_versions(client, ref, instance.mc_version, instance.loader, stop));
        const modrinth::Version* version = pick_release_version(versions);
        if (!version) {
            if (depth == 0) return no_version(instance);
            continue;
        }
        const modrinth::File* file = choose_modrinth_file(*version);
        if (!file) return fail("version has no file");
        if (!usable_mod_file(file->filename, file->size) || !is_allowed_download_url(file->url))
            return fail("unexpected mod file");
        // A file of that name and size in the mods folder is taken as present.
        if (!file_is_current(folder / file->filename, file->size, file->hashes.sha1)) {
            // staged.add gives the staging path for this file; the move into the mods folder
            // happens only at commit.
            QM_TRY(fs::path dest, staged.add(file->filename, file->url));
            QM_TRY_STATUS(download_file(client, DownloadJob{file->url, dest, file->size, file->hashes.sha1}, stop));
        }
        // The title falls back to the file name and is replaced if the project lookup succeeds. A
        // failed lookup does not fail the install. The last field is true only for the named
        // project.
        Entry entry{ref, file->filename, std::nullopt, depth == 0};
        if (auto found = modrinth_project(client, ref, stop)) {
            entry.title = found->title;
            entry.icon = found->icon_url;
        }
        out.installed.push_back(entry.title);
        // Keyed by file name, so a later file of the same name replaces the earlier entry.
        entries.insert_or_assign(file->filename, entry);
        added.insert_or_assign(file->filename, std::move(entry));
        if (deps && depth < kMaxDependencyDepth)
            for (std::string& dep : modrinth_required(*version)) stack.emplace_back(std::move(dep), depth + 1);
    }
    QM_TRY_STATUS(commit_mods(root, instance.id, staged, folder, added));
    return out;
}

Result<InstallResult> install_curseforge_mod(const fs::path& root, const HttpClient& client, const CfConfig& cf,
                                             const Instance& instance, std::uint32_t project_id, bool deps,
                                             std::stop_token stop) {
    QM_TRY(fs::path folder, prepare_mods_folder(root, instance));
    Staging staged(root, StagingPurpose::mod_install);
    ModEntries entries = load_mod_entries(root, instance.id);
    ModEntries added;
    InstallResult out;
    std::vector<std::pair<std::uint32_t, unsigned>> stack{{project_id, 0}};
    while (!stack.empty()) {
        // Copied rather than moved: the numbers are trivially copyable.
        const auto [ref, depth] = stack.back();
        stack.pop_back();
        const std::string key = cf_key(ref);
        if (records(entries, key)) continue;
        // Manual files count toward the cap too.
        if (out.installed.size() + out.manual.size() >= kMaxInstallTitles) return fail("too many dependencies");
        QM_TRY(auto files, curseforge_compatible_files(cf, client, ref, instance.mc_version, instance.loader, stop));
        const curseforge::FileInfo* file = choose_curseforge_file(files);
        if (!file) {
            if (depth == 0) return no_version(instance);
            continue;
        }
        std::optional<curseforge::Mod> mod;
        // When the mod lookup fails or returns nothing, the title is the file name and there is no
        // logo.
        if (auto mods = curseforge_mods(cf, client, {ref}, stop); mods && !mods->empty()) mod = std::move(mods->front());
        Entry entry{key, mod ? mod->name : file->fileName, mod ? logo_of(*mod) : std::nullopt, depth == 0};
        // Files the author keeps from launchers are fetched by the player.
        if (!file->downloadUrl || !is_allowed_download_url(*file->downloadUrl)) {
            // `continue` skips both recording the entry and walking into the file's dependencies.
            out.manual.push_back(entry.title);
            continue;
        }
        // Only checked for downloadable files, after the manual case has been split off.
        if (!usable_mod_file(file->fileName, file->fileLength)) return fail("unexpected mod file");
        // Stays empty when CurseForge lists no SHA-1; passed on unchanged to file_is_current and
        // download_file.
        std::optional<std::string> sha1;
        for (const curseforge::FileHash& h : file->hashes)
            if (h.algo == kCfSha1) {
                sha1 = h.value;
                break;
            }
        if (!file_is_current(folder / file->fileName, file->fileLength, sha1)) {
            QM_TRY(fs::path dest, staged.add(file->fileName, *file->downloadUrl));
            QM_TRY_STATUS(download_file(client, DownloadJob{*file->downloadUrl, dest, file->fileLength, sha1}, stop));
        }
        out.installed.push_back(entry.title);
        entries.insert_or_assign(file->fileName, entry);
        added.insert_or_assign(file->fileName, std::move(entry));
        if (deps && depth < kMaxDependencyDepth)
            for (std::uint32_t dep : curseforge_required(*file)) stack.emplace_back(dep, depth + 1);
    }
    QM_TRY_STATUS(commit_mods(root, instance.id, staged, folder, added));
    return out;
}

Result<std::string> install_mod(const HttpClient& client, const fs::path& root, std::string_view id,
                                std::string_view project, std::string_view source, bool deps,
                                const CfAccess& cf_access, std::stop_token stop) {
    // Loading the instance first makes a bad id fail before the source is looked at.
    QM_TRY(Instance instance, load_instance(root, id));
    InstallResult result;
    if (source == "modrinth") {
        QM_TRY(result, install_modrinth_mod(root, client, instance, project, deps, std::move(stop)));
    } else if (source == "curseforge") {
        // The config is fetched before the id is parsed, so a missing key fails even for a
        // malformed id.
        QM_TRY(CfConfig config, cf_access());
        QM_TRY(std::uint32_t project_id, parse_curseforge_id(project));
        QM_TRY(result, install_curseforge_mod(root, client, config, instance, project_id, deps, std::move(stop)));
    } else {
        return fail(kUnknownSource);
    }
    return serialize_install_result(result.installed, result.manual);
}

std::string serialize_dependencies(const std::vector<DependencyInfo>& rows) {
    // An empty row list serializes as "[]".
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const DependencyInfo& r : rows) {
        nlohmann::ordered_json o;
        o["id"] = r.id;
        o["title"] = r.title;
        // A missing icon is written as JSON null, so every row has all four keys.
        o["icon"] = r.icon ? nlohmann::ordered_json(*r.icon) : nlohmann::ordered_json(nullptr);
        o["installed"] = r.installed;
        out.push_back(std::move(o));
    }
    return to_compact(out);
}

Result<std::vector<DependencyInfo>> mod_dependencies(const HttpClient& client, const fs::path& root,
                                                     std::string_view id, std::string_view project,
                                                     std::string_view source, const CfAccess& cf_access,
                                                     std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    std::vector<DependencyInfo> rows;
    if (source == "modrinth") {
        const ModEntries entries = load_mod_entries(root, instance.id);
        // A failed fetch becomes nullopt, so that project drops out instead of failing the call.
        auto collected = collect_dependencies(std::string(project), [&](const std::string& ref) {
            auto versions = modrinth_compatible_versions(client, ref, instance.mc_version, instance.loader, stop);
            const modrinth::Version* v = versions ? pick_release_version(*versions) : nullptr;
            return v ? std::optional(modrinth_required(*v)) : std::nullopt;
        });
        // Returns before any batch request when no dependency was found.
        if (collected.empty()) return rows;
        // The batch lookup, unlike the walk's fetches, fails the whole call.
        QM_TRY(auto projects, modrinth_projects(client, collected, stop));
        for (const std::string& ref : collected) {
            // Rows follow the walk's order, not the reply's. A project missing from the reply gets
            // no row.
            auto it = std::ranges::find_if(projects, [&](const modrinth::Project& p) { return p.id == ref; });
            // Modrinth ids are compared as they are; the CurseForge branch compares through
            // cf_key.
            if (it != projects.end()) rows.push_back({it->id, it->title, it->icon_url, records(entries, it->id)});
        }
        return rows;
    }
    if (source != "curseforge") return fail(kUnknownSource);
    QM_TRY(CfConfig config, cf_access());
    QM_TRY(std::uint32_t project_id, parse_curseforge_id(project));
    const ModEntries entries = load_mod_entries(root, instance.id);
    // Same walk as above, over numeric ids. A failed fetch again only drops the project.
    auto collected = collect_dependencies(project_id, [&](std::uint32_t ref) {
        auto files = curseforge_compatible_files(config, client, ref, instance.mc_version, instance.loader, stop);
        const curseforge::FileInfo* f = files ? choose_curseforge_file(*files) : nullptr;
        return f ? std::optional(curseforge_required(*f)) : std::nullopt;
    });
    if (collected.empty()) return rows;
    QM_TRY(auto mods, curseforge_mods(config, client, collected, stop));
    for (std::uint32_t ref : collected) {
        auto it = std::ranges::find_if(mods, [&](const curseforge::Mod& m) { return m.id == ref; });
        if (it != mods.end())
            rows.push_back({std::to_string(it->id), it->name, logo_of(*it), records(entries, cf_key(it->id))});
    }
    return rows;
}

}  // namespace quillomere
