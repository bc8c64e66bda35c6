#include "catalogues/modrinth.hpp"

#include <algorithm>

#include "catalogues/fetch.hpp"

namespace quillomere {

namespace modrinth {

// Keys with a default may be missing but not null; only optional fields take null.
Status read_json(const JsonValue& v, Hit& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Hit"));
    QM_TRY_STATUS(r.required("project_id", out.project_id));
    QM_TRY_STATUS(r.required("slug", out.slug));
    QM_TRY_STATUS(r.required("title", out.title));
    QM_TRY_STATUS(r.required("description", out.description));
    QM_TRY_STATUS(r.optional("icon_url", out.icon_url));
    QM_TRY_STATUS(r.required("downloads", out.downloads));
    QM_TRY_STATUS(r.required("author", out.author));
    QM_TRY_STATUS(r.optional("categories", out.categories));
    return {};
}

Status read_json(const JsonValue& v, SearchResult& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct SearchResult"));
    QM_TRY_STATUS(r.required("hits", out.hits));
    QM_TRY_STATUS(r.required("total_hits", out.total_hits));
    return {};
}

Status read_json(const JsonValue& v, Hashes& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Hashes"));
    QM_TRY_STATUS(r.optional("sha1", out.sha1));
    QM_TRY_STATUS(r.optional("sha512", out.sha512));
    return {};
}

Status read_json(const JsonValue& v, File& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct File"));
    QM_TRY_STATUS(r.required("url", out.url));
    QM_TRY_STATUS(r.required("filename", out.filename));
    QM_TRY_STATUS(r.required("primary", out.primary));
    QM_TRY_STATUS(r.required("size", out.size));
    QM_TRY_STATUS(r.required("hashes", out.hashes));
    return {};
}

Status read_json(const JsonValue& v, Dependency& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Dependency"));
    QM_TRY_STATUS(r.optional("project_id", out.project_id));
    QM_TRY_STATUS(r.required("dependency_type", out.dependency_type));
    return {};
}

Status read_json(const JsonValue& v, Version& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Version"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.optional("project_id", out.project_id));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("version_number", out.version_number));
    QM_TRY_STATUS(r.required("game_versions", out.game_versions));
    QM_TRY_STATUS(r.required("loaders", out.loaders));
    QM_TRY_STATUS(r.required("files", out.files));
    QM_TRY_STATUS(r.required("date_published", out.date_published));
    QM_TRY_STATUS(r.optional("version_type", out.version_type));
    QM_TRY_STATUS(r.optional("dependencies", out.dependencies));
    return {};
}

Status read_json(const JsonValue& v, Project& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Project"));
    QM_TRY_STATUS(r.optional("id", out.id));
    QM_TRY_STATUS(r.required("title", out.title));
    QM_TRY_STATUS(r.optional("icon_url", out.icon_url));
    return {};
}

}  // namespace modrinth

using catalogue::fetch;

namespace {

// Ids go into request paths; the API's ids and game versions never need more.
bool is_id_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

// A list argument travels as the compact JSON text of an array of strings.
std::string json_array(const std::vector<std::string>& items) {
    return to_compact(nlohmann::json(items));
}

// The object of hash -> Version; unlike a record, a repeated key is not an
// error: the later entry wins.
struct VersionMapBody {
    ModrinthVersionMap map;
};

Status read_json(const JsonValue& v, VersionMapBody& out) {
    const JsonMembers* members = v.as_object();
    if (!members) return fail("invalid type: " + v.describe() + ", expected a map");
    out.map.reserve(members->size());
    for (const auto& [hash, item] : *members) {
        modrinth::Version version;
        QM_TRY_STATUS(modrinth::read_json(item, version));
        out.map.insert_or_assign(hash, std::move(version));
    }
    return {};
}

HttpRequest api_get(std::string_view path) {
    return HttpRequest{.url = kModrinthApiBase + std::string(path), .max_body = kJsonBodyCap};
}

}  // namespace

Status check_modrinth_id(std::string_view id) {
    if (id.empty() || id.size() > 64 || id == "." || id == ".." || !std::ranges::all_of(id, [](char c) {
            return is_id_byte(static_cast<unsigned char>(c));
        }))
        return fail("invalid id");
    return {};
}

std::vector<std::string> modrinth_loader_names(Loader loader) {
    switch (loader) {
        case Loader::vanilla: return {};
        case Loader::fabric: return {"fabric"};
        case Loader::quilt: return {"quilt", "fabric"};
        case Loader::forge: return {"forge"};
        case Loader::neoforge: return {"neoforge"};
    }
    return {};
}

std::string modrinth_mod_facets(std::string_view game_version, Loader loader) {
    nlohmann::json facets = nlohmann::json::array();
    facets.push_back({"project_type:mod"});
    facets.push_back({"versions:" + std::string(game_version)});
    std::vector<std::string> categories;
    for (const std::string& name : modrinth_loader_names(loader)) categories.push_back("categories:" + name);
    if (!categories.empty()) facets.push_back(categories);
    return to_compact(facets);
}

Result<modrinth::SearchResult> parse_search_result(const HttpResponse& response) {
    return decode_json_body<modrinth::SearchResult>(response.body);
}

Result<std::vector<modrinth::Version>> parse_modrinth_versions(const HttpResponse& response) {
    return decode_json_body<std::vector<modrinth::Version>>(response.body);
}

Result<ModrinthVersionMap> parse_modrinth_version_map(const HttpResponse& response) {
    QM_TRY(VersionMapBody body, decode_json_body<VersionMapBody>(response.body));
    return std::move(body.map);
}

Result<std::vector<modrinth::Version>> modrinth_project_versions(const HttpClient& client, std::string_view project_id,
                                                                 std::stop_token stop) {
    QM_TRY_STATUS(check_modrinth_id(project_id));
    return fetch<std::vector<modrinth::Version>>(client, api_get("/project/" + std::string(project_id) + "/version"),
                                                 std::move(stop));
}

Result<std::vector<modrinth::Version>> modrinth_compatible_versions(const HttpClient& client,
                                                                    std::string_view project_id,
                                                                    std::string_view game_version, Loader loader,
                                                                    std::stop_token stop) {
    QM_TRY_STATUS(check_modrinth_id(project_id));
    QM_TRY_STATUS(check_modrinth_id(game_version));
    HttpRequest request = api_get("/project/" + std::string(project_id) + "/version");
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
    for (std::size_t start = 0; start < project_ids.size(); start += kGroup) {
        std::vector<std::string> group(project_ids.begin() + start,
                                       project_ids.begin() + std::min(start + kGroup, project_ids.size()));
        for (const std::string& id : group) QM_TRY_STATUS(check_modrinth_id(id));
        HttpRequest request = api_get("/projects");
        request.query({{"ids", json_array(group)}});
        QM_TRY(auto projects, fetch<std::vector<modrinth::Project>>(client, request, stop));
        std::ranges::move(projects, std::back_inserter(out));
    }
    return out;
}

Result<ModrinthVersionMap> modrinth_version_files(const HttpClient& client, const std::vector<std::string>& hashes,
                                                  std::stop_token stop) {
    if (hashes.empty()) return ModrinthVersionMap{};
    nlohmann::ordered_json body;
    body["algorithm"] = "sha1";
    body["hashes"] = hashes;
    HttpRequest request = api_get("/version_files");
    request.method = "POST";
    request.json(body);
    QM_TRY(VersionMapBody map, fetch<VersionMapBody>(client, request, std::move(stop)));
    return std::move(map.map);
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
