/*
 * Installs modpacks into new instances, either from a Modrinth or CurseForge catalogue version or
 * from a local pack file. A catalogue install first downloads the pack archive to the cache.
 * install_mrpack_archive or install_cf_archive then reads its index or manifest and creates the
 * instance. Through or_remove it extracts the overrides and downloads the listed files into the
 * game folder, removing the instance when a step fails. finish_pack records the source, stores the
 * icon, identifies mods and reloads the record. When env.created holds the frame's record, each
 * write after creation runs only while the folder still carries this install's mark, and the stop
 * token is checked between the steps.
 */
#include "packs/pack_install.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/fsutil.hpp"
#include "base/process.hpp"
#include "base/paths.hpp"
#include "catalogues/details.hpp"
#include "catalogues/modrinth.hpp"
#include "content/identify.hpp"
#include "content/metadata.hpp"
#include "net/hosts.hpp"
#include "packs/cf_manifest.hpp"
#include "packs/mr_index.hpp"
#include "packs/pack_archive.hpp"
#include "packs/pack_frame.hpp"

namespace quillomere {

namespace {

// CurseForge look-ups ask for at most this many ids per request.
constexpr std::size_t kCfBatch = 200;
// The hash algorithm value that cf_file_sha1 accepts as a sha1.
constexpr std::uint32_t kCfHashSha1 = 1;

// Runs `steps` for an instance just created; when they fail the instance is
// removed again (its own removal failing changes nothing) and their error is
// returned. The instance is marked as this install's own first (the frame's
// record, or one of its own outside the frame), so that a launcher killed
// meanwhile finds the half-installed instance at its next start, and so that
// no clean-up ever removes a folder that has stopped being this install's.
// Inside the frame the mark stays until the whole install ends: a stop after
// the steps still removes the instance.
Status or_remove(const PackEnv& env, const Instance& instance, const std::function<Status()>& steps) {
    // Outside a frame a local record is used, which lives only for this call; inside a frame the
    // frame's record keeps the instance until the whole install ends.
    std::optional<CreatedInstances> own;
    CreatedInstances& created = env.created ? *env.created : own.emplace(env.root);
    Status status = created.add(instance);
    // When add fails the steps are skipped and add's error takes the failure path below.
    if (status) status = steps();
    if (!status) {
        // Steps that failed because the player removed the instance say so.
        if (Status own = created.while_own(instance.id, [] { return Status{}; }); !own) status = std::move(own);
        (void)created.remove(instance.id);
        return status;
    }
    // Only the local record drops its mark at once; the frame's record keeps it until
    // run_pack_frame calls keep_all.
    if (own) own->keep_all();
    return status;
}

// Chooses the game sub-folder for a CurseForge class id, for example 6552 gives "shaderpacks"; an
// unknown or absent class goes to "mods".
std::string_view cf_folder(std::optional<std::uint32_t> class_id) {
    if (class_id == 12u) return "resourcepacks";
    if (class_id == 6552u) return "shaderpacks";
    if (class_id == 6945u) return "datapacks";
    return "mods";
}

// Asks `lookup` for the ids in consecutive batches, one request at a time.
template <class T, class F>
Result<std::vector<T>> in_batches(const std::vector<std::uint32_t>& ids, F&& lookup) {
    std::vector<T> all;
    // 450 ids give requests of 200, 200 and 50, with results appended in request order; the first
    // failed request fails the whole look-up and drops what was gathered.
    for (std::size_t start = 0; start < ids.size(); start += kCfBatch) {
        std::vector<std::uint32_t> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                         ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kCfBatch)));
        QM_TRY(std::vector<T> part, lookup(batch));
        std::move(part.begin(), part.end(), std::back_inserter(all));
    }
    return all;
}

// Runs `act` while the instance is still this install's own (its mark, under
// its lock); "instance not found: <id>" once the player has removed it, even
// when another instance has taken the id since. Outside a frame (an install
// that keeps its instance at once) nothing is checked.
Status while_own(const PackEnv& env, std::string_view id, const std::function<Status()>& act) {
    // Without a frame record the action runs with no lock and no mark check.
    if (!env.created) return act();
    return env.created->while_own(id, act);
}

