/*
 * Reads a CurseForge manifest.json into the structs of the header and derives the pack's loader
 * from it. Each read_json overload opens the value as an object, checks all its known keys for
 * repeats, then reads required and optional keys into a local struct that replaces out only when
 * every key succeeded. read_cf_manifest runs the outer overload through parse_record and labels
 * any failure; cf_pack_loader then turns the minecraft block into a PackLoader.
 */
#include "packs/cf_manifest.hpp"

#include <initializer_list>
#include <utility>

namespace quillomere {

namespace {

// Every known key is looked at once before any is read, so a repeated key
// is reported even when another one is missing.
Status refuse_repeats(const ObjectReader& r, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) QM_TRY_STATUS(r.get(key));
    return {};
}

}  // namespace

Status read_json(const JsonValue& v, CfLoader& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct CfLoader"));
    QM_TRY_STATUS(refuse_repeats(r, {"id", "primary"}));
    CfLoader loader;
    QM_TRY_STATUS(r.required("id", loader.id));
    QM_TRY_STATUS(r.optional("primary", loader.primary));
    // Moved into out only after every key has been read, so on failure out keeps its old value.
    out = std::move(loader);
    return {};
}

Status read_json(const JsonValue& v, CfMc& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct CfMc"));
    QM_TRY_STATUS(refuse_repeats(r, {"version", "modLoaders"}));
    CfMc mc;
    QM_TRY_STATUS(r.required("version", mc.version));
    QM_TRY_STATUS(r.optional("modLoaders", mc.modLoaders));
    out = std::move(mc);
    return {};
}

Status read_json(const JsonValue& v, CfFile& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct CfFile"));
    QM_TRY_STATUS(refuse_repeats(r, {"projectID", "fileID", "required"}));
    CfFile file;
    QM_TRY_STATUS(r.required("projectID", file.projectID));
    QM_TRY_STATUS(r.required("fileID", file.fileID));
    QM_TRY_STATUS(r.optional("required", file.required));
    out = file;
    return {};
}

Status read_json(const JsonValue& v, CfManifest& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct CfManifest"));
    QM_TRY_STATUS(refuse_repeats(r, {"minecraft", "name", "files", "overrides"}));
    CfManifest manifest;
    QM_TRY_STATUS(r.required("minecraft", manifest.minecraft));
    QM_TRY_STATUS(r.required("name", manifest.name));
    QM_TRY_STATUS(r.optional("files", manifest.files));
    QM_TRY_STATUS(r.optional("overrides", manifest.overrides));
    out = std::move(manifest);
    return {};
}

Result<CfManifest> read_cf_manifest(std::string_view bytes) {
    auto manifest = parse_record(bytes, [](const JsonValue& v) -> Result<CfManifest> {
        CfManifest out;
        QM_TRY_STATUS(read_json(v, out));
        return out;
    });
    // The label is put around whatever failure parse_record or read_json gave.
    return with_context(std::move(manifest), "invalid manifest.json");
}

PackLoader cf_pack_loader(const CfMc& minecraft) {
    // No loader entries: the default PackLoader, vanilla with no version.
    if (minecraft.modLoaders.empty()) return {};
    const CfLoader* chosen = &minecraft.modLoaders.front();
    // The first primary entry wins; with none, chosen stays on the first entry.
    for (const CfLoader& l : minecraft.modLoaders)
        if (l.primary) {
            chosen = &l;
            break;
        }
    std::string_view id = chosen->id;
    // Split at the first "-": "forge-47.2.0" gives the name "forge" and the version "47.2.0";
    // "fabric-" gives "fabric" with an empty version.
    auto dash = id.find('-');
    if (dash == std::string_view::npos) return {};
    std::string_view name = id.substr(0, dash);
    Loader loader;
    if (name == "fabric") loader = Loader::fabric;
    else if (name == "quilt") loader = Loader::quilt;
    else if (name == "forge") loader = Loader::forge;
    else if (name == "neoforge") loader = Loader::neoforge;
    else return {};
    return {loader, std::string(id.substr(dash + 1))};
}

}  // namespace quillomere
