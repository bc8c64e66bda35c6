// Instances: the `Instance` record with its two JSON forms, the store of
// instance folders under "<root>/instances", the naming rules that guard it,
// and the logic of the instance commands.
//
// The store keeps nothing in memory: every operation reads and writes the
// disk. Every change of a record is a load, a change and a save of
// "instance.json"; those three steps are serialised per instance, among the
// threads of this process and among processes on the same data root
// (`update_instance`, `lock_instance`), so a play-time tick of a running game
// and a rename from the front end never lose each other's change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/fsutil.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "game/loader.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// ---- the record ---------------------------------------------------------------

// Field order is the order of the keys in both JSON forms.
struct Instance {
    std::string id;
    std::string name;
    std::string mc_version;
    Loader loader = Loader::vanilla;
    std::optional<std::string> loader_version;
    std::optional<std::uint32_t> memory_mb;
    std::optional<std::string> java_path;
    std::optional<std::string> jvm_args;
    std::uint64_t created = 0;
    std::optional<std::string> source;
    std::optional<std::uint64_t> last_played;
    std::optional<std::string> icon;
    std::uint64_t playtime_secs = 0;
    bool sync_settings = true;

    bool operator==(const Instance&) const = default;
};

// Strict reading of "instance.json": `id`, `name`, `mc_version`, `loader`
// and `created` are required; the optional values may be missing or null;
// `playtime_secs` (default 0) and `sync_settings` (default true) may be
// missing but not null; unknown keys are skipped; a repeated key fails.
// The error is the JSON reader's message alone.
Result<Instance> parse_instance(std::string_view text);
// The same rules for a record nested in another JSON value.
Status read_json(const JsonValue& v, Instance& out);

// The record as an ordered JSON object, all 14 keys, absent values as null.
nlohmann::ordered_json instance_json(const Instance& record);
// Appends the compact form (the reply of the instance commands) to `out`.
void serialize_instance(const Instance& record, std::string& out);
std::string instance_compact(const Instance& record);
// The pretty form: the text of "instance.json".
std::string instance_pretty(const Instance& record);

// ---- naming rules ---------------------------------------------------------------

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_instance_id(std::string_view id);
// Trims Unicode white space at both ends, then requires 1 to 60 characters
// and no control character; fails with "invalid instance name".
Result<std::string> check_instance_name(std::string_view name);
// "icon-", one or more ASCII digits, ".", then exactly "png", "jpg" or "webp".
bool is_icon_file_name(std::string_view name);
// The id base for a (trimmed) name: letters lower-cased, digits kept, every
// other character "-", "-" removed at both ends, cut to 40 characters;
// "instance" when nothing is left.
std::string instance_id_from_name(std::string_view trimmed_name);

// ---- paths ------------------------------------------------------------------------

// "<root>/instances"
fs::path instances_dir(const fs::path& root);
// "<root>/instances/<id>"; the id is not checked.
fs::path instance_dir(const fs::path& root, std::string_view id);
// "<root>/instances/<id>/minecraft"; the id is not checked.
fs::path instance_game_dir(const fs::path& root, std::string_view id);
// "<root>/instances/<id>/<icon>", or "bad icon reference" when the id or the
// icon name breaks its rule. Touches no file.
Result<fs::path> icon_path(const fs::path& root, std::string_view id, std::string_view icon);

// ---- the store ------------------------------------------------------------------

// Largest icon picture accepted, in bytes (3 MiB).
inline constexpr std::uint64_t kMaxIconBytes = 3145728;

// Current Unix time in whole seconds; 0 when the clock stands before 1970.
std::uint64_t instance_clock_now();

// "bad instance id"; "instance not found" wrapping the system error; the JSON
// reader's message. The record's own id is not compared with `id`.
Result<Instance> load_instance(const fs::path& root, std::string_view id);

// Every readable instance, newest `created` first (stable: equal times keep
// the listing order). Folders without a readable record, with a record whose
// id breaks the id rule, or whose record names another id than the folder
// are left out silently. A missing "instances" folder gives an empty list;
// only a listing that breaks off fails.
Result<std::vector<Instance>> load_instances(const fs::path& root);

// The record of one folder of "instances" as the list reads it; nothing when
// the list would leave the folder out.
std::optional<Instance> read_listed_instance(const fs::path& root, std::string_view folder);
// The list's order: newest `created` first, equal times keeping their order.
void sort_newest_first(std::vector<Instance>& list);