// The instance's game folder as a path through a handle of the folder,
// opened while it is this install's own: the pack's files written through it
// land in that folder whatever happens at its path meanwhile, never in
// another instance that took the id. `handle` keeps the folder open.
Result<fs::path> own_game_folder(const PackEnv& env, std::string_view id, UniqueFd& handle) {
    QM_TRY_STATUS(while_own(env, id, [&]() -> Status {
        // The handle is opened under the instance's lock while the mark is still there, so it
        // refers to this install's folder.
        QM_TRY(handle, hold_folder(instance_game_dir(env.root, id)));
        return {};
    }));
    // The returned path is derived from the held handle, not from the instance id, so later joins
    // and writes go through the folder that was checked.
    return held_folder_path(handle);
}

void identify_quietly(const PackEnv& env, std::string_view id) {
    (void)identify_unknown_mods(env.root, env.client, id, env.stop, [&]() -> Status {
        return env.created ? env.created->own(id) : Status{};
    });
}

// The finishing steps of an installed pack, each only while the instance is
// still this install's own: its source, its icon, its mods identified, and
// its record as it is then.
Result<Instance> finish_pack(const PackEnv& env, std::string_view id, const std::string& source,
                             const std::optional<std::string>& icon) {
    QM_TRY_STATUS(while_own(env, id, [&]() -> Status {
        // The source is written under the instance's lock and only while the folder is still this
        // install's.
        QM_TRY_STATUS(update_instance(env.root, id, [&](Instance& i) -> Status {
            i.source = source;
            return {};
        }));
        return {};
    }));
    QM_TRY_STATUS(check_pack_stop(env.stop));
    // A missing, disallowed or failed icon is skipped without error, and a failed store of the
    // icon is ignored as well.
    if (auto bytes = fetch_pack_icon(env.client, icon, env.stop))
        (void)while_own(env, id, [&] { return store_instance_icon(env.root, id, *bytes); });
    QM_TRY_STATUS(check_pack_stop(env.stop));
    identify_quietly(env, id);
    QM_TRY_STATUS(check_pack_stop(env.stop));
    // The record is reloaded so that the returned instance includes the source and icon set above.
    Instance record;
    QM_TRY_STATUS(while_own(env, id, [&]() -> Status {
        QM_TRY(record, load_instance(env.root, id));
        return {};
    }));
    return record;
}

}  // namespace

std::string serialize_pack_result(const Instance& instance, const std::vector<ManualFile>& manual) {
    // The JSON object is built by appending text: {"instance":<instance>,"manual":<missing
    // files>}.
    std::string out = "{\"instance\":";
    serialize_instance(instance, out);
    out += ",\"manual\":";
    out += serialize_missing_files(manual);
    out += "}";
    return out;
}

bool is_pack_version_id(std::string_view id) {
    // Only letters, digits, '.', '_' and '-' are allowed, with 1 to 64 characters, no leading dot
    // and no "..": "a1.b_2" passes, while ".x", "a..b" and "a/b" fail.
    if (id.empty() || id.size() > 64 || id.front() == '.' || id.find("..") != std::string_view::npos) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
               c == '-';
    });
}

std::optional<std::string> cf_file_sha1(const curseforge::FileInfo& file) {
    // The first hash with the sha1 algorithm value wins; a file without one gives nullopt.
    for (const curseforge::FileHash& h : file.hashes)
        if (h.algo == kCfHashSha1) return h.value;
    return std::nullopt;
}

std::string cf_no_download_text() {
    return "The author does not allow downloads outside " + std::string(hosts::kCurseForgeSite);
}

Result<fs::path> download_to_cache(const fs::path& root, const HttpClient& client, std::string_view file_name,
                                   const std::string& url, std::optional<std::uint64_t> size,
                                   std::optional<std::string> sha1, std::stop_token stop) {
    // file_name is joined unchecked, so callers pass plain names made from checked or numeric ids.
    fs::path dest = root / "cache" / std::string(file_name);
    QM_TRY_STATUS(download_file(client, DownloadJob{url, dest, size, std::move(sha1)}, stop));
    return dest;
}

