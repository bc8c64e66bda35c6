// "manifest.json" of a CurseForge modpack: the game version, the mod loader,
// the pack's name, its CurseForge files and the archive folder holding the
// pack's own files. Read only, never written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "packs/mr_index.hpp"

namespace quillomere {

struct CfLoader {
    std::string id;        // "<loader>-<version>", e.g. forge-47.2.0
    bool primary = false;
};

struct CfMc {
    std::string version;
    std::vector<CfLoader> modLoaders;  // default: empty
};

struct CfFile {
    std::uint32_t projectID = 0;
    std::uint32_t fileID = 0;
    bool required = true;
};

struct CfManifest {
    CfMc minecraft;
    std::string name;
    std::vector<CfFile> files;          // default: empty
    std::string overrides = "overrides";
};

Status read_json(const JsonValue& v, CfLoader& out);
Status read_json(const JsonValue& v, CfMc& out);
Status read_json(const JsonValue& v, CfFile& out);
Status read_json(const JsonValue& v, CfManifest& out);

// The whole manifest; any fault fails with "invalid manifest.json" around the
// JSON reader's message. No key may be null, not even one with a default.
Result<CfManifest> read_cf_manifest(std::string_view bytes);

// The loader of a manifest: the first primary entry, else the first; its id
// split at the first "-" into a loader name (fabric, quilt, forge, neoforge,
// exact) and a version that may be empty. No entry, no "-" or another name:
// vanilla without version.
PackLoader cf_pack_loader(const CfMc& minecraft);

}  // namespace quillomere
