// The parts of version loading that reach the network: the manifest fetch
// and the load along the parent chain. Kept apart from the pure records and
// merge so that those link without the HTTP client.
#include <sys/stat.h>

#include "net/download.hpp"
#include "base/fsutil.hpp"
#include "game/versions.hpp"

namespace quillomere {

Result<Manifest> fetch_version_manifest(const HttpClient& client, std::stop_token stop) {
    HttpRequest request;
    request.url = kVersionManifestUrl;
    QM_TRY(HttpResponse response, client.send(request, stop));
    return parse_manifest(response.body);
}

Result<VersionJson> load_version_json(const fs::path& root, const HttpClient& client, std::string_view id,
                                      std::stop_token stop) {
    std::vector<VersionJson> chain;
    std::string current(id);
    for (int pass = 0; pass < kMaxVersionChain; ++pass) {
        auto path = version_json_path(root, current);
        if (!path) return fail("bad version id");
        struct stat st {};
        if (::stat(path->c_str(), &st) != 0) {
            QM_TRY(Manifest manifest, fetch_version_manifest(client, stop));
            const ManifestEntry* entry = nullptr;
            for (const auto& e : manifest.versions) {
                if (e.id == current) {
                    entry = &e;
                    break;
                }
            }
            if (!entry) return fail("unknown version " + current);
            DownloadJob job{entry->url, *path, std::nullopt, entry->sha1};
            QM_TRY_STATUS(download_file(client, job, stop));
        }
        // A regular file of sane size only: a pipe or a huge file planted
        // under "versions" must neither hang nor flood the launch.
        QM_TRY(std::string text, read_file_capped(*path, kMaxRecordFileBytes));
        auto record = parse_version_json(text);
        if (!record) return fail(std::move(record.error()).context("parse " + path->string()));
        chain.push_back(std::move(*record));
        if (!chain.back().inheritsFrom) break;
        current = *chain.back().inheritsFrom;
    }
    if (chain.empty()) return fail("empty chain");
    VersionJson merged = std::move(chain.back());
    for (std::size_t i = chain.size() - 1; i-- > 0;) merged = merge_version_json(std::move(merged), std::move(chain[i]));
    return merged;
}

}  // namespace quillomere