Status download_pack_files(EventSink& events, const HttpClient& client, std::vector<DownloadJob> jobs,
                           unsigned width, std::stop_token stop) {
    std::set<std::string> seen;
    // Only the first job for each destination is kept, so a later duplicate is dropped even when
    // its URL differs.
    std::erase_if(jobs, [&](const DownloadJob& job) { return !seen.insert(job.dest).second; });
    // A width of 0 becomes 1, so at least one transfer runs.
    return download_batch(events, client, "pack", std::move(jobs), std::max(width, 1u), std::move(stop));
}

std::optional<std::string> fetch_pack_icon(const HttpClient& client, const std::optional<std::string>& icon,
                                           std::stop_token stop) {
    // Only an allowed image URL is fetched, with the body capped at kMaxIconBytes; any failure
    // gives nullopt.
    if (!icon || !is_allowed_image_url(*icon)) return std::nullopt;
    HttpRequest request{.url = *icon, .max_body = kMaxIconBytes};
    auto response = client.send(request, stop);
    if (!response) return std::nullopt;
    return std::move(response->body);
}

// ---- Modrinth ---------------------------------------------------------------------

Result<Instance> install_mrpack_archive(const PackEnv& env, const fs::path& archive, unsigned width) {
    QM_TRY(std::string bytes, read_zip_entry(archive, "modrinth.index.json"));
    QM_TRY(MrIndex index, parse_mr_index(bytes));
    auto minecraft = index.dependencies.find("minecraft");
    // A pack without a minecraft dependency fails before any instance is created.
    if (minecraft == index.dependencies.end()) return fail("pack has no minecraft version");
    PackLoader loader = mr_pack_loader(index.dependencies);
    QM_TRY_STATUS(check_pack_stop(env.stop));
    QM_TRY(Instance instance,
           new_instance(env.root, index.name, minecraft->second, loader.loader, loader.version, "mrpack"));
    UniqueFd game_folder;
    QM_TRY_STATUS(or_remove(env, instance, [&]() -> Status {
        QM_TRY(const fs::path game, own_game_folder(env, instance.id, game_folder));
        std::vector<DownloadJob> jobs;
        for (const MrFile& file : index.files) {
            // Non-client files are skipped, and each remaining file uses its first allowed
            // download URL.
            if (!is_client_file(file)) continue;
            auto url = std::find_if(file.downloads.begin(), file.downloads.end(),
                                    [](const std::string& u) { return is_allowed_download_url(u); });
            if (url == file.downloads.end()) return fail("no allowed download host for " + file.path);
            auto sha1 = mr_file_sha1(file);
            // A file without a sha1 fails the steps, and or_remove then removes the instance.
            if (!sha1) return fail("file without sha1");
            // safe_join rejects an index path that would leave the game folder, which fails the
            // whole install.
            QM_TRY(fs::path dest, safe_join(game, file.path));
            jobs.push_back({*url, std::move(dest), file.fileSize, std::move(sha1)});
        }
        QM_TRY_STATUS(check_pack_stop(env.stop));
        // The overrides are extracted before the downloads start, and each stage is preceded by a
        // stop check.
        QM_TRY_STATUS(extract_mr_overrides(archive, game, env.stop));
        QM_TRY_STATUS(check_pack_stop(env.stop));
        return download_pack_files(env.events, env.client, std::move(jobs), width, env.stop);
    }));
    // The returned instance is the record as created; the source and icon are set later by the
    // caller.
    return instance;
}

