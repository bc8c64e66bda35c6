/*
 * Keeps each instance's "groups.json", which maps a content file's base name to its group name.
 * parse_groups and serialize_groups convert between the text and a GroupMap, and load_groups and
 * save_groups move that map to and from disk. forget_group_entry and set_content_group each take
 * the metadata lock, load the map afresh, change it and save it, so concurrent commands keep each
 * other's change. Because keys are base names, a file keeps its group when switched on or off.
 */
#include "content/groups.hpp"

#include <cerrno>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "content/metadata.hpp"
#include "instances/instance.hpp"

namespace quillomere {

fs::path groups_json_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "groups.json";
}

Result<GroupMap> parse_groups(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    const JsonMembers* members = v.as_object();
    // A top-level value that is not an object, such as an array or a string, fails here.
    if (!members) return fail("invalid type: " + v.describe() + ", expected a map");
    GroupMap out;
    for (const auto& [name, value] : *members) {
        std::string group;
        QM_TRY_STATUS(read_json(value, group));
        out.insert_or_assign(name, std::move(group));
    }
    return out;
}

std::string serialize_groups(const GroupMap& groups) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // GroupMap iterates in byte order and ordered_json keeps insertion order, so the written keys
    // come out sorted.
    for (const auto& [name, group] : groups) out[name] = group;
    return to_compact(out);
}

GroupMap load_groups(const fs::path& root, std::string_view id) {
    auto text = read_regular_file_capped(groups_json_path(root, id), kMaxRecordFileBytes);
    // Any read failure, including a file over kMaxRecordFileBytes, counts as no groups at all.
    if (!text) return {};
    auto groups = parse_groups(*text);
    return groups ? std::move(*groups) : GroupMap{};
}

Status save_groups(const fs::path& root, std::string_view id, const GroupMap& groups) {
    const fs::path target = groups_json_path(root, id);
    // An empty map removes the file rather than writing "{}"; unlink's result is ignored, so a
    // file that is already gone is no error.
    if (groups.empty()) {
        ::unlink(target.c_str());
        return {};
    }
    return atomic_write(target, json_tmp_path(target), serialize_groups(groups));
}

Status forget_group_entry(const fs::path& root, std::string_view id, std::string_view file) {
    QM_TRY(auto guard, lock_metadata(root, id));
    GroupMap groups = load_groups(root, id);
    // The key drops one ".disabled", so "x.jar.disabled" clears the entry of "x.jar"; a file that
    // had no group leaves the file unwritten.
    if (groups.erase(std::string(content_base_name(file))) == 0) return {};
    return save_groups(root, id, groups);
}

Result<std::string> validate_group_name(std::string_view name) {
    std::string trimmed = trim_unicode_space(name);
    std::size_t chars = 0;
    bool control = false;
    for (std::size_t i = 0; i < trimmed.size();) {
        const Utf8Char c = decode_utf8(trimmed, i);
        // An invalid byte sequence counts as one character, U+FFFD, which is not a control
        // character.
        const char32_t cp = c.cp.value_or(0xFFFD);
        ++chars;
        // Rejects the C0 controls, DEL and the C1 range. For example, "  Tools  " trims to
        // "Tools", 5 characters, and passes; 41 characters fail.
        if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) control = true;
        i += c.len;
    }
    if (chars == 0 || chars > kMaxGroupNameChars || control)
        return fail("invalid group name (1 to " + std::to_string(kMaxGroupNameChars) + " characters)");
    return trimmed;
}

Status set_content_group(const fs::path& root, std::string_view id, const std::vector<std::string>& files,
                         const std::optional<std::string>& group) {
    // Every argument is checked before the lock is taken, so bad input never touches the disk.
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    if (files.size() > kMaxGroupFiles) return fail("bad file reference");
    for (const std::string& f : files)
        if (!is_safe_file_name(f)) return fail("bad file reference");
    std::optional<std::string> name;
    if (group) {
        QM_TRY(std::string valid, validate_group_name(*group));
        name = std::move(valid);
    }
    // Taking files out of their groups has nothing to do without an
    // instance folder; putting them into one fails as its write would.
    std::optional<RecordLock::Guard> guard;
    // Putting files into a group needs the instance, so a missing record fails "instance not
    // found".
    if (name) {
        QM_TRY(auto held, lock_metadata(root, id));
        guard.emplace(std::move(held));
    } else {
        QM_TRY(auto stored, lock_metadata_if_stored(root, id));
        // Ungrouping in an instance with no record succeeds without writing.
        if (!stored) return {};
        guard.emplace(std::move(*stored));
    }
    GroupMap groups = load_groups(root, id);
    for (const std::string& f : files) {
        std::string key(content_base_name(f));
        // A file already in another group is moved; a name listed twice only repeats the same
        // assignment.
        if (name) groups.insert_or_assign(std::move(key), *name);
        else groups.erase(key);
    }
    // Ungrouping the last grouped file leaves an empty map, which deletes the file.
    return save_groups(root, id, groups);
}

}  // namespace quillomere
