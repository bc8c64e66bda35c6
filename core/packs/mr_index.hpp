// "modrinth.index.json", the index of a Modrinth pack archive: the pack's
// name, the game version and loader it needs, and the files that belong in
// the game folder with their digests and download addresses. The one reader
// of the format for installs, imports and the contents list; the export
// writes it (packs/export.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "game/loader.hpp"

namespace quillomere {

struct MrFile {
    std::string path;                            // relative to the game folder
    std::map<std::string, std::string> hashes;   // algorithm name to digest
    std::optional<std::map<std::string, std::string>> env;  // "client", "server"
    std::vector<std::string> downloads;          // in order of preference
    std::optional<std::uint64_t> fileSize;
};

struct MrIndex {
    std::string name;
    std::vector<MrFile> files;                        // default: empty
    std::map<std::string, std::string> dependencies;  // "minecraft", loader keys
};

Status read_json(const JsonValue& v, MrFile& out);
Status read_json(const JsonValue& v, MrIndex& out);

// The whole index; any fault fails with "invalid modrinth.index.json" around
// the JSON reader's message (missing or repeated key, wrong type, trailing text).
Result<MrIndex> parse_mr_index(std::string_view bytes);

// A file is for the client unless its env says "client": "unsupported"
// (exact text); optional files count as client files.
bool is_client_file(const MrFile& file);
// The digest under the exact key "sha1".
std::optional<std::string> mr_file_sha1(const MrFile& file);

struct MrListedFile {
    std::string path;
    std::optional<std::string> sha1;
    bool operator==(const MrListedFile&) const = default;
};
// The client files of an index, in index order; fails as parse_mr_index.
Result<std::vector<MrListedFile>> read_mr_index(std::string_view bytes);

struct PackLoader {
    Loader loader = Loader::vanilla;
    std::optional<std::string> version;
    bool operator==(const PackLoader&) const = default;
};
// The first of "fabric-loader", "quilt-loader", "neoforge", "forge" present
// (exact keys) decides; none is vanilla without version.
PackLoader mr_pack_loader(const std::map<std::string, std::string>& dependencies);

}  // namespace quillomere
