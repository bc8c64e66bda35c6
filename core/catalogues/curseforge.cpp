#include "catalogues/curseforge.hpp"

#include "base/text.hpp"
#include "catalogues/fetch.hpp"

namespace quillomere {

namespace curseforge {

// Keys with a default may be missing but not null; only optional fields take null.
Status read_json(const JsonValue& v, Logo& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Logo"));
    QM_TRY_STATUS(r.required("thumbnailUrl", out.thumbnailUrl));
    return {};
}

Status read_json(const JsonValue& v, Links& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Links"));
    QM_TRY_STATUS(r.optional("websiteUrl", out.websiteUrl));
    return {};
}

Status read_json(const JsonValue& v, Mod& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Mod"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("summary", out.summary));
    QM_TRY_STATUS(r.required("downloadCount", out.downloadCount));
    QM_TRY_STATUS(r.optional("logo", out.logo));
    QM_TRY_STATUS(r.optional("classId", out.classId));
    QM_TRY_STATUS(r.optional("links", out.links));
    return {};
}

Status read_json(const JsonValue& v, FileHash& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct FileHash"));
    QM_TRY_STATUS(r.required("value", out.value));
    QM_TRY_STATUS(r.required("algo", out.algo));
    return {};
}

Status read_json(const JsonValue& v, Dependency& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Dependency"));
    QM_TRY_STATUS(r.required("modId", out.modId));
    QM_TRY_STATUS(r.required("relationType", out.relationType));
    return {};
}

Status read_json(const JsonValue& v, FileInfo& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct FileInfo"));
    QM_TRY_STATUS(r.required("id", out.id));
    QM_TRY_STATUS(r.required("modId", out.modId));
    QM_TRY_STATUS(r.required("fileName", out.fileName));
    QM_TRY_STATUS(r.optional("downloadUrl", out.downloadUrl));
    QM_TRY_STATUS(r.required("fileLength", out.fileLength));
    QM_TRY_STATUS(r.optional("hashes", out.hashes));
    QM_TRY_STATUS(r.optional("gameVersions", out.gameVersions));
    QM_TRY_STATUS(r.optional("releaseType", out.releaseType));
    QM_TRY_STATUS(r.optional("dependencies", out.dependencies));
    return {};
}

}  // namespace curseforge

using catalogue::send_checked;

namespace {

// The envelope of every list reply.
template <class T>
struct Data {
    std::vector<T> data;
};

template <class T>
Status read_json(const JsonValue& v, Data<T>& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Data"));
    return r.required("data", out.data);
}

template <class T>
Result<std::vector<T>> read_data(const HttpResponse& response) {
    QM_TRY(Data<T> data, decode_json_body<Data<T>>(response.body));
    return std::move(data.data);
}

HttpRequest post_json(const CfConfig& config, std::string_view path, const nlohmann::ordered_json& body) {
    HttpRequest request = curseforge_get(config, path);
    request.method = "POST";
    request.json(body);
    return request;
}

}  // namespace

Result<CfConfig> curseforge_config(const Settings& settings) {
    if (!settings.curseforge_enabled) return fail(kCurseForgeSwitchedOff);
    std::string key = trim_unicode_space(settings.curseforge_key);
    if (!key.empty()) return CfConfig{kCurseForgeApiBase, std::move(key)};
    if (!settings.curseforge_proxy) return fail(kCurseForgeSwitchedOff);
    return CfConfig{kCurseForgeProxyBase, ""};
}

HttpRequest curseforge_get(const CfConfig& config, std::string_view path) {
    HttpRequest request{.url = config.base + std::string(path), .max_body = kJsonBodyCap};
    return std::move(with_api_key(config, request));
}

HttpRequest& with_api_key(const CfConfig& config, HttpRequest& request) {
    if (!config.key.empty()) request.headers.emplace_back("x-api-key", config.key);
    return request;
}

Result<std::uint32_t> curseforge_loader_code(Loader loader) {
    switch (loader) {
        case Loader::vanilla: break;
        case Loader::fabric: return 4;
        case Loader::quilt: return 5;
        case Loader::forge: return 1;
        case Loader::neoforge: return 6;
    }
    return fail("Vanilla loads no mods");
}

Result<std::uint32_t> parse_curseforge_id(std::string_view text) {
    if (text.empty()) return fail("cannot parse integer from empty string");
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return fail("invalid digit found in string");
    std::uint64_t value = 0;
    bool too_large = false;
    for (char c : digits) {
        if (c < '0' || c > '9') return fail("invalid digit found in string");
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull) {
            too_large = true;
            value = 0xFFFFFFFFull + 1;  // stays above the limit, never overflows
        }
    }
    if (too_large) return fail("number too large to fit in target type");
    return static_cast<std::uint32_t>(value);
}

Result<std::vector<curseforge::Mod>> parse_curseforge_mods(const HttpResponse& response) {
    return read_data<curseforge::Mod>(response);
}

Result<std::vector<curseforge::FileInfo>> parse_curseforge_files(const HttpResponse& response) {
    return read_data<curseforge::FileInfo>(response);
}

Result<std::vector<curseforge::FileInfo>> curseforge_compatible_files(const CfConfig& config,
                                                                      const HttpClient& client,
                                                                      std::uint32_t project_id,
                                                                      std::string_view game_version, Loader loader,
                                                                      std::stop_token stop) {
    QM_TRY(std::uint32_t code, curseforge_loader_code(loader));
    HttpRequest request = curseforge_get(config, "/mods/" + std::to_string(project_id) + "/files");
    request.query({{"gameVersion", std::string(game_version)}, {"modLoaderType", std::to_string(code)},
                   {"pageSize", "50"}});
    QM_TRY(auto response, send_checked(client, request, std::move(stop)));
    return parse_curseforge_files(response);
}

Result<std::vector<curseforge::FileInfo>> curseforge_mod_files(const CfConfig& config, const HttpClient& client,
                                                               std::uint32_t project_id, std::stop_token stop) {
    HttpRequest request = curseforge_get(config, "/mods/" + std::to_string(project_id) + "/files");
    request.query({{"pageSize", "50"}});
    QM_TRY(auto response, send_checked(client, request, std::move(stop)));
    return parse_curseforge_files(response);
}

Result<std::vector<curseforge::Mod>> curseforge_mods(const CfConfig& config, const HttpClient& client,
                                                     const std::vector<std::uint32_t>& project_ids,
                                                     std::stop_token stop) {
    nlohmann::ordered_json body;
    body["filterPcOnly"] = true;
    body["modIds"] = project_ids;
    QM_TRY(auto response, send_checked(client, post_json(config, "/mods", body), std::move(stop)));
    return parse_curseforge_mods(response);
}

Result<std::vector<curseforge::FileInfo>> curseforge_files(const CfConfig& config, const HttpClient& client,
                                                           const std::vector<std::uint32_t>& file_ids,
                                                           std::stop_token stop) {
    nlohmann::ordered_json body;
    body["fileIds"] = file_ids;
    QM_TRY(auto response, send_checked(client, post_json(config, "/mods/files", body), std::move(stop)));
    return parse_curseforge_files(response);
}

Result<JsonValue> curseforge_get_json(std::string_view path, const CfConfig& config, const HttpClient& client,
                                      std::stop_token stop) {
    QM_TRY(auto response, send_checked(client, curseforge_get(config, path), std::move(stop)));
    return decode_json_body<JsonValue>(response.body);
}

}  // namespace quillomere
