// The player's settings: the record, its reading, normalisation and the two
// written forms, the "settings.json" file, and the logic of the get_settings
// and save_settings commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Field order is the order every JSON form writes the keys in.
struct Settings {
    std::map<std::string, bool> modules;
    std::string color;
    std::string season;
    std::string language;
    bool setup_done = false;
    bool scene = true;
    bool seasonal = true;
    bool effects = true;
    bool sync_options = true;
    bool mod_updates = true;
    bool mod_updates_autofilter = true;
    bool multi_start = true;
    bool crash_help = true;
    bool content_groups = true;
    bool groups_as_folders = true;
    bool skin_figure = true;
    bool show_playtime = true;
    std::uint8_t pixel_scale = 2;
    bool animations = true;
    bool compact_lists = false;
    bool close_on_launch = false;
    std::string after_start;
    bool console_window = false;
    std::uint8_t home_recent = 3;
    bool home_modpacks = true;
    bool home_actions = false;
    bool home_compact = false;
    bool show_snapshots = false;
    bool show_experimental = false;
    bool show_april_fools = false;
    bool version_pictures = true;
    bool curseforge_proxy = true;
    std::string version_picker;
    std::uint32_t default_memory_mb = 4096;
    std::optional<std::string> java_path;
    std::string extra_jvm_args;
    std::uint8_t parallel_downloads = 16;
    bool curseforge_enabled = true;
    bool modrinth_enabled = true;
    std::string curseforge_key;
    std::string ms_client_id;
    std::optional<std::string> active_account;
    bool auto_update_check = true;
    bool discord_presence = false;
    std::string discord_application_id;

    bool operator==(const Settings&) const = default;
};

// The built-in OAuth client id. This is a placeholder of ours: a real
// deployment configures the id of its own registered Microsoft application
// (the player can also set one in settings).
inline constexpr const char* kBuiltinMsClientId = "5d1f0c6a9b3e7248";

Settings default_settings();

// Strict reading; never normalises. Missing keys take the defaults.
Result<Settings> parse_settings(std::string_view text);
Result<Settings> settings_from_value(const JsonValue& value);

Settings normalize_settings(Settings record);
inline Settings clone_settings(const Settings& record) { return record; }

nlohmann::ordered_json settings_to_json(const Settings& record);
// Compact form: the reply of get_settings and save_settings.
std::string serialize_settings(const Settings& record);
// Pretty form: the text of "settings.json".
std::string settings_pretty_text(const Settings& record);

// 17 to 20 ASCII digits whose value fits 64 bits unsigned and is not zero.
bool is_valid_discord_application_id(std::string_view id);

// The machine's total memory in MiB from the text of /proc/meminfo (the
// memory setting's upper bound in the front end): the first "MemTotal:" line,
// its value in kB divided by 1024; 0 when the text is not UTF-8, has no such
// line or its value is not a number.
std::uint64_t parse_meminfo_total_mb(std::string_view meminfo);

// ---- the file ---------------------------------------------------------------

// The in-memory record and its lock, as the App state holds them.
struct SettingsState {
    std::mutex lock;
    Settings value;
};

// The largest "settings.json" that is read; a bigger one reads as missing.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16u << 20;

// Reads "settings.json"; any failure gives the defaults. Never writes. Only a
// regular file of at most kMaxSettingsFileBytes is read, without blocking:
// a pipe or a huge file at its name reads as missing and stays as it is.
Settings load_settings(const fs::path& root);

// Writes the pretty form through "settings.json.tmp" (mode 0600: the file
// holds the player's CurseForge key) and a rename. Callers hold the settings
// lock and the file's lock ("settings.json.lock", mode 0600, among
// processes). Another launcher process on the same data root changes the
// file too, so every store below reads it again under that lock and changes
// only what this process changed.
Status write_settings(const fs::path& root, const Settings& settings);

// A save's record on top of the record on disk: every field in which `mine`
// differs from `base` (the record this process held when the change was
// made) takes `mine`'s value, every other field keeps `theirs` (the file as
// it is now); the module switches are taken name by name the same way.
Settings merge_settings(const Settings& base, const Settings& mine, const Settings& theirs);

// ms_login: the account becomes the active one, in memory and in the file
// (its other fields as they are on disk).
Status set_active_account(const fs::path& root, SettingsState& state, const std::string& uuid);
// remove_account: a removed account stops being the active one, in memory
// and in the file, wherever it is still named; nothing else changes.
Status clear_active_account(const fs::path& root, SettingsState& state, std::string_view uuid);

// ---- the commands --------------------------------------------------------------

// get_settings: the current record, compact.
std::string get_settings(SettingsState& state);

// save_settings: normalise, check the Discord id when presence is on, store
// under the lock, replace the record, apply the presence (still under the
// lock) and reply with the stored record, compact. What is stored is the
// received record merged over the file as it is now (merge_settings, with
// the in-memory record as the base), so a change another launcher process
// saved meanwhile in a field this save leaves alone stays; within one
// process the two are the same and the received record is stored as it is.
using ApplyPresence = std::function<void(const Settings&)>;
Result<std::string> save_settings(const fs::path& root, SettingsState& state, const Settings& received,
                                  const ApplyPresence& apply_presence);

}  // namespace quillomere
