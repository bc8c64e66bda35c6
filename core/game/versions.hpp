// Game version files: the records a version file is read into, the loading of
// a version with its parent chain ("inheritsFrom") and the merge of that chain
// into one record, and Mojang's version manifest with the version list.
//
// Version files are only read, never written back from these records. Keys
// that a record does not know are skipped; a known key given twice fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"
#include "base/json.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Mojang's hosts. The manifest and version files come from the metadata host,
// library files (when a library names no repository of its own) from the
// library repository, asset objects from the resource host.
inline constexpr const char* kVersionManifestUrl = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
inline constexpr const char* kMojangLibraryRepository = "https://libraries.minecraft.net/";
inline constexpr const char* kAssetObjectBase = "https://resources.download.minecraft.net/";

// The addresses above name the hosts of the one host table.
constexpr bool names_host(std::string_view url, std::string_view host) {
    return url.starts_with("https://") && url.substr(8).starts_with(host) && url.substr(8 + host.size()).starts_with("/");
}
static_assert(names_host(kVersionManifestUrl, hosts::kMojangMeta));
static_assert(names_host(kMojangLibraryRepository, hosts::kMojangLibraries));
static_assert(names_host(kAssetObjectBase, hosts::kMojangResources));

// ---- version file records ---------------------------------------------------

struct OsRule {
    std::optional<std::string> name;
    std::optional<std::string> arch;
};

struct Rule {
    std::string action;  // "allow" allows; any other text disallows
    std::optional<OsRule> os;
    std::optional<std::map<std::string, bool>> features;
};

// The value of a ruled argument: one text or a list of texts.
struct OneOrMany {
    std::variant<std::string, std::vector<std::string>> value;
    // The texts in order (one for the single form).
    std::vector<std::string> texts() const;
};

struct Ruled {
    std::vector<Rule> rules;
    OneOrMany value;
};

// One argument entry: a plain text, always used, or a ruled value.
struct Arg {
    std::variant<std::string, Ruled> value;
};

struct Arguments {
    std::vector<Arg> game;
    std::vector<Arg> jvm;
};

struct Artifact {
    std::optional<std::string> path;  // relative to the libraries folder, "/" separators
    std::string url;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
};

struct LibDownloads {
    std::optional<Artifact> artifact;
    std::optional<std::map<std::string, Artifact>> classifiers;
};

struct Library {
    std::string name;  // Maven coordinate
    std::optional<LibDownloads> downloads;
    std::vector<Rule> rules;
    std::optional<std::map<std::string, std::string>> natives;  // classifier by OS name
    std::optional<std::string> url;                             // Maven repository base
};

struct AssetIndexRef {
    std::string id;
    std::optional<std::string> sha1;
    std::optional<std::uint64_t> size;
    std::string url;
};

struct Downloads {
    std::optional<Artifact> client;
};

struct JavaVersion {
    std::uint32_t majorVersion = 0;
    std::optional<std::string> component;
};

struct VersionJson {
    std::string id;
    std::optional<std::string> inheritsFrom;
    std::string mainClass;
    std::optional<std::string> minecraftArguments;
    std::optional<Arguments> arguments;
    std::vector<Library> libraries;
    std::optional<AssetIndexRef> assetIndex;
    std::optional<std::string> assets;
    std::optional<Downloads> downloads;
    std::optional<JavaVersion> javaVersion;
    std::string type;
};

Status read_json(const JsonValue& v, OsRule& out);
Status read_json(const JsonValue& v, Rule& out);
Status read_json(const JsonValue& v, OneOrMany& out);
Status read_json(const JsonValue& v, Ruled& out);
Status read_json(const JsonValue& v, Arg& out);
Status read_json(const JsonValue& v, Arguments& out);
Status read_json(const JsonValue& v, Artifact& out);
Status read_json(const JsonValue& v, LibDownloads& out);
Status read_json(const JsonValue& v, Library& out);
Status read_json(const JsonValue& v, AssetIndexRef& out);
Status read_json(const JsonValue& v, Downloads& out);
Status read_json(const JsonValue& v, JavaVersion& out);
Status read_json(const JsonValue& v, VersionJson& out);

// Reads the whole text of a version file.
Result<VersionJson> parse_version_json(std::string_view text);

// Whether an asset index id may name a file under the assets folder: 1 to 64
// bytes of ASCII letters, digits, "-", "." and "_", not starting with "." and
// holding no "..".
bool is_valid_asset_index_id(std::string_view id);

// ---- loading and merging ----------------------------------------------------

// "<root>/versions/<id>/<id>.json", or "bad version id" unless the id is a
// safe file name.
Result<fs::path> version_json_path(const fs::path& root, std::string_view id);

// "group:artifact:<parts after the version>", the name cut at its first "@".
// Two libraries with the same key are the same library during a merge.
std::string library_key(std::string_view name);

// Merges a child record over its parent: the child wins field by field,
// libraries are joined child first without duplicates, argument lists are
// joined parent first. The result has no inheritsFrom.
VersionJson merge_version_json(VersionJson parent, VersionJson child);

// The most files read along one chain of inheritsFrom.
inline constexpr int kMaxVersionChain = 5;

// Reads "versions/<id>/<id>.json" and its parents (fetching missing files
// through the manifest) and merges them into one record.
Result<VersionJson> load_version_json(const fs::path& root, const HttpClient& client, std::string_view id,
                                      std::stop_token stop = {});

// ---- manifest and version list ----------------------------------------------

struct Latest {
    std::string release;
    std::string snapshot;
};

struct ManifestEntry {
    std::string id;
    std::string type;
    std::string url;
    std::string sha1;
};

struct Manifest {
    Latest latest;
    std::vector<ManifestEntry> versions;
};

Status read_json(const JsonValue& v, Latest& out);
Status read_json(const JsonValue& v, ManifestEntry& out);
Status read_json(const JsonValue& v, Manifest& out);
Result<Manifest> parse_manifest(std::string_view text);

// One GET of the manifest; the status is not examined, the body must read as
// a Manifest. Errors pass unchanged.
Result<Manifest> fetch_version_manifest(const HttpClient& client, std::stop_token stop = {});

// "release", "snapshot", "experimental" or "aprilfools"; none for any other type.
std::optional<std::string> classify_version(const ManifestEntry& entry);

struct VersionListFilter {
    bool show_snapshots = false;
    bool show_experimental = false;
    bool show_april_fools = false;
};

// The reply of `minecraft_versions`: [{"id", "category"}, ...] in manifest order.
nlohmann::ordered_json list_versions(const Manifest& manifest, const VersionListFilter& filter);

}  // namespace quillomere
