/*
 * Lists what a Modrinth or CurseForge modpack holds without installing it. modpack_contents picks
 * the branch by source. Each branch chooses one pack version and checks its file.
 * list_archive_entry then downloads the archive, reads only the index or manifest entry and
 * deletes the archive. Modrinth entries come from the index's file paths and gain titles and icons
 * by looking up each file's sha1 and then the distinct projects. CurseForge entries come only from
 * the manifest's required projects, looked up in batches. Both lists end sorted by
 * sort_pack_entries, and serialize_pack_entries turns a list into JSON.
 */
#include "packs/pack_contents.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "catalogues/modrinth.hpp"
#include "content/content_install.hpp"
#include "packs/cf_manifest.hpp"
#include "packs/mr_index.hpp"
#include "packs/pack_archive.hpp"

namespace quillomere {

namespace {

// Sha1 hashes sent per modrinth_projects_by_hash request: 900 hashes go out as requests of 400,
// 400 and 100.
constexpr std::size_t kHashBatch = 400;
// Project ids per curseforge_mods request in curseforge_contents; the Modrinth project look-up
// sends all distinct ids in one call.
constexpr std::size_t kProjectBatch = 200;

// Downloads the list archive, reads one entry and deletes the archive, all
// under the archive's path lock. A failed read still deletes it.
Result<std::string> list_archive_entry(const PackEnv& env, const std::string& file_name, const std::string& url,
                                       std::optional<std::uint64_t> size, std::optional<std::string> sha1,
                                       std::string_view entry) {
    const fs::path archive = env.root / "cache" / file_name;
    PathLock hold(archive);
    QM_TRY_STATUS(download_to_cache(env.root, env.client, file_name, url, size, std::move(sha1), env.stop));
    // The read's result, bytes or error, is returned only after the archive has been removed.
    auto bytes = read_zip_entry(archive, entry);
    std::error_code ignored;
    fs::remove(archive, ignored);
    return bytes;
}

Result<std::vector<PackEntry>> modrinth_contents(const PackEnv& env, std::string_view project) {
    QM_TRY(auto versions, modrinth_project_versions(env.client, project, env.stop));
    const modrinth::Version* version = pick_release_version(versions);
    // Without a chosen version the listing ends before anything is downloaded.
    if (!version) return fail("no version");
    if (version->files.empty()) return fail("version has no file");
    // The primary file is preferred; without one the first file is listed.
    auto file = std::find_if(version->files.begin(), version->files.end(), [](const auto& f) { return f.primary; });
    if (file == version->files.end()) file = version->files.begin();
    // The file name must be at least as long as ".mrpack" and end with it, the size must be within
    // kMaxListedPackBytes, and the version id must be a plain name because it becomes part of the
    // cache file name.
    if (!is_allowed_download_url(file->url) || file->filename.size() < 7 || !file->filename.ends_with(".mrpack") ||
        file->size > kMaxListedPackBytes || !is_pack_version_id(version->id))
        return fail("unexpected pack file");
    QM_TRY(std::string bytes, list_archive_entry(env, "list-" + version->id + ".mrpack", file->url, file->size,
                                                 file->hashes.sha1, "modrinth.index.json"));
    QM_TRY(auto listed, read_mr_index(bytes));

    // Only files with a sha1 can be matched to a project; the others keep their path-derived
    // title.
    std::vector<std::string> hashes;
    for (const auto& f : listed)
        if (f.sha1) hashes.push_back(*f.sha1);
    std::unordered_map<std::string, std::string> project_of;
    for (std::size_t start = 0; start < hashes.size(); start += kHashBatch) {
        std::vector<std::string> batch(hashes.begin() + static_cast<std::ptrdiff_t>(start),
                                       hashes.begin() + static_cast<std::ptrdiff_t>(std::min(hashes.size(), start + kHashBatch)));
        QM_TRY(auto part, modrinth_projects_by_hash(env.client, batch, env.stop));
        // A hash answered in two batches keeps the later answer.
        for (auto& [hash, id] : part) project_of.insert_or_assign(hash, std::move(id));
    }
    // The set drops projects shared by several files and orders the ids, so each project is
    // requested once.
    std::set<std::string> distinct;
    for (const auto& [hash, id] : project_of) distinct.insert(id);
    QM_TRY(auto projects, modrinth_projects(env.client, std::vector<std::string>(distinct.begin(), distinct.end()),
                                            env.stop));
    std::map<std::string, const modrinth::Project*> by_id;
    // try_emplace keeps the first project for a repeated id; the pointers stay valid because
    // projects lives until the function returns.
    for (const auto& p : projects) by_id.try_emplace(p.id, &p);

    std::vector<PackEntry> entries;
    for (const auto& f : listed) {
        // Each index file gives one entry, titled and classified by its path:
        // "mods/Sodium-0.5.jar" starts with title "Sodium-0.5", kind "mod" and no icon or project
        // id.
        PackEntry e{title_from_path(f.path), std::nullopt, kind_from_path(f.path), f.path, std::nullopt};
        if (f.sha1) {
            auto mapped = project_of.find(*f.sha1);
            // Both look-ups must succeed: a hash with no project, or a project the catalogue did
            // not return, leaves the path-derived entry unchanged.
            auto project_it = mapped == project_of.end() ? by_id.end() : by_id.find(mapped->second);
            if (project_it != by_id.end()) {
                e.title = project_it->second->title;
                e.icon = project_it->second->icon_url;
                e.project_id = project_it->second->id;
            }
        }
        entries.push_back(std::move(e));
    }
    sort_pack_entries(entries);
    return entries;
}

// Maps a CurseForge class id to the listed kind, for example 12 to "resourcepack"; any other id,
// or none, counts as "mod".
std::string cf_kind(std::optional<std::uint32_t> class_id) {
    if (class_id == 12u) return "resourcepack";
    if (class_id == 6552u) return "shader";
    if (class_id == 6945u) return "other";
    return "mod";
}

Result<std::vector<PackEntry>> curseforge_contents(const PackEnv& env, std::string_view project) {
    QM_TRY(CfConfig cf, curseforge_config(env.settings()));
    QM_TRY(std::uint32_t project_id, parse_curseforge_id(project));
    QM_TRY(auto files, curseforge_mod_files(cf, env.client, project_id, env.stop));
    const curseforge::FileInfo* chosen = nullptr;
    // The newest release file wins: releaseType 1 with the largest id, where >= lets a later file
    // with an equal id replace an earlier one.
    for (const auto& f : files)
        if (f.releaseType == 1 && (!chosen || f.id >= chosen->id)) chosen = &f;
    // Without any release file the largest id among all files is taken.
    if (!chosen)
        for (const auto& f : files)
            if (!chosen || f.id >= chosen->id) chosen = &f;
    if (!chosen) return fail("no version");
    if (!chosen->downloadUrl) return fail(cf_no_download_text());
    // The CurseForge file needs only an allowed URL, a ".zip" name and a size within
    // kMaxListedPackBytes; its id is numeric, so the cache name needs no further check.
    if (!is_allowed_download_url(*chosen->downloadUrl) || !chosen->fileName.ends_with(".zip") ||
        chosen->fileLength > kMaxListedPackBytes)
        return fail("unexpected pack file");
    QM_TRY(std::string bytes, list_archive_entry(env, "list-cf-" + std::to_string(chosen->id) + ".zip",
                                                 *chosen->downloadUrl, chosen->fileLength, cf_file_sha1(*chosen),
                                                 "manifest.json"));
    QM_TRY(CfManifest manifest, read_cf_manifest(bytes));
    // Only required files count; the set keeps each project once and in ascending order.
    std::set<std::uint32_t> ids;
    for (const CfFile& f : manifest.files)
        if (f.required) ids.insert(f.projectID);
    const std::vector<std::uint32_t> sorted(ids.begin(), ids.end());
    std::vector<PackEntry> entries;
    for (std::size_t start = 0; start < sorted.size(); start += kProjectBatch) {
        std::vector<std::uint32_t> batch(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                                         sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), start + kProjectBatch)));
        QM_TRY(auto mods, curseforge_mods(cf, env.client, batch, env.stop));
        // One entry per mod the catalogue returned, with an empty file path and the mod id as
        // project id; a requested project that is not returned gives no entry.
        for (const auto& m : mods)
            entries.push_back({m.name, m.logo ? std::optional(m.logo->thumbnailUrl) : std::nullopt, cf_kind(m.classId),
                               "", std::to_string(m.id)});
    }
    sort_pack_entries(entries);
    return entries;
}

}  // namespace

