#include "game/install.hpp"

#include <set>
#include <sys/stat.h>
#include <utility>

#include "base/fsutil.hpp"
#include "base/paths.hpp"

namespace quillomere {

Status read_json(const JsonValue& v, AssetObject& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct AssetObject"));
    QM_TRY_STATUS(r.required("hash", out.hash));
    QM_TRY_STATUS(r.required("size", out.size));
    return {};
}

Status read_json(const JsonValue& v, AssetIndex& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct AssetIndex"));
    QM_TRY_STATUS(r.required("objects", out.objects));
    QM_TRY_STATUS(r.optional("virtual", out.is_virtual));
    QM_TRY_STATUS(r.optional("map_to_resources", out.map_to_resources));
    return {};
}

Result<AssetIndex> parse_asset_index(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    AssetIndex out;
    QM_TRY_STATUS(read_json(v, out));
    return out;
}

Result<fs::path> client_jar_path(const fs::path& root, const VersionJson& version) {
    if (!is_safe_file_name(version.id)) return fail("bad version id");
    return root / "versions" / version.id / (version.id + ".jar");
}

bool is_sha1_hex(std::string_view text) {
    if (text.size() != 40) return false;
    for (unsigned char c : text) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

Result<GameFilePlan> plan_game_files(const fs::path& root, const VersionJson& version) {
    if (!version.downloads || !version.downloads->client) return fail("no client download");
    const Artifact& client = *version.downloads->client;
    QM_TRY(fs::path jar, client_jar_path(root, version));
    DownloadJob client_job{client.url, std::move(jar), client.size, client.sha1};

    GameFilePlan plan;
    QM_TRY(plan.libraries, resolve_libraries(root, version.libraries, false));
    for (const auto& lib : plan.libraries)
        if (!lib.download.url.empty()) plan.library_jobs.push_back(lib.download);
    if (!client_job.url.empty()) plan.library_jobs.push_back(std::move(client_job));
    return plan;
}

Result<std::vector<DownloadJob>> asset_object_jobs(const fs::path& root, const AssetIndex& index) {
    const fs::path objects = root / "assets" / "objects";
    std::vector<DownloadJob> jobs;
    jobs.reserve(index.objects.size());
    // "<objects>/<first two digits>/<hash>", put together as text: one parse
    // of the path instead of one per joined part.
    std::string folder = objects.native();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string_view base = kAssetObjectBase;
    // One job per asset, as the progress counts them; names that share one
    // hash share one file, which the batch checks and fetches once.
    for (const auto& [name, object] : index.objects) {
        if (!is_sha1_hex(object.hash)) return fail("bad asset hash");
        const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
        std::string url;
        url.reserve(base.size() + 3 + object.hash.size());
        url.append(base).append(prefix).append("/").append(object.hash);
        std::string dest;
        dest.reserve(folder.size() + 3 + object.hash.size());
        dest.append(folder).append(prefix).append("/").append(object.hash);
        jobs.push_back(DownloadJob{std::move(url), fs::path(std::move(dest)), object.size, object.hash});
    }
    return jobs;
}

namespace {

// Copies an asset object under its name; an existing destination (any file,
// whatever its content) is left alone. The copy goes through a temporary file
// and a rename, so an interrupted copy never leaves a truncated file behind.
Status copy_asset(const fs::path& object, const fs::path& dest) {
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0) return {};
    QM_TRY_STATUS(create_dirs(dest.parent_path()));
    QM_TRY(std::string data, read_file(object));
    // The temporary file gets a unique name, so no other file of the folder
    // (an asset or a player's file named "<name>.tmp") is ever written, and
    // the rename never replaces a file that appeared meanwhile.
    fs::path tmp = dest;
    tmp += ".tmp";
    return atomic_write(dest, tmp, data, {.keep_existing = true});
}

}  // namespace

Result<std::vector<LibraryFile>> install_game_files(const fs::path& game_dir, std::uint8_t parallel_downloads,
                                                    const fs::path& root, const HttpClient& client,
                                                    const VersionJson& version, EventSink& events,
                                                    std::stop_token stop, ProgressThrottle* throttle) {
    auto batch = [&](std::string_view stage, std::vector<DownloadJob> jobs) -> Status {
        if (throttle) return download_batch(events, *throttle, client, stage, std::move(jobs), parallel_downloads, stop);
        return download_batch(events, client, stage, std::move(jobs), parallel_downloads, stop);
    };

    QM_TRY(GameFilePlan plan, plan_game_files(root, version));
    QM_TRY_STATUS(batch("libraries", std::move(plan.library_jobs)));

    if (!version.assetIndex) return std::move(plan.libraries);
    const AssetIndexRef& ref = *version.assetIndex;
    if (!is_valid_asset_index_id(ref.id)) return fail("bad asset id");
    const fs::path index_path = root / "assets" / "indexes" / (ref.id + ".json");
    QM_TRY_STATUS(download_file(client, DownloadJob{ref.url, index_path, ref.size, ref.sha1}, stop));
    QM_TRY(std::string index_text, read_file(index_path));
    QM_TRY(AssetIndex index, parse_asset_index(index_text));

    QM_TRY(std::vector<DownloadJob> object_jobs, asset_object_jobs(root, index));
    QM_TRY_STATUS(batch("assets", std::move(object_jobs)));

    fs::path target;
    if (index.map_to_resources) target = game_dir / "resources";
    else if (index.is_virtual) target = root / "assets" / "virtual" / ref.id;
    else return std::move(plan.libraries);

    const fs::path objects = root / "assets" / "objects";
    for (const auto& [name, object] : index.objects) {
        if (stop.stop_requested()) return fail(kCancelled);
        QM_TRY(fs::path dest, safe_join(target, name));
        QM_TRY_STATUS(copy_asset(objects / object.hash.substr(0, 2) / object.hash, dest));
    }
    return std::move(plan.libraries);
}

}  // namespace quillomere
