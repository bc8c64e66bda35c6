#include "content/mod_update.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "content/groups.hpp"
#include "content/metadata.hpp"
#include "content/mod_install.hpp"
#include "content/staging.hpp"
#include "net/download.hpp"
#include "net/file_check.hpp"

namespace quillomere {

namespace {

// The switch of one mod from its old file to its new one is written down
// first, in the instance folder, so a launcher killed half-way leaves a note
// that the next start (or the next update of the instance) can finish or
// undo. Only ever read, written or acted on under the metadata lock.
constexpr const char* kSwitchNote = "mod-update.json";

// old_file: the on-disk name the mod had; new_file: the on-disk name it
// gets (".disabled" kept); sha1: the new file's; entry and group: what
// "mods.json" and "groups.json" hold for it under its new base name;
// new_entry: the entry is made by the update (the mod had none).
struct Switch {
    std::string old_file;
    std::string new_file;
    std::string sha1;
    Entry entry;
    std::optional<std::string> group;
    bool new_entry = false;
};

fs::path switch_note_path(const fs::path& root, std::string_view id) { return instance_dir(root, id) / kSwitchNote; }

std::string serialize_switch(const Switch& s) {
    nlohmann::ordered_json o;
    o["old_file"] = s.old_file;
    o["new_file"] = s.new_file;
    o["sha1"] = s.sha1;
    o["project_id"] = s.entry.project_id;
    o["title"] = s.entry.title;
    o["icon"] = s.entry.icon ? nlohmann::ordered_json(*s.entry.icon) : nlohmann::ordered_json(nullptr);
    o["manual"] = s.entry.manual;
    o["group"] = s.group ? nlohmann::ordered_json(*s.group) : nlohmann::ordered_json(nullptr);
    o["new_entry"] = s.new_entry;
    return to_compact(o);
}

// The note, or an error when it is not one of ours: both names must be mod
// file names, so the note can never point outside the mods folder.
Result<Switch> parse_switch(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    QM_TRY(auto r, ObjectReader::open(v, "struct Switch"));
    Switch s;
    QM_TRY_STATUS(r.required("old_file", s.old_file));
    QM_TRY_STATUS(r.required("new_file", s.new_file));
    QM_TRY_STATUS(r.required("sha1", s.sha1));
    QM_TRY_STATUS(r.required("project_id", s.entry.project_id));
    QM_TRY_STATUS(r.required("title", s.entry.title));
    QM_TRY_STATUS(r.optional_or_null("icon", s.entry.icon));
    QM_TRY_STATUS(r.required("manual", s.entry.manual));
    QM_TRY_STATUS(r.optional_or_null("group", s.group));
    QM_TRY_STATUS(r.optional("new_entry", s.new_entry));
    if (!is_valid_mod_file_name(s.old_file) || !is_valid_mod_file_name(s.new_file)) return fail("bad mod reference");
    return s;
}

std::function<void(UpdateStep)>& step_hook() {
    static std::function<void(UpdateStep)> hook;
    return hook;
}

void reached(UpdateStep step) {
    if (const auto& hook = step_hook()) hook(step);
}

std::string old_base_of(const Switch& s) { return std::string(content_base_name(s.old_file)); }
std::string new_base_of(const Switch& s) { return std::string(content_base_name(s.new_file)); }

// The mod's entry and group under its new base name. Each may run a second
// time (after a kill) with the same outcome; nothing is written that holds
// already.
Status move_entry(const fs::path& root, std::string_view id, const Switch& s) {
    QM_TRY_STATUS(update_mod_entries(root, id, [&](ModEntries& entries) {
        const ModEntries before = entries;
        entries.erase(old_base_of(s));
        entries.insert_or_assign(new_base_of(s), s.entry);
        return entries != before;
    }));
    reached(UpdateStep::entry_moved);
    return {};
}

Status move_group(const fs::path& root, std::string_view id, const Switch& s) {
    if (s.group) {
        GroupMap groups = load_groups(root, id);
        const GroupMap before = groups;
        groups.erase(old_base_of(s));
        groups.insert_or_assign(new_base_of(s), *s.group);
        if (groups != before) QM_TRY_STATUS(save_groups(root, id, groups));
    }
    reached(UpdateStep::group_moved);
    return {};
}

// Takes the entry and the group back to the old base name, where the switch
// had moved them (a switch undone).
Status move_back_entry_and_group(const fs::path& root, std::string_view id, const Switch& s) {
    const std::string old_base = old_base_of(s), new_base = new_base_of(s);
    QM_TRY_STATUS(update_mod_entries(root, id, [&](ModEntries& entries) {
        auto there = entries.find(new_base);
        if (there == entries.end() || there->second != s.entry) return false;
        if (old_base == new_base && !s.new_entry) return false;
        entries.erase(there);
        if (!s.new_entry) entries.insert_or_assign(old_base, s.entry);
        return true;
    }));
    if (!s.group || old_base == new_base) return {};
    GroupMap groups = load_groups(root, id);
    auto there = groups.find(new_base);
    if (there == groups.end() || there->second != *s.group) return {};
    groups.erase(there);
    groups.insert_or_assign(old_base, *s.group);
    return save_groups(root, id, groups);
}

// The end of a switch whose maps name the new file: the old file goes, then
// the note.
Status drop_old_file(const fs::path& root, std::string_view id, const Switch& s) {
    if (s.old_file != s.new_file) QM_TRY_STATUS(remove_file_if_there(mods_dir(root, id) / s.old_file));
    reached(UpdateStep::old_file_removed);
    return remove_file_if_there(switch_note_path(root, id));
}

// The rest of a switch once the new file stands at its name: the entry and
// the group follow, the old file goes, the note goes. Every step may run a
// second time (after a kill) with the same outcome.
Status finish_switch(const fs::path& root, std::string_view id, const Switch& s) {
    QM_TRY_STATUS(move_entry(root, id, s));
    QM_TRY_STATUS(move_group(root, id, s));
    return drop_old_file(root, id, s);
}

// A switch that a killed launcher left (the caller holds the metadata lock,
// so no running one is in the middle of it). With the new file whole at its
// name the switch is finished; otherwise the mods folder still holds the old
// file, and what the maps hold of the switch goes back before the note goes.
Status resolve_switch(const fs::path& root, std::string_view id) {
    const fs::path note = switch_note_path(root, id);
    const auto text = read_regular_file_capped(note, kMaxRecordFileBytes);
    if (!text) return {};
    auto s = parse_switch(*text);
    if (s) {
        auto hash = file_sha1(mods_dir(root, id) / s->new_file);
        const bool whole = hash && digest_matches(*hash, s->sha1);
        QM_TRY_STATUS(whole ? finish_switch(root, id, *s) : move_back_entry_and_group(root, id, *s));
        log_line(std::string("start-up: ") + (whole ? "finished" : "undid") + " the update of " + lossy_utf8(s->old_file) + " to " +
                 lossy_utf8(s->new_file) + " in instance " + std::string(id) + " that an ended launcher left");
    } else {
        log_line("start-up: dropped an unreadable mod update note in instance " + std::string(id));
    }
    return remove_file_if_there(note);
}

// Whether the new file (SHA-1 `sha1`) stands at `to` already: false when
// nothing is there. Another file at that name is never replaced: "<name>
// already exists".
Result<bool> new_file_there(const fs::path& to, std::string_view sha1) {
    struct stat st {};
    if (::lstat(to.c_str(), &st) != 0) return false;
    auto there = S_ISREG(st.st_mode) ? file_sha1(to) : Result<std::string>(fail(kAlreadyExists));
    if (!there || !digest_matches(*there, sha1)) return fail(to.filename().string() + " " + kAlreadyExists);
    return true;
}

// How one mod's update ended without an error.
enum class Outcome { updated, left_as_is };

// Whether the mod's old file is still what was hashed: at its name (so in
// the same on or off state), a regular file with that SHA-1.
bool still_the_old_file(const fs::path& file, std::string_view sha1) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    auto hash = file_sha1(file);
    return hash && digest_matches(*hash, sha1);
}

// What the switch records of the mod: its entry (or a new one) and group.
Switch switch_of(const fs::path& root, std::string_view id, const UpdateCandidate& c, const modrinth::File& file,
                 const std::string& new_file) {
    const std::string old_base(content_base_name(c.info.file));
    Switch s{c.info.file, new_file, *file.hashes.sha1, {}, std::nullopt, false};
    const ModEntries entries = load_mod_entries(root, id);
    if (auto found = entries.find(old_base); found != entries.end()) {
        s.entry = found->second;
    } else {
        s.entry = Entry{c.version.project_id, c.info.title.value_or(file.filename), std::nullopt, false};
        s.new_entry = true;
    }
    const GroupMap groups = load_groups(root, id);
    if (auto group = groups.find(old_base); group != groups.end()) s.group = group->second;
    return s;
}

// One mod's switch to its new file, under the metadata lock of an instance
// that still exists, and only while the old file is still the one hashed as
// `old_sha1` (else the mod stays as the player left it): the note; the new
// file moved in from `staged` (unless it stands at its name already), the
// entry and the group moved; the old file removed; the note removed. A new
// file of the old file's name replaces it in one rename, after the entry.
// A failure before the old file goes undoes the switch at once; a kill at
// any point leaves the note for resolve_switch.
Result<Outcome> switch_to_new_file(const fs::path& root, std::string_view id, Staging& staging,
                                   const UpdateCandidate& c, const modrinth::File& file, std::string_view old_sha1,
                                   const std::string& new_file, const fs::path& staged) {
    QM_TRY(auto guard, lock_metadata(root, id));
    QM_TRY_STATUS(resolve_switch(root, id));
    const fs::path folder = mods_dir(root, id);
    if (!still_the_old_file(folder / c.info.file, old_sha1)) return Outcome::left_as_is;
    const fs::path to = folder / new_file;
    const bool same_name = new_file == c.info.file;
    bool there_already = false;
    if (!same_name) {
        QM_TRY(there_already, new_file_there(to, *file.hashes.sha1));
    }
    const Switch s = switch_of(root, id, c, file, new_file);
    const fs::path note = switch_note_path(root, id);
    QM_TRY_STATUS(atomic_write(note, json_tmp_path(note), serialize_switch(s)));
    reached(UpdateStep::note_written);

    bool placed = false;
    auto move_in = [&]() -> Status {
        if (there_already) return {};
        if (Status moved = staging.move_in(staged, to, same_name); !moved)
            return fail(std::move(moved.error()).context("download " + file.url));
        placed = true;
        return {};
    };
    Status done = [&]() -> Status {
        if (same_name) {
            // The old file is gone with the rename, so the maps come first.
            QM_TRY_STATUS(move_entry(root, id, s));
            QM_TRY_STATUS(move_group(root, id, s));
            QM_TRY_STATUS(move_in());
            reached(UpdateStep::new_file_placed);
            return {};
        }
        QM_TRY_STATUS(move_in());
        reached(UpdateStep::new_file_placed);
        QM_TRY_STATUS(move_entry(root, id, s));
        return move_group(root, id, s);
    }();
    if (!done) {
        // Undone while the old file is still there: the new file goes
        // first (on a full disk that makes the room the maps need), then
        // the maps go back. Should that fail too, the note stays and the
        // next start (or update) ends the switch.
        if (placed && !same_name && !remove_file_if_there(to)) return fail(std::move(done.error()));
        if (move_back_entry_and_group(root, id, s)) (void)remove_file_if_there(note);
        return fail(std::move(done.error()));
    }
    QM_TRY_STATUS(drop_old_file(root, id, s));
    return Outcome::updated;
}

Result<Outcome> update_one(const fs::path& root, const HttpClient& client, std::string_view id,
                           const UpdateCandidate& c, Staging& staging, std::stop_token stop) {
    const fs::path folder = mods_dir(root, id);
    auto hash = file_sha1(folder / c.info.file);
    if (!hash) {
        // Gone with its instance: say so; gone alone (the player removed or
        // switched it meanwhile): it stays as the player left it.
        QM_TRY(auto guard, lock_metadata(root, id));
        if (hash.error().root() == os_error_text(ENOENT)) return Outcome::left_as_is;
        return fail(std::move(hash.error()));
    }
    const modrinth::File* file = pick_update_file(*hash, c.version);
    if (!file) return fail(kUpdateNoLongerApplies);
    // A switched-off mod ends as "<new name>.disabled".
    const std::string new_file = c.info.enabled ? file->filename : file->filename + std::string(kDisabledSuffix);
    fs::path staged;
    bool there_already = false;
    if (new_file != c.info.file) {
        // A folder at the name fails as the download into it would.
        if (std::error_code ec; fs::is_directory(fs::symlink_status(folder / new_file, ec)))
            return fail(os_error(EISDIR).context("download " + file->url));
        QM_TRY(there_already, new_file_there(folder / new_file, *file->hashes.sha1));
    }
    if (!there_already) {
        QM_TRY(staged, staging.path_for(file->filename));
        QM_TRY_STATUS(
            download_file(client, DownloadJob{file->url, staged.string(), file->size, file->hashes.sha1}, stop));
    }
    auto outcome = switch_to_new_file(root, id, staging, c, *file, *hash, new_file, staged);
    // A download that was not switched in is dropped.
    if (!staged.empty()) (void)remove_file_if_there(staged);
    return outcome;
}

}  // namespace