Result<Instance> install_modrinth_pack(const PackEnv& env, std::string_view project, std::string_view version,
                                       const std::optional<std::string>& icon) {
    QM_TRY(auto versions, modrinth_project_versions(env.client, project, env.stop));
    // The requested version must match one of the project's versions by exact id.
    auto chosen = std::find_if(versions.begin(), versions.end(), [&](const auto& v) { return v.id == version; });
    if (chosen == versions.end()) return fail("version not found");
    if (chosen->files.empty()) return fail("version has no file");
    auto file = std::find_if(chosen->files.begin(), chosen->files.end(), [](const auto& f) { return f.primary; });
    if (file == chosen->files.end()) file = chosen->files.begin();
    // The version id names the cache file, so it must be a plain name.
    if (!is_allowed_download_url(file->url) || !file->filename.ends_with(".mrpack") || !is_pack_version_id(chosen->id))
        return fail("unexpected pack file");
    // The archive is cached as "<version id>.mrpack"; is_pack_version_id above keeps that a plain
    // file name.
    QM_TRY(fs::path archive, download_to_cache(env.root, env.client, chosen->id + ".mrpack", file->url, file->size,
                                               file->hashes.sha1, env.stop));
    QM_TRY_STATUS(check_pack_stop(env.stop));
    const unsigned width = env.settings().parallel_downloads;
    // If the install fails, QM_TRY returns before the removal below, so the archive stays in the
    // cache.
    QM_TRY(Instance instance, install_mrpack_archive(env, archive, width));
    std::error_code ignored;
    fs::remove(archive, ignored);
    QM_TRY_STATUS(check_pack_stop(env.stop));
    // The source is recorded as "modrinth:<project>" with the project exactly as given.
    return finish_pack(env, instance.id, "modrinth:" + std::string(project), icon);
}

// ---- CurseForge -------------------------------------------------------------------

Result<PackResult> install_cf_archive(const PackEnv& env, const CfConfig& cf, const fs::path& archive,
                                      unsigned width) {
    QM_TRY(std::string bytes, read_zip_entry(archive, "manifest.json"));
    QM_TRY(CfManifest manifest, read_cf_manifest(bytes));
    // The loader and its version are derived from the manifest's minecraft section.
    PackLoader loader = cf_pack_loader(manifest.minecraft);
    QM_TRY_STATUS(check_pack_stop(env.stop));
    QM_TRY(Instance instance, new_instance(env.root, manifest.name, manifest.minecraft.version, loader.loader,
                                           loader.version, "curseforge"));
    UniqueFd game_folder;
    std::vector<ManualFile> manual;
    QM_TRY_STATUS(or_remove(env, instance, [&]() -> Status {
        QM_TRY(const fs::path game, own_game_folder(env, instance.id, game_folder));
        // Only required files are installed; the two id lists run in parallel and may repeat a
        // project.
        std::vector<std::uint32_t> file_ids, project_ids;
        for (const CfFile& f : manifest.files)
            if (f.required) {
                file_ids.push_back(f.fileID);
                project_ids.push_back(f.projectID);
            }
        std::vector<curseforge::FileInfo> files;
        std::map<std::uint32_t, std::optional<std::uint32_t>> class_of;
        // With no required files both look-ups are skipped, leaving no jobs and no manual files.
        if (!file_ids.empty()) {
            QM_TRY(files, in_batches<curseforge::FileInfo>(file_ids, [&](const std::vector<std::uint32_t>& batch) {
                       return curseforge_files(cf, env.client, batch, env.stop);
                   }));
            QM_TRY(auto mods, in_batches<curseforge::Mod>(project_ids, [&](const std::vector<std::uint32_t>& batch) {
                       return curseforge_mods(cf, env.client, batch, env.stop);
                   }));
            // class_of maps each returned mod to its class; a file whose mod was not returned
            // lands in "mods".
            for (const curseforge::Mod& m : mods) class_of[m.id] = m.classId;
        }
        std::vector<DownloadJob> jobs;
        for (const curseforge::FileInfo& file : files) {
            auto known = class_of.find(file.modId);
            std::string folder(cf_folder(known == class_of.end() ? std::nullopt : known->second));
            // A file without a download URL, or with a disallowed one, is listed for manual
            // download along with its target folder instead of failing the install.
            if (file.downloadUrl && is_allowed_download_url(*file.downloadUrl)) {
                // The file name is joined under its class folder, and safe_join rejects a name
                // that would leave it.
                QM_TRY(fs::path dest, safe_join(game / folder, file.fileName));
                jobs.push_back({*file.downloadUrl, std::move(dest), file.fileLength, cf_file_sha1(file)});
            } else {
                manual.push_back({file.fileName, file.modId, std::move(folder)});
            }
        }
        QM_TRY_STATUS(check_pack_stop(env.stop));
        // The overrides folder is the one named in the manifest.
        QM_TRY_STATUS(extract_zip_folder(archive, manifest.overrides, game, env.stop));
        QM_TRY_STATUS(check_pack_stop(env.stop));
        QM_TRY_STATUS(download_pack_files(env.events, env.client, std::move(jobs), width, env.stop));
        // The final stop check makes a stop during the downloads fail the steps, so or_remove
        // removes the instance.
        return check_pack_stop(env.stop);
    }));
    {
        // The manual list is saved under the metadata lock, only while the folder still carries
        // the mark.
        QM_TRY(auto guard, lock_metadata(env.root, instance.id));
        if (env.created) QM_TRY_STATUS(env.created->own(instance.id));
        save_missing_files(env.root, instance.id, manual);
    }
    return PackResult{std::move(instance), std::move(manual)};
}

