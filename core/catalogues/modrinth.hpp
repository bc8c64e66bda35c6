// The Modrinth web API (version 2) and the records its replies are read into.
// Records are read strictly: a listed key twice, a missing required key, a
// wrong type or a null where no value is optional fails the whole reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "net/http.hpp"
#include "base/json.hpp"

namespace quillomere {

// The API base: every request URL is this followed by a path beginning "/".
inline constexpr const char* kModrinthApiBase = "https://api.modrinth.com/v2";

namespace modrinth {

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

Status read_json(const JsonValue& v, Hashes& out);
Status read_json(const JsonValue& v, File& out);
Status read_json(const JsonValue& v, Dependency& out);
Status read_json(const JsonValue& v, Version& out);

}  // namespace modrinth

// File hash (as the reply's key) to the version holding that file.
using ModrinthVersionMap = std::unordered_map<std::string, modrinth::Version>;

// Reads a reply body holding one object of hash -> Version; a repeated key
// keeps the later entry. Fails with "error decoding response body" wrapping
// the JSON reader's message.
Result<ModrinthVersionMap> parse_modrinth_version_map(const HttpResponse& response);

// The versions holding files with these SHA-1 hashes, in one POST to
// "/version_files". An empty list gives an empty map without a request.
Result<ModrinthVersionMap> modrinth_version_files(const HttpClient& client, const std::vector<std::string>& hashes,
                                                  std::stop_token stop = {});

}  // namespace quillomere
