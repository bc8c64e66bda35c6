/*
 * Keeps "mods.json" and the instance's metadata lock. content_base_name gives the key every
 * metadata map uses, and parse_mod_entries and serialize_mod_entries convert between the text and
 * a ModEntries map. The read, load and save functions move that map to and from disk, and
 * lock_metadata and lock_metadata_if_stored take the lock. update_mod_entries combines them: it
 * locks, loads afresh, lets the caller change the map and saves only when the caller reports a
 * change.
 */
#include "content/metadata.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace {

Status read_json(const JsonValue& v, Entry& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Entry"));
    QM_TRY_STATUS(r.required("project_id", out.project_id));
    QM_TRY_STATUS(r.required("title", out.title));
    QM_TRY_STATUS(r.optional("icon", out.icon));
    QM_TRY_STATUS(r.optional("manual", out.manual));
    return {};
}

}  // namespace

std::string_view content_base_name(std::string_view name) {
    // Only one suffix goes: "a.jar.disabled.disabled" becomes "a.jar.disabled".
    if (is_disabled_name(name)) name.remove_suffix(kDisabledSuffix.size());
    return name;
}

fs::path mods_json_path(const fs::path& root, std::string_view id) { return instance_dir(root, id) / "mods.json"; }

Result<ModEntries> parse_mod_entries(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    const JsonMembers* members = v.as_object();
    if (!members) return fail("invalid type: " + v.describe() + ", expected a map");
    ModEntries out;
    for (const auto& [name, value] : *members) {
        // Each member starts from a fresh Entry, so an entry without "icon" or "manual" inherits
        // nothing from the previous one.
        Entry entry;
        QM_TRY_STATUS(read_json(value, entry));
        out.insert_or_assign(name, std::move(entry));
    }
    return out;
}

std::string serialize_mod_entries(const ModEntries& entries) {
    // std::map keeps the names in byte order, and ordered_json keeps that order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, e] : entries) {
        nlohmann::ordered_json o;
        o["project_id"] = e.project_id;
        o["title"] = e.title;
        o["icon"] = e.icon ? nlohmann::ordered_json(*e.icon) : nlohmann::ordered_json(nullptr);
        o["manual"] = e.manual;
        out[name] = std::move(o);
    }
    return to_compact(out);
}

ModEntries load_mod_entries(const fs::path& root, std::string_view id) {
    // Any read or parse failure becomes an empty map.
    return read_mod_entries(root, id).value_or(ModEntries{});
}

std::optional<ModEntries> read_mod_entries(const fs::path& root, std::string_view id) {
    auto text = read_file_capped(mods_json_path(root, id), kMaxRecordFileBytes);
    if (!text) {
        // Only a missing file counts as an empty map. A permission error, an oversized file or any
        // other read failure gives nothing.
        if (text.error().root() == os_error_text(ENOENT)) return ModEntries{};
        return std::nullopt;
    }
    auto entries = parse_mod_entries(*text);
    if (!entries) return std::nullopt;
    return std::move(*entries);
}

Status save_mod_entries(const fs::path& root, std::string_view id, const ModEntries& entries) {
    const fs::path target = mods_json_path(root, id);
    return atomic_write(target, json_tmp_path(target), serialize_mod_entries(entries));
}

Result<RecordLock::Guard> lock_metadata(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    auto guard = instance_metadata_lock(root, id).lock();
    // The lock is taken only while the record is there; without it (or
    // without the folder) the instance is named.
    if (!guard && !has_instance_record(root, id)) return fail(instance_not_found(id));
    // With the record present, a failed lock's own error, such as "locked by another process", is
    // passed on unchanged.
    return guard;
}

Result<std::optional<RecordLock::Guard>> lock_metadata_if_stored(const fs::path& root, std::string_view id) {
    // Looked for before the lock: an instance that goes while the change
    // waits for the lock is named, as for every other change.
    if (is_valid_instance_id(id) && !has_instance_record(root, id)) return std::nullopt;
    QM_TRY(auto guard, lock_metadata(root, id));
    return std::optional<RecordLock::Guard>(std::move(guard));
}

Status update_mod_entries(const fs::path& root, std::string_view id,
                          const std::function<bool(ModEntries&)>& change) {
    // The lock is recursive, so a caller that already holds it can call this.
    QM_TRY(auto guard, lock_metadata(root, id));
    ModEntries entries = load_mod_entries(root, id);
    // When `change` returns false, nothing is written and the guard releases the lock on return.
    if (!change(entries)) return {};
    return save_mod_entries(root, id, entries);
}

}  // namespace quillomere
