/*
 * Reads modrinth.index.json. The read_json overloads fill a local struct from required and
 * optional keys and move it into out only when all succeeded. parse_mr_index runs them through
 * parse_record and labels any failure; read_mr_index keeps the client files with their SHA-1;
 * mr_pack_loader picks the loader from the dependencies.
 */
#include "packs/mr_index.hpp"

#include <array>
#include <utility>

namespace quillomere {

Status read_json(const JsonValue& v, MrFile& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct MrFile"));
    MrFile f;
    QM_TRY_STATUS(r.required("path", f.path));
    QM_TRY_STATUS(r.required("hashes", f.hashes));
    QM_TRY_STATUS(r.optional("env", f.env));
    QM_TRY_STATUS(r.required("downloads", f.downloads));
    QM_TRY_STATUS(r.optional("fileSize", f.fileSize));
    out = std::move(f);
    return {};
}

Status read_json(const JsonValue& v, MrIndex& out) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct MrIndex"));
    MrIndex index;
    QM_TRY_STATUS(r.required("name", index.name));
    QM_TRY_STATUS(r.optional("files", index.files));
    QM_TRY_STATUS(r.required("dependencies", index.dependencies));
    out = std::move(index);
    return {};
}

Result<MrIndex> parse_mr_index(std::string_view bytes) {
    auto index = parse_record(bytes, [](const JsonValue& v) -> Result<MrIndex> {
        MrIndex out;
        QM_TRY_STATUS(read_json(v, out));
        return out;
    });
    return with_context(std::move(index), "invalid modrinth.index.json");
}

bool is_client_file(const MrFile& file) {
    // A file without env is for the client.
    if (!file.env) return true;
    auto it = file.env->find("client");
    // An env without a "client" key also counts as a client file.
    return it == file.env->end() || it->second != "unsupported";
}

std::optional<std::string> mr_file_sha1(const MrFile& file) {
    auto it = file.hashes.find("sha1");
    if (it == file.hashes.end()) return std::nullopt;
    return it->second;
}

Result<std::vector<MrListedFile>> read_mr_index(std::string_view bytes) {
    QM_TRY(MrIndex index, parse_mr_index(bytes));
    std::vector<MrListedFile> listed;
    for (MrFile& file : index.files)
        if (is_client_file(file)) listed.push_back({std::move(file.path), mr_file_sha1(file)});
    return listed;
}

PackLoader mr_pack_loader(const std::map<std::string, std::string>& dependencies) {
    // Checked in this order, so with both "fabric-loader" and "forge" present the pack counts as
    // fabric.
    static constexpr std::array<std::pair<std::string_view, Loader>, 4> kKeys{{
        {"fabric-loader", Loader::fabric},
        {"quilt-loader", Loader::quilt},
        {"neoforge", Loader::neoforge},
        {"forge", Loader::forge},
    }};
    for (const auto& [key, loader] : kKeys) {
        auto it = dependencies.find(std::string(key));
        if (it != dependencies.end()) return {loader, it->second};
    }
    return {};
}

}  // namespace quillomere
