// The network half of curseforge.hpp: the requests and the reply readers.
#include "catalogues/curseforge.hpp"
#include "catalogues/fetch.hpp"

namespace quillomere {

using catalogue::send_checked;

namespace {

// The body must be an object with a "data" array; a missing key or any element that fails its
// strict reader fails the whole reply, not just that element.
template <class T>
Result<std::vector<T>> read_data(const HttpResponse& response) {
    QM_TRY(curseforge::Data<T> data, decode_json_body<curseforge::Data<T>>(response.body));
    return std::move(data.data);
}

// Built on curseforge_get, so a POST gets the same URL joining, body cap and key header as a GET.
// Only the method and the JSON body change.
HttpRequest post_json(const CfConfig& config, std::string_view path, const nlohmann::ordered_json& body) {
    HttpRequest request = curseforge_get(config, path);
    request.method = "POST";
    request.json(body);
    return request;
}

}  // namespace

// The path is appended verbatim, so it must begin with "/": base ".../v1" plus "/mods/7/files"
// gives ".../v1/mods/7/files". with_api_key returns a reference, so it is moved out rather than
// copied.
HttpRequest curseforge_get(const CfConfig& config, std::string_view path) {
    HttpRequest request{.url = config.base + std::string(path), .max_body = kJsonBodyCap};
    return std::move(with_api_key(config, request));
}

// Through the proxy the key is empty and no header is sent. Each call appends one more header, so
// one call per request is enough.
HttpRequest& with_api_key(const CfConfig& config, HttpRequest& request) {
    if (!config.key.empty()) request.headers.emplace_back("x-api-key", config.key);
    return request;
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
    // The loader is checked first, so vanilla fails without any request being sent.
    QM_TRY(std::uint32_t code, curseforge_loader_code(loader));
    HttpRequest request = curseforge_get(config, "/mods/" + std::to_string(project_id) + "/files");
    // Only pageSize is set and no page index, so a project with more than 50 matching files shows
    // just the first page.
    request.query({{"gameVersion", std::string(game_version)}, {"modLoaderType", std::to_string(code)},
                   {"pageSize", "50"}});
    // Only a response that send_checked lets through reaches the reader; its failure, including a
    // stop, is returned as it stands.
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

// An empty id list still sends a POST, with "modIds": []. The ordered JSON writes filterPcOnly
// first and then modIds.
Result<std::vector<curseforge::Mod>> curseforge_mods(const CfConfig& config, const HttpClient& client,
                                                     const std::vector<std::uint32_t>& project_ids,
                                                     std::stop_token stop) {
    nlohmann::ordered_json body;
    body["filterPcOnly"] = true;
    body["modIds"] = project_ids;
    QM_TRY(auto response, send_checked(client, post_json(config, "/mods", body), std::move(stop)));
    return parse_curseforge_mods(response);
}

// Same path as curseforge_mods but with a different body and endpoint; the reply uses the same
// {"data": [...]} envelope.
Result<std::vector<curseforge::FileInfo>> curseforge_files(const CfConfig& config, const HttpClient& client,
                                                           const std::vector<std::uint32_t>& file_ids,
                                                           std::stop_token stop) {
    nlohmann::ordered_json body;
    body["fileIds"] = file_ids;
    QM_TRY(auto response, send_checked(client, post_json(config, "/mods/files", body), std::move(stop)));
    return parse_curseforge_files(response);
}

// Decodes into a generic value with no record checks; the size cap from curseforge_get still
// applies to the body.
Result<JsonValue> curseforge_get_json(std::string_view path, const CfConfig& config, const HttpClient& client,
                                      std::stop_token stop) {
    QM_TRY(auto response, send_checked(client, curseforge_get(config, path), std::move(stop)));
    return decode_json_body<JsonValue>(response.body);
}

}  // namespace quillomere
