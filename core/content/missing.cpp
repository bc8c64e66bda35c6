#include "content/missing.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "content/metadata.hpp"
#include "instances/instance.hpp"

namespace quillomere {

Status read_json(const JsonValue& v, ManualFile& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct ManualFile"));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("project_id", out.project_id));
    QM_TRY_STATUS(r.required("folder", out.folder));
    return {};
}

namespace {

// "Exists" whatever the path is: a file, a folder or a link to either.
bool examinable(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool still_missing(const fs::path& game, const ManualFile& file) {
    if (!is_safe_file_name(file.name)) return true;
    // The folder is joined as stored; a folder that is no safe relative path
    // cannot hold the file.
    auto folder = safe_join(game, file.folder);
    if (!folder) return true;
    return !examinable(*folder / file.name) && !examinable(*folder / (file.name + std::string(kDisabledSuffix)));
}

}  // namespace

fs::path missing_files_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "missing.json";
}

nlohmann::ordered_json manual_file_json(const ManualFile& file) {
    nlohmann::ordered_json o;
    o["name"] = file.name;
    o["project_id"] = file.project_id;
    o["folder"] = file.folder;
    return o;
}

Result<std::vector<ManualFile>> parse_missing_files(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    std::vector<ManualFile> out;
    QM_TRY_STATUS(read_json(v, out));
    return out;
}

std::string serialize_missing_files(const std::vector<ManualFile>& files) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const ManualFile& f : files) out.push_back(manual_file_json(f));
    return to_compact(out);
}

void save_missing_files(const fs::path& root, std::string_view id, const std::vector<ManualFile>& files) {
    const fs::path target = missing_files_path(root, id);
    if (files.empty()) {
        ::unlink(target.c_str());
        return;
    }
    (void)atomic_write(target, json_tmp_path(target), serialize_missing_files(files));
}

std::vector<ManualFile> load_missing_files(const fs::path& root, std::string_view id) {
    // Without the lock (another process holds it past the wait, or there is
    // no instance folder) the list is still read, only not written back.
    auto guard = lock_metadata(root, id);
    auto text = read_regular_file_capped(missing_files_path(root, id), kMaxRecordFileBytes);
    if (!text) return {};
    auto files = parse_missing_files(*text);
    if (!files) return {};
    const fs::path game = instance_game_dir(root, id);
    std::vector<ManualFile> kept;
    for (ManualFile& f : *files)
        if (still_missing(game, f)) kept.push_back(std::move(f));
    if (guard && kept.size() < files->size()) save_missing_files(root, id, kept);
    return kept;
}

Status dismiss_missing(const fs::path& root, std::string_view id, std::string_view name) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    QM_TRY(auto guard, lock_metadata_if_stored(root, id));
    if (!guard) return {};  // no instance folder: no list to take the name from
    std::vector<ManualFile> files = load_missing_files(root, id);
    std::erase_if(files, [&](const ManualFile& f) { return f.name == name; });
    save_missing_files(root, id, files);
    return {};
}

}  // namespace quillomere