// Writes the pretty form through "instance.json.tmp" (flushed, then renamed).
// A record that is there is replaced under the instance's lock ("instance
// not found: <id>" when it goes meanwhile); one not there yet is a new
// instance's, and its folder is made. A change of an existing instance
// holds the lock around its save (update_instance), so a removal never
// comes in between. "bad instance id" for a record whose id breaks the rule.
Status save_instance(const fs::path& root, const Instance& record);

// Creates an instance: name rule, then the version must be a safe file-name
// component ("invalid Minecraft version"), then the id is claimed by creating
// its folder exclusively (base, base-2, base-3, ...), its game folder is
// created and the record saved. `now` is the creation time.
Result<Instance> new_instance(const fs::path& root, std::string_view name, std::string_view mc_version,
                              Loader loader, std::optional<std::string> loader_version,
                              std::optional<std::string> source, std::uint64_t now = instance_clock_now());

// Deletes the instance folder with everything in it. Refused with "not an
// instance directory" when "instance.json" cannot be found. Symbolic links
// inside are removed as links; their targets are never touched. Under the
// instance's two locks the folder is first moved into a fresh hidden folder
// "instances/.removing-<id>-<random>/<id>" (a holder with the instance
// inside) and removed there, so nothing opened at the instance's path
// afterwards, lock files included, lands in it. Once the folder has left its
// name the removal succeeds: what a process still writing inside keeps from
// going now is left in the holder for the next start.
Status remove_instance(const fs::path& root, std::string_view id);

// The start of the hidden folders of removals under way; no instance id
// starts so, and the instance list never shows them.
inline constexpr const char* kRemovingPrefix = ".removing-";

// Whether `name` is a holder as remove_instance makes it: the prefix, a valid
// instance id, "-" and six characters of mkdtemp's alphabet.
bool is_removal_holder_name(std::string_view name);

// Removes the holders that removals left (a killed launcher's, or what a
// process still writing kept from going); any other name, even one with the
// prefix, is left alone. Writes one line to the launcher's log for each
// holder removed (or that could not be) and for each other name with the
// prefix. Best effort; run at start-up.
void remove_unfinished_removals(const fs::path& root);
// Test-only: runs while a removal holds the instance's locks, once the
// contents of the instance's folder are gone and just before the folder
// itself goes, so a test can act at that moment. Nothing in the program
// sets it; a test sets it before the removal and clears it (empty) after.
void set_removal_hold_for_tests(std::function<void()> hold);

// Adds play time, saturating at the largest 64-bit value; 0 touches nothing.
Status add_playtime(const fs::path& root, std::string_view id, std::uint64_t seconds);

// Checks size and picture type ("icon is too large (max 3 MB)", "icon must be
// a PNG, JPEG or WebP image"), then loads the instance, writes
// "icon-<now>.<ext>", deletes the previous icon file and saves the record.
Status store_instance_icon(const fs::path& root, std::string_view id, std::string_view bytes,
                           std::uint64_t now = instance_clock_now());

// ---- the per-instance lock --------------------------------------------------

// The error of an instance that went while a command ran (or was never
// made): "instance not found: <id>".
Error instance_not_found(std::string_view id);
// Whether "instance.json" of the instance is there (any fault gives false).
bool has_instance_record(const fs::path& root, std::string_view id);
// Nothing when the record is there; else the error of reading it, as
// load_instance gives it ("bad instance id", "instance not found" with the
// system's text), for a command whose instance is not there when it begins.
Status look_for_record(const fs::path& root, std::string_view id);

// The lock files in an instance folder: of its record, and of its content
// metadata ("mods.json", "groups.json", "missing.json", one lock for the three).
inline constexpr const char* kInstanceLockFile = "instance.json.lock";
inline constexpr const char* kMetadataLockFile = "mods.json.lock";

// One RecordLock per instance folder in a table of its own: each per-instance
// lock (the record's, the content metadata's) keeps its table and its lock
// file, so they never wait on each other. Entries live for the process.
class InstanceLockTable {
public:
    // `record` names the file the lock guards in its error text; the lock
    // file is "<record>.lock" in the instance folder.
    explicit InstanceLockTable(std::string record) : record_(std::move(record)) {}
    RecordLock& of(const fs::path& root, std::string_view id);

private:
    std::string record_;
    std::mutex table_mutex_;
    std::map<std::string, std::unique_ptr<RecordLock>> table_;
};