std::string title_from_path(std::string_view path) {
    auto slash = path.rfind('/');
    // Without a slash the whole path is the last part; the suffix check is case-sensitive, so
    // "shaderpacks/x.JAR" keeps ".JAR" while "resourcepacks/Faithful.zip" gives "Faithful".
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last.ends_with(".jar") || last.ends_with(".zip")) last.remove_suffix(4);
    return std::string(last);
}

std::string kind_from_path(std::string_view path) {
    // For a path without a slash find gives npos and substr keeps the whole path, so "mods" on its
    // own still counts as a mod.
    std::string_view first = path.substr(0, path.find('/'));
    if (first == "mods") return "mod";
    if (first == "resourcepacks") return "resourcepack";
    if (first == "shaderpacks") return "shader";
    return "other";
}

void sort_pack_entries(std::vector<PackEntry>& entries) {
    std::vector<std::pair<std::string, PackEntry>> keyed;
    keyed.reserve(entries.size());
    // Each title is lower-cased once here instead of in every comparison.
    for (PackEntry& e : entries) keyed.emplace_back(unicode_lower(e.title), std::move(e));
    // Kinds compare byte-wise, giving the order mod, other, resourcepack, shader; entries equal in
    // kind and lowered title keep their input order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.second.kind != b.second.kind) return a.second.kind < b.second.kind;
        return a.first < b.first;
    });
    entries.clear();
    for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

std::string serialize_pack_entries(const std::vector<PackEntry>& entries) {
    // ordered_json keeps the keys in insertion order, and an absent icon or project id is written
    // as null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const PackEntry& e : entries) {
        nlohmann::ordered_json j;
        j["title"] = e.title;
        j["icon"] = e.icon ? nlohmann::ordered_json(*e.icon) : nullptr;
        j["kind"] = e.kind;
        j["file"] = e.file;
        j["project_id"] = e.project_id ? nlohmann::ordered_json(*e.project_id) : nullptr;
        out.push_back(std::move(j));
    }
    return to_compact(out);
}

Result<std::vector<PackEntry>> modpack_contents(const PackEnv& env, std::string_view source,
                                                std::string_view project) {
    // Any other source, including a differently cased name, fails before any request is made.
    if (source == "modrinth") return modrinth_contents(env, project);
    if (source == "curseforge") return curseforge_contents(env, project);
    return fail("unknown source");
}

}  // namespace quillomere