const modrinth::File* pick_update_file(std::string_view current, const modrinth::Version& version) {
    if (version.version_type != "release" || version.files.empty()) return nullptr;
    auto primary = std::ranges::find_if(version.files, [](const modrinth::File& f) { return f.primary; });
    const modrinth::File& file = primary != version.files.end() ? *primary : version.files.front();
    if (!is_valid_mod_file_name(file.filename) || is_disabled_name(file.filename)) return nullptr;
    if (!is_allowed_download_url(file.url) || file.size > kMaxModFileBytes) return nullptr;
    if (!file.hashes.sha1 || digest_matches(*file.hashes.sha1, current)) return nullptr;
    return &file;
}

Result<std::vector<UpdateCandidate>> find_mod_updates(const fs::path& root, const HttpClient& client,
                                                      const Instance& instance, std::stop_token stop) {
    if (instance.loader == Loader::vanilla) return std::vector<UpdateCandidate>{};
    QM_TRY(auto mods, scan_mods(root, instance.id));
    const fs::path folder = mods_dir(root, instance.id);
    // Hash to file; of two files with one content the later one.
    std::map<std::string, ModInfo> by_hash;
    for (ModInfo& mod : mods) {
        if (mod.size > kMaxModFileBytes) continue;
        if (mod.project_id && mod.project_id->starts_with("cf:")) continue;
        auto hash = file_sha1(folder / mod.file);
        if (hash) by_hash.insert_or_assign(std::move(*hash), std::move(mod));
    }
    QM_TRY_STATUS(check_modrinth_id(instance.mc_version));

    ModrinthVersionMap versions;
    std::vector<std::string> chunk;
    for (auto it = by_hash.begin(); it != by_hash.end();) {
        chunk.clear();
        for (; it != by_hash.end() && chunk.size() < kUpdateCheckBatch; ++it) chunk.push_back(it->first);
        QM_TRY(auto replies, modrinth_latest_versions(client, chunk, instance.loader, instance.mc_version, stop));
        for (auto& [hash, version] : replies) versions.insert_or_assign(hash, std::move(version));
    }

    std::vector<UpdateCandidate> out;
    for (auto& [hash, info] : by_hash) {
        auto version = versions.find(hash);
        if (version == versions.end() || !pick_update_file(hash, version->second)) continue;
        out.push_back(UpdateCandidate{std::move(info), std::move(version->second)});
    }
    std::vector<std::string> keys;
    keys.reserve(out.size());
    for (const UpdateCandidate& c : out) keys.push_back(unicode_lower(content_base_name(c.info.file)));
    std::vector<std::size_t> order(out.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<UpdateCandidate> sorted;
    sorted.reserve(out.size());
    for (std::size_t i : order) sorted.push_back(std::move(out[i]));
    return sorted;
}

std::string serialize_update_candidates(const std::vector<UpdateCandidate>& candidates) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const UpdateCandidate& c : candidates) {
        nlohmann::ordered_json o;
        o["file"] = c.info.file;
        o["title"] = c.info.title ? nlohmann::ordered_json(*c.info.title) : nlohmann::ordered_json(nullptr);
        o["version"] = c.version.version_number;
        out.push_back(std::move(o));
    }
    return to_compact(out);
}

