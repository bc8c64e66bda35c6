// The Modrinth web API (version 2) and the records its replies are read into.
// Records are read strictly: a listed key twice, a missing required key, a
// wrong type or a null where no value is optional fails the whole reply.
//
// Every request goes through the shared client without any key, and every
// call takes a stop token so that a pack install can end a request in flight.
// A call either gives its whole result or an error: the client's status error
// for 400..599, "error decoding response body" for a reply that does not read.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "game/loader.hpp"
#include "net/http.hpp"

namespace quillomere {

// The API base: every request URL is this followed by a path beginning "/".
inline constexpr const char* kModrinthApiBase = "https://api.modrinth.com/v2";

namespace modrinth {

struct Hit {
    std::string project_id;
    std::string slug;
    std::string title;
    std::string description;
    std::optional<std::string> icon_url;
    std::uint64_t downloads = 0;
    std::string author;
    std::vector<std::string> categories;  // default: empty
};

struct SearchResult {
    std::vector<Hit> hits;
    std::uint64_t total_hits = 0;
};

struct Hashes {
    std::optional<std::string> sha1;
    std::optional<std::string> sha512;
};

struct File {
    std::string url;
    std::string filename;
    bool primary = false;
    std::uint64_t size = 0;
    Hashes hashes;
};

struct Dependency {
    std::optional<std::string> project_id;
    std::string dependency_type;
};

struct Version {
    std::string id;
    std::string project_id;  // default: empty
    std::string name;
    std::string version_number;
    std::vector<std::string> game_versions;
    std::vector<std::string> loaders;
    std::vector<File> files;
    std::string date_published;
    std::string version_type;  // default: empty
    std::vector<Dependency> dependencies;  // default: empty
};

struct Project {
    std::string id;  // default: empty
    std::string title;
    std::optional<std::string> icon_url;
};

Status read_json(const JsonValue& v, Hit& out);
Status read_json(const JsonValue& v, SearchResult& out);
Status read_json(const JsonValue& v, Hashes& out);
Status read_json(const JsonValue& v, File& out);
Status read_json(const JsonValue& v, Dependency& out);
Status read_json(const JsonValue& v, Version& out);
Status read_json(const JsonValue& v, Project& out);

// File hash (as the reply's key) to the version holding that file. Read from
// an object whose repeated key keeps the later entry.
using VersionMap = std::unordered_map<std::string, Version>;
Status read_json(const JsonValue& v, VersionMap& out);

}  // namespace modrinth

using ModrinthVersionMap = modrinth::VersionMap;

// A project id (or game version) that may go into a path or query: 1 to 64
// bytes of ASCII letters, digits, ".", "_" and "-", and neither "." nor ".."
// (the client would take those as dot segments and ask another endpoint).
// Fails with "invalid id".
Status check_modrinth_id(std::string_view id);

// The catalogue's loader names for a loader, in query order: Quilt also asks
// for Fabric; vanilla has none.
std::vector<std::string> modrinth_loader_names(Loader loader);

// The facet filter of a mod search as compact JSON:
// [["project_type:mod"],["versions:<game>"],["categories:<loader>",...]],
// the last group only when the loader has names. Never fails.
std::string modrinth_mod_facets(std::string_view game_version, Loader loader);

// The network half (modrinth_fetch.cpp) from here on.

// The reader of a search reply whose status the caller has accepted. A body
// that does not read fails with "error decoding response body" wrapping the
// JSON reader's message.
Result<modrinth::SearchResult> parse_search_result(const HttpResponse& response);

// Every version of a project, as the catalogue lists them.
Result<std::vector<modrinth::Version>> modrinth_project_versions(const HttpClient& client, std::string_view project_id,
                                                                 std::stop_token stop = {});

// The versions the catalogue finds for one game version and loader.
Result<std::vector<modrinth::Version>> modrinth_compatible_versions(const HttpClient& client,
                                                                    std::string_view project_id,
                                                                    std::string_view game_version, Loader loader,
                                                                    std::stop_token stop = {});

// One project's summary.
Result<modrinth::Project> modrinth_project(const HttpClient& client, std::string_view project_id,
                                           std::stop_token stop = {});

// Summaries of many projects, asked in groups of at most 100 ids, one group
// after the other. Unknown ids are simply missing. No ids, no request.
Result<std::vector<modrinth::Project>> modrinth_projects(const HttpClient& client,
                                                         const std::vector<std::string>& project_ids,
                                                         std::stop_token stop = {});

// The versions holding files with these SHA-1 hashes, in one POST to
// "/version_files". An empty list gives an empty map without a request.
Result<ModrinthVersionMap> modrinth_version_files(const HttpClient& client, const std::vector<std::string>& hashes,
                                                  std::stop_token stop = {});

// For each SHA-1, the newest version of the file's project that supports
// one of the loaders and the game version, in one POST to
// "/version_files/update". The game version must pass the id rule ("invalid
// id"). An empty list gives an empty map without a request.
Result<ModrinthVersionMap> modrinth_latest_versions(const HttpClient& client, const std::vector<std::string>& hashes,
                                                    Loader loader, std::string_view game_version,
                                                    std::stop_token stop = {});

// Hash to project id, leaving out versions without a project id.
Result<std::unordered_map<std::string, std::string>> modrinth_projects_by_hash(
    const HttpClient& client, const std::vector<std::string>& hashes, std::stop_token stop = {});

}  // namespace quillomere
