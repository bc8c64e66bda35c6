// The CurseForge web API (version 1) and the records its replies are read
// into. The catalogue is reached either straight with the player's own API key
// or through the maker's proxy of the same API, which needs none; which one is
// chosen from the settings on every use (`curseforge_config`).
//
// Records are read strictly, as the Modrinth ones. The key travels only in the
// "x-api-key" header, never in a URL, so no error text ever shows it, and the
// client drops that header when a redirect leaves the host.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/settings.hpp"
#include "game/loader.hpp"
#include "net/http.hpp"

namespace quillomere {

// The public API and the maker's proxy of it; both bases end in "/v1".
inline constexpr const char* kCurseForgeApiBase = "https://api.curseforge.com/v1";
inline constexpr const char* kCurseForgeProxyBase = "https://cf-proxy.pimvaro.net/v1";

inline constexpr const char* kCurseForgeSwitchedOff = "CurseForge is switched off (Options)";

// The access to use: a base without trailing slash, and the key to send
// (empty through the proxy).
struct CfConfig {
    std::string base;
    std::string key;
};

namespace curseforge {

struct Logo {
    std::string thumbnailUrl;
};

struct Links {
    std::optional<std::string> websiteUrl;
};

struct Mod {
    std::uint32_t id = 0;
    std::string name;
    std::string summary;
    double downloadCount = 0;
    std::optional<Logo> logo;
    std::optional<std::uint32_t> classId;
    std::optional<Links> links;
};

struct FileHash {
    std::string value;
    std::uint32_t algo = 0;
};

struct Dependency {
    std::uint32_t modId = 0;
    std::uint32_t relationType = 0;
};

struct FileInfo {
    std::uint32_t id = 0;
    std::uint32_t modId = 0;
    std::string fileName;
    std::optional<std::string> downloadUrl;
    std::uint64_t fileLength = 0;
    std::vector<FileHash> hashes;             // default: empty
    std::vector<std::string> gameVersions;    // default: empty
    std::uint32_t releaseType = 0;            // default: 0
    std::vector<Dependency> dependencies;     // default: empty
};

Status read_json(const JsonValue& v, Logo& out);
Status read_json(const JsonValue& v, Links& out);
Status read_json(const JsonValue& v, Mod& out);
Status read_json(const JsonValue& v, FileHash& out);
Status read_json(const JsonValue& v, Dependency& out);
Status read_json(const JsonValue& v, FileInfo& out);

// The envelope of every list reply: {"data": [...]}.
template <class T>
struct Data {
    std::vector<T> data;
};

template <class T>
Status read_json(const JsonValue& v, Data<T>& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Data"));
    return r.required("data", out.data);
}

}  // namespace curseforge

// Off, or on without a key of the player's own and without the proxy:
// "CurseForge is switched off (Options)". A key (trimmed of Unicode white
// space) always wins over the proxy.
Result<CfConfig> curseforge_config(const Settings& settings);

// A catalogue download count as a whole number: the fraction cut off, a
// negative count or NaN 0, anything at or above 2^64 the largest value.
std::uint64_t curseforge_download_count(double count);

// The network half (curseforge_fetch.cpp) from here on.

// A GET request to base + path with the key header, not yet sent. The body
// is capped as catalogue JSON.
HttpRequest curseforge_get(const CfConfig& config, std::string_view path);

// Sets "x-api-key" when the config has a key. A key the client cannot send as
// a header (a line feed, say) makes the request fail with "builder error"
// when sent, without a connection.
HttpRequest& with_api_key(const CfConfig& config, HttpRequest& request);

// The catalogue's "modLoaderType" code; vanilla has none ("Vanilla loads no mods").
Result<std::uint32_t> curseforge_loader_code(Loader loader);

// A CurseForge project id as the front end sends it: decimal, one leading "+"
// allowed. The texts are those of the standard integer reader:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type".
Result<std::uint32_t> parse_curseforge_id(std::string_view text);

// Reply readers of the {"data": [...]} envelope, for accepted responses.
Result<std::vector<curseforge::Mod>> parse_curseforge_mods(const HttpResponse& response);
Result<std::vector<curseforge::FileInfo>> parse_curseforge_files(const HttpResponse& response);

// The first page (at most 50) of a project's files for one game version and loader.
Result<std::vector<curseforge::FileInfo>> curseforge_compatible_files(const CfConfig& config,
                                                                      const HttpClient& client,
                                                                      std::uint32_t project_id,
                                                                      std::string_view game_version, Loader loader,
                                                                      std::stop_token stop = {});

// The first page (at most 50) of all of a project's files.
Result<std::vector<curseforge::FileInfo>> curseforge_mod_files(const CfConfig& config, const HttpClient& client,
                                                               std::uint32_t project_id, std::stop_token stop = {});

// Projects by id in one POST (also for no ids), in the reply's order.
Result<std::vector<curseforge::Mod>> curseforge_mods(const CfConfig& config, const HttpClient& client,
                                                     const std::vector<std::uint32_t>& project_ids,
                                                     std::stop_token stop = {});

// Files by id in one POST, in the reply's order.
Result<std::vector<curseforge::FileInfo>> curseforge_files(const CfConfig& config, const HttpClient& client,
                                                           const std::vector<std::uint32_t>& file_ids,
                                                           std::stop_token stop = {});

// Any GET path, read as one generic JSON value.
Result<JsonValue> curseforge_get_json(std::string_view path, const CfConfig& config, const HttpClient& client,
                                      std::stop_token stop = {});

}  // namespace quillomere