Result<std::string> check_mod_updates(const fs::path& root, const HttpClient& client, std::string_view id,
                                      std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    QM_TRY(auto candidates, find_mod_updates(root, client, instance, std::move(stop)));
    return serialize_update_candidates(candidates);
}

Result<std::vector<std::string>> update_mods(const fs::path& root, const HttpClient& client, std::string_view id,
                                             const std::vector<std::string>& files, std::stop_token stop) {
    QM_TRY(Instance instance, load_instance(root, id));
    QM_TRY(auto candidates, find_mod_updates(root, client, instance, stop));
    const std::set<std::string_view> wanted(files.begin(), files.end());
    Staging staging(root, StagingPurpose::mod_update);
    std::vector<std::string> updated;
    for (const UpdateCandidate& c : candidates) {
        if (!wanted.contains(c.info.file)) continue;
        // Every mod updated before a failure is already complete on disk and
        // in both maps.
        QM_TRY(Outcome outcome, update_one(root, client, id, c, staging, stop));
        if (outcome == Outcome::updated)
            updated.push_back(c.info.title.value_or(std::string(content_base_name(c.info.file))));
    }
    // The map is written at the end also when nothing changed, but never
    // into a removed instance.
    QM_TRY(auto guard, lock_metadata(root, id));
    QM_TRY_STATUS(update_mod_entries(root, id, [](ModEntries&) { return true; }));
    return updated;
}

void set_update_step_hook(std::function<void(UpdateStep)> hook) { step_hook() = std::move(hook); }

void recover_mod_updates(const fs::path& root) {
    std::error_code ec;
    for (fs::directory_iterator it(instances_dir(root), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string id = it->path().filename().string();
        if (!is_valid_instance_id(id) || !path_exists(switch_note_path(root, id))) continue;
        // Waits for a running launcher's switch to end; a failure leaves the
        // note for the next start or the next update of the instance.
        if (auto guard = lock_metadata(root, id)) (void)resolve_switch(root, id);
    }
}

}  // namespace quillomere
