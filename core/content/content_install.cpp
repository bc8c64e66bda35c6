/*
 * Searches the Modrinth catalogue for content matching an instance's game version and installs one
 * project's pack file. install_content loads the instance, resolves the target folder and skips a
 * resource or shader pack whose project is already recorded. It then fetches the project's
 * versions for the game version, picks a version and a file, and checks that file. The file is
 * downloaded into a Staging area unless an identical copy is already there. The commit moves the
 * download into the folder and writes the mod entry from its callback. serialize_install_result
 * shapes the reply for both a real install and a no-op.
 */
#include "content/content_install.hpp"

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "catalogues/fetch.hpp"
#include "content/content.hpp"
#include "content/metadata.hpp"
#include "content/staging.hpp"
#include "instances/instance.hpp"
#include "net/download.hpp"
#include "net/file_check.hpp"

namespace quillomere {

std::string serialize_install_result(const std::vector<std::string>& installed,
                                     const std::vector<std::string>& manual) {
    // ordered_json keeps "installed" before "manual" in the output text.
    nlohmann::ordered_json out;
    out["installed"] = installed;
    out["manual"] = manual;
    return to_compact(out);
}

const modrinth::Version* pick_release_version(const std::vector<modrinth::Version>& versions) {
    // The returned pointer points into versions and stays valid only while that vector lives
    // unchanged; an empty vector gives nullptr.
    for (const modrinth::Version& v : versions)
        if (v.version_type == "release") return &v;
    return versions.empty() ? nullptr : &versions.front();
}

Result<std::vector<SearchHit>> search_content(const HttpClient& client, const fs::path& root, std::string_view id,
                                              std::string_view kind, std::string_view query, std::uint32_t offset,
                                              std::stop_token stop) {
    // Nothing is sent until the instance, its game version and the kind have all passed their
    // checks.
    const std::string cleaned = clean_search_query(query);
    QM_TRY(Instance instance, load_instance(root, id));
    // The game version goes into a facet string, so it must pass the Modrinth id rule.
    QM_TRY_STATUS(check_modrinth_id(instance.mc_version));
    if (kind != "mod" && kind != "shader" && kind != "datapack" && kind != "resourcepack")
        return fail("unknown content type");
    // Two facet groups, one for the project type and one for the version; for example, kind
    // "shader" on "1.20.1" gives [["project_type:shader"],["versions:1.20.1"]].
    const nlohmann::json facets = {{"project_type:" + std::string(kind)}, {"versions:" + instance.mc_version}};
    return modrinth_search(client, cleaned, to_compact(facets), kContentPageSize, offset, std::move(stop));
}

Result<std::string> install_content(const HttpClient& client, const fs::path& root, std::string_view id,
                                    std::string_view kind, std::string_view project,
                                    const std::optional<std::string>& world, std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    // Only pack kinds are accepted here, so "mod" fails.
    if (kind != "resourcepack" && kind != "shader" && kind != "datapack") return fail("unknown content type");
    // The folder is made only by the commit, while the instance exists.
    QM_TRY(fs::path folder, content_dir(root, instance.id, kind, world));
    // Data packs live per world, so one project may go into several worlds.
    if (kind != "datapack") {
        const ModEntries entries = load_mod_entries(root, instance.id);
        // An entry with the same project id under any file name counts as installed, and the reply
        // then lists nothing.
        for (const auto& [name, entry] : entries)
            if (entry.project_id == project) return serialize_install_result({}, {});
    }
    // Both values go into the request URL and query, so both are checked first.
    QM_TRY_STATUS(check_modrinth_id(project));
    QM_TRY_STATUS(check_modrinth_id(instance.mc_version));

    HttpRequest request{.url = std::string(kModrinthApiBase) + "/project/" + std::string(project) + "/version",
                        .max_body = kJsonBodyCap};
    request.query({{"game_versions", to_compact(nlohmann::json::array({instance.mc_version}))}});
    QM_TRY(auto versions, catalogue::fetch<std::vector<modrinth::Version>>(client, request, stop));
    const modrinth::Version* version = pick_release_version(versions);
    if (!version) return fail("no version for Minecraft " + instance.mc_version);
    if (version->files.empty()) return fail("version has no file");
    // Starts with the first file; the first file flagged primary replaces it.
    const modrinth::File* file = &version->files.front();
    for (const modrinth::File& f : version->files)
        if (f.primary) {
            file = &f;
            break;
        }
    // The file name becomes the name in the folder, so it must pass the content rule and must not
    // look disabled; the URL and size are checked before any download.
    if (!is_valid_content_file_name(file->filename) || is_disabled_name(file->filename) ||
        !is_allowed_download_url(file->url) || file->size > kMaxPackFileBytes)
        return fail("unexpected pack file");

    // The download waits in a folder of its own until the commit moves it
    // in; a file of that name and size in the folder is taken as present.
    Staging staged(root, StagingPurpose::content_install);
    // If the folder already holds a file with this size and SHA-1, nothing is downloaded, but the
    // commit still records the entry.
    if (!file_is_current(folder / file->filename, file->size, file->hashes.sha1)) {
        QM_TRY(fs::path dest, staged.add(file->filename, file->url));
        QM_TRY_STATUS(download_file(client, DownloadJob{file->url, dest, file->size, file->hashes.sha1}, stop));
    }

    Entry entry{std::string(project), file->filename, std::nullopt, true};
    // A missing title or icon stops nothing.
    if (auto found = modrinth_project(client, project, stop)) {
        entry.title = found->title;
        entry.icon = found->icon_url;
    }
    // The title is copied out for the reply.
    const std::string title = entry.title;
    // The callback runs inside the commit; update_mod_entries works on a fresh load and inserts or
    // replaces the entry keyed by the file name.
    QM_TRY_STATUS(staged.commit(instance.id, folder, [&] {
        return update_mod_entries(root, instance.id, [&](ModEntries& entries) {
            entries.insert_or_assign(file->filename, entry);
            return true;
        });
    }));
    return serialize_install_result({title}, {});
}

}  // namespace quillomere
