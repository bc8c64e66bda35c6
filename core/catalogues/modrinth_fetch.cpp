// The network half of modrinth.hpp: the reply readers and the requests.
#include <algorithm>

#include "catalogues/fetch.hpp"
#include "catalogues/modrinth.hpp"

namespace quillomere {

using catalogue::fetch;

namespace {

// A list argument travels as the compact JSON text of an array of strings.
std::string json_array(const std::vector<std::string>& items) {
    // For example, {"a","b"} gives ["a","b"], and an empty list gives [].
    return to_compact(nlohmann::json(items));
}

HttpRequest api_get(std::string_view path) {
    // The path is appended to the base as given, so it must begin with "/". Every reply body is
    // capped at `kJsonBodyCap`.
    return HttpRequest{.url = kModrinthApiBase + std::string(path), .max_body = kJsonBodyCap};
}

}  // namespace

Result<modrinth::SearchResult> parse_search_result(const HttpResponse& response) {
    // No status check is done here; the caller must already have accepted the response.
    return decode_json_body<modrinth::SearchResult>(response.body);
}

Result<std::vector<modrinth::Version>> modrinth_project_versions(const HttpClient& client, std::string_view project_id,
                                                                 std::stop_token stop) {
    // An invalid id fails before any request is built or sent.
    QM_TRY_STATUS(check_modrinth_id(project_id));
    return fetch<std::vector<modrinth::Version>>(client, api_get("/project/" + std::string(project_id) + "/version"),
                                                 std::move(stop));
}

Result<std::vector<modrinth::Version>> modrinth_compatible_versions(const HttpClient& client,
                                                                    std::string_view project_id,
                                                                    std::string_view game_version, Loader loader,
                                                                    std::stop_token stop) {
    QM_TRY_STATUS(check_modrinth_id(project_id));
    // The game version goes into the query too, so it must pass the same id rule.
    QM_TRY_STATUS(check_modrinth_id(game_version));
    HttpRequest request = api_get("/project/" + std::string(project_id) + "/version");
    // For example, fabric and "1.20.1" give loaders=["fabric"] and game_versions=["1.20.1"];
    // vanilla sends loaders=[].
    request.query({{"loaders", json_array(modrinth_loader_names(loader))},
                   {"game_versions", json_array({std::string(game_version)})}});
    return fetch<std::vector<modrinth::Version>>(client, request, std::move(stop));
}

Result<modrinth::Project> modrinth_project(const HttpClient& client, std::string_view project_id,
                                           std::stop_token stop) {
    QM_TRY_STATUS(check_modrinth_id(project_id));
    return fetch<modrinth::Project>(client, api_get("/project/" + std::string(project_id)), std::move(stop));
}

Result<std::vector<modrinth::Project>> modrinth_projects(const HttpClient& client,
                                                         const std::vector<std::string>& project_ids,
                                                         std::stop_token stop) {
    // At most 100 ids per request keeps each URL bounded.
    constexpr std::size_t kGroup = 100;
    std::vector<modrinth::Project> out;
    // For example, 250 ids make three requests covering 0..99, 100..199 and 200..249. No ids means
    // no loop and an empty result.
    for (std::size_t start = 0; start < project_ids.size(); start += kGroup) {
        std::vector<std::string> group(project_ids.begin() + start,
                                       project_ids.begin() + std::min(start + kGroup, project_ids.size()));
        // Each group is checked only when it is reached, so a bad id in a later group fails after
        // earlier requests were sent, and their results are dropped.
        for (const std::string& id : group) QM_TRY_STATUS(check_modrinth_id(id));
        HttpRequest request = api_get("/projects");
        request.query({{"ids", json_array(group)}});
        // `stop` is copied rather than moved because every group's request needs it.
        QM_TRY(auto projects, fetch<std::vector<modrinth::Project>>(client, request, stop));
        // Each group's projects are moved onto the end, keeping the reply order.
        std::ranges::move(projects, std::back_inserter(out));
    }
    return out;
}

Result<ModrinthVersionMap> modrinth_version_files(const HttpClient& client, const std::vector<std::string>& hashes,
                                                  std::stop_token stop) {
    // Checked first, so no POST is sent for an empty list.
    if (hashes.empty()) return ModrinthVersionMap{};
    nlohmann::ordered_json body;
    // `ordered_json` keeps the keys in insertion order, so the body reads algorithm, then hashes.
    body["algorithm"] = "sha1";
    body["hashes"] = hashes;
    HttpRequest request = api_get("/version_files");
    request.method = "POST";
    request.json(body);
    return fetch<ModrinthVersionMap>(client, request, std::move(stop));
}

Result<ModrinthVersionMap> modrinth_latest_versions(const HttpClient& client, const std::vector<std::string>& hashes,
                                                    Loader loader, std::string_view game_version,
                                                    std::stop_token stop) {
    QM_TRY_STATUS(check_modrinth_id(game_version));
    // The game version is checked before this, so an invalid version fails even when there are no
    // hashes.
    if (hashes.empty()) return ModrinthVersionMap{};
    nlohmann::ordered_json body;
    body["hashes"] = hashes;
    body["algorithm"] = "sha1";
    // Vanilla gives an empty loaders array.
    body["loaders"] = modrinth_loader_names(loader);
    body["game_versions"] = nlohmann::ordered_json::array({std::string(game_version)});
    HttpRequest request = api_get("/version_files/update");
    request.method = "POST";
    request.json(body);
    return fetch<ModrinthVersionMap>(client, request, std::move(stop));
}

Result<std::unordered_map<std::string, std::string>> modrinth_projects_by_hash(
    const HttpClient& client, const std::vector<std::string>& hashes, std::stop_token stop) {
    QM_TRY(auto versions, modrinth_version_files(client, hashes, std::move(stop)));
    std::unordered_map<std::string, std::string> out;
    for (auto& [hash, version] : versions)
        if (!version.project_id.empty()) out.emplace(hash, std::move(version.project_id));
    return out;
}

}  // namespace quillomere
