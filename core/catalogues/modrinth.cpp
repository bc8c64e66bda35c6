#include "catalogues/modrinth.hpp"

namespace quillomere {

namespace modrinth {

// Keys with a default may be missing but not null; only optional fields take null.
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

}  // namespace modrinth

namespace {

Result<ModrinthVersionMap> read_version_map(std::string_view body) {
    QM_TRY(JsonValue value, parse_json(body));
    const JsonMembers* members = value.as_object();
    if (!members) return fail("invalid type: " + value.describe() + ", expected a map");
    ModrinthVersionMap out;
    for (const auto& [hash, item] : *members) {
        modrinth::Version version;
        QM_TRY_STATUS(modrinth::read_json(item, version));
        out.insert_or_assign(hash, std::move(version));
    }
    return out;
}

}  // namespace

Result<ModrinthVersionMap> parse_modrinth_version_map(const HttpResponse& response) {
    auto map = read_version_map(response.body);
    if (!map) return fail(std::move(map.error()).context("error decoding response body"));
    return map;
}

Result<ModrinthVersionMap> modrinth_version_files(const HttpClient& client, const std::vector<std::string>& hashes,
                                                  std::stop_token stop) {
    if (hashes.empty()) return ModrinthVersionMap{};
    nlohmann::ordered_json body;
    body["algorithm"] = "sha1";
    body["hashes"] = hashes;
    HttpRequest request{.url = std::string(kModrinthApiBase) + "/version_files", .max_body = kJsonBodyCap};
    request.json(body);
    QM_TRY(auto response, client.send(request, std::move(stop)));
    QM_TRY_STATUS(check_status(response));
    return parse_modrinth_version_map(response);
}

}  // namespace quillomere