// The lock of one instance's record: among the threads of this process
// (recursive, so an operation that holds it may call the store's own
// operations, which take it as well) and among processes ("instance.json.lock"
// in the instance folder). Both per-instance locks are taken only while the
// record is there: the lock file is made after a look for "instance.json" in
// the very folder it goes into, so no lock brings back the folder of a
// removed instance or puts a file into a folder without a record.
// "bad instance id" for an id that breaks the rule; "instance not found:
// <id>" when the folder or its record is missing; "instance.json is locked
// by another process".
Result<RecordLock::Guard> lock_instance(const fs::path& root, std::string_view id);

// The lock of one instance's content metadata ("mods.json", "groups.json",
// "missing.json"), kept here because removing an instance takes it too;
// content changes take it through lock_metadata (content/metadata.hpp),
// which checks the id first. Taken after the record's lock by whoever
// holds both.
RecordLock& instance_metadata_lock(const fs::path& root, std::string_view id);

// Load, change and save under the instance's lock; returns the saved record.
// A failing `change` saves nothing.
Result<Instance> update_instance(const fs::path& root, std::string_view id,
                                 const std::function<Status(Instance&)>& change);

// ---- the instance commands ----------------------------------------------------

// create_instance: the loader text first ("unknown loader"), then new_instance
// without loader version and source.
Result<Instance> create_instance(const fs::path& root, std::string_view name, std::string_view mc_version,
                                 std::string_view loader, std::uint64_t now = instance_clock_now());
// rename_instance: name rule first, then load, change `name`, save.
Status rename_instance(const fs::path& root, std::string_view id, std::string_view name);
// set_instance_memory: 512 to 262144 or none ("memory must be between 512 MB and 256 GB").
Status set_instance_memory(const fs::path& root, std::string_view id, std::optional<std::uint32_t> mb);
// set_instance_sync
Status set_instance_sync(const fs::path& root, std::string_view id, bool on);
// clear_instance_icon: forgets the icon and deletes its file when its name is an icon file name.
Status clear_instance_icon(const fs::path& root, std::string_view id);
// set_instance_icon: a regular file of at most 3 MiB ("icon must be a file of
// at most 3 MB"), read and handed to store_instance_icon.
Status set_instance_icon(const fs::path& root, std::string_view id, const fs::path& picture,
                         std::uint64_t now = instance_clock_now());
// The folder open_instance_folder opens: "" (the game folder), "mods", "logs",
// "saves", "config", "shaderpacks", "screenshots" or "resourcepacks" of a
// valid id, else "unknown folder". Creates it with its parents under the
// instance's lock, so only in an instance whose record is there: else
// "instance not found: <id>", and nothing is made.
Result<fs::path> prepare_instance_folder(const fs::path& root, std::string_view id, std::string_view folder);

// ---- duplicating ------------------------------------------------------------

// The file that marks an instance folder while the pack install that created
// it runs (packs/pack_frame.hpp). A copy is never marked: the mark would make
// the copy look like a half-installed pack.
inline constexpr const char* kUnfinishedInstallMark = "unfinished-install";

// Copies a folder tree: regular files (content and permission bits) and
// folders; symbolic links, devices, pipes and sockets are skipped. `skip`
// names are left out at the first level only. The first failure ends it.
Status copy_dir(const fs::path& source, const fs::path& target, const std::vector<std::string>& skip);

// The copy's name: the first 52 characters of `name` and " (Kopie)".
std::string copy_name(std::string_view name);

// duplicate_instance: a new instance with the source's version, loader and
// settings and a copy of its folder, copied and saved under the new
// instance's lock. The source's run state ("running.json"), natives folders,
// lock files and unfinished-install mark are not copied. On a copy or save
// failure the new instance is removed again.
Result<Instance> duplicate_instance(const fs::path& root, std::string_view id,
                                    std::uint64_t now = instance_clock_now());
// Test-only: runs with the copy's id while duplicate_instance holds the
// copy's lock, its record written and nothing copied yet. Nothing in the
// program sets it; a test sets it before the call and clears it after.
void set_duplicate_hold_for_tests(std::function<void(const std::string&)> hold);

// ---- shared file helpers ---------------------------------------------------------

// Copies one regular file (content and permission bits), replacing a file
// at the target; the target is never followed if it is a link.
Status copy_regular_file(const fs::path& from, const fs::path& to);

// Deletes a file or a folder tree without ever following a symbolic link: a
// link is removed as a link, also when `path` itself is one. A missing path
// is an error (the system's).
Status remove_tree(const fs::path& path);

}  // namespace quillomere