Result<PackResult> install_curseforge_pack(const PackEnv& env, std::string_view project, std::string_view version,
                                           const std::optional<std::string>& icon) {
    QM_TRY(std::uint32_t project_id, parse_curseforge_id(project));
    // Both the project id and the file id must parse before any request is made.
    QM_TRY(std::uint32_t file_id, parse_curseforge_id(version));
    // Settings are copied once, so the CurseForge configuration and the download width come from
    // the same snapshot.
    const Settings settings = env.settings();
    QM_TRY(CfConfig cf, curseforge_config(settings));
    QM_TRY(auto files, curseforge_mod_files(cf, env.client, project_id, env.stop));
    auto file = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.id == file_id; });
    if (file == files.end()) return fail("version not found");
    if (!file->downloadUrl) return fail(cf_no_download_text());
    if (!is_allowed_download_url(*file->downloadUrl) || !file->fileName.ends_with(".zip"))
        return fail("unexpected pack file");
    QM_TRY(fs::path archive, download_to_cache(env.root, env.client, "cf-" + std::to_string(file_id) + ".zip",
                                               *file->downloadUrl, file->fileLength, cf_file_sha1(*file), env.stop));
    auto installed = install_cf_archive(env, cf, archive, settings.parallel_downloads);
    // A stopped install keeps the archive for the next attempt.
    std::error_code ignored;
    // A success or a failure without a stop removes the archive; a failure while a stop is
    // requested leaves it in place.
    if (installed || !env.stop.stop_requested()) fs::remove(archive, ignored);
    if (!installed) return fail(std::move(installed.error()));
    QM_TRY_STATUS(check_pack_stop(env.stop));
    // The source uses the parsed numeric project id, "curseforge:<id>".
    QM_TRY(Instance reloaded, finish_pack(env, installed->instance.id, "curseforge:" + std::to_string(project_id), icon));
    return PackResult{std::move(reloaded), std::move(installed->manual)};
}

// ---- pack files -------------------------------------------------------------------

Result<PackResult> import_pack_file(const PackEnv& env, const fs::path& path) {
    const Settings settings = env.settings();
    // The kind is read from the archive's entries, so the file's name and extension play no part.
    QM_TRY(std::string kind, detect_pack_kind(path));
    QM_TRY_STATUS(check_pack_stop(env.stop));
    if (kind == "mrpack") {
        QM_TRY(Instance instance, install_mrpack_archive(env, path, settings.parallel_downloads));
        QM_TRY_STATUS(check_pack_stop(env.stop));
        // Unlike a catalogue install, a Modrinth pack file sets no source or icon; it only
        // identifies mods.
        identify_quietly(env, instance.id);
        QM_TRY_STATUS(check_pack_stop(env.stop));
        // This last check fails the import with "instance not found" if the player removed the
        // instance meanwhile.
        QM_TRY_STATUS(while_own(env, instance.id, [] { return Status{}; }));
        return PackResult{std::move(instance), {}};
    }
    // Any kind other than "mrpack" here is "curseforge"; the pack file itself is never deleted.
    QM_TRY(CfConfig cf, curseforge_config(settings));
    return install_cf_archive(env, cf, path, settings.parallel_downloads);
}

}  // namespace quillomere
