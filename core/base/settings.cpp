/*
 * Reads, checks, writes and merges the launcher's settings record. One field list
 * (QM_SETTINGS_FIELDS) drives reading from JSON, both written forms and the three-way merge, so a
 * field missing from it is never read, written or merged. Every store takes the in-memory mutex,
 * then the file lock, reads "settings.json" again, applies one change and writes atomically.
 * save_settings merges the received record over the current file, using the in-memory record as
 * the base, so another process's edits to fields this save left alone are kept.
 */
#include "base/settings.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>

#include "base/fsutil.hpp"
#include "base/text.hpp"

namespace quillomere {

// Every key in declared order; reading and both written forms walk this list.
#define QM_SETTINGS_FIELDS(X)                                                                            \
    X(modules) X(color) X(season) X(language) X(setup_done) X(scene) X(seasonal) X(effects)               \
    X(sync_options) X(mod_updates) X(mod_updates_autofilter) X(multi_start) X(crash_help)                 \
    X(content_groups) X(groups_as_folders) X(skin_figure) X(show_playtime) X(pixel_scale) X(animations)   \
    X(compact_lists) X(close_on_launch) X(after_start) X(console_window) X(home_recent) X(home_modpacks)  \
    X(home_actions) X(home_compact) X(show_snapshots) X(show_experimental) X(show_april_fools)            \
    X(version_pictures) X(curseforge_proxy) X(version_picker) X(default_memory_mb) X(java_path)           \
    X(extra_jvm_args) X(parallel_downloads) X(curseforge_enabled) X(modrinth_enabled) X(curseforge_key)   \
    X(ms_client_id) X(active_account) X(auto_update_check) X(discord_presence) X(discord_application_id)

// Sets the four default modules and the string fields, which have no initialiser in the struct;
// every other default comes from the struct.
Settings default_settings() {
    Settings s;
    s.modules = {{"console", true}, {"discover", true}, {"screenshots", true}, {"worlds", true}};
    s.color = "auto";
    s.season = "auto";
    s.language = "de";
    s.after_start = "keep";
    s.version_picker = "fancy";
    s.ms_client_id = kBuiltinMsClientId;
    return s;
}

// Starts from the defaults, so an absent key keeps its default; fields are read in list order and
// the first field that fails ends the read with its error.
Result<Settings> settings_from_value(const JsonValue& value) {
    QM_TRY(ObjectReader r, ObjectReader::open(value, "struct Settings"));
    Settings s = default_settings();
#define QM_READ(name) QM_TRY_STATUS(r.optional(#name, s.name));
    QM_SETTINGS_FIELDS(QM_READ)
#undef QM_READ
    return s;
}

Result<Settings> parse_settings(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    return settings_from_value(v);
}

namespace {

// Most fields rely on nlohmann's own conversion; the overloads below handle an optional string,
// written as null when absent, and the module map.
template <class T>
nlohmann::ordered_json field_json(const T& v) {
    return nlohmann::ordered_json(v);
}
nlohmann::ordered_json field_json(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json field_json(const std::map<std::string, bool>& m) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    // std::map iterates in byte order with unique names, so the members are
    // appended as they are: the ordered map's own insert looks for an equal
    // key first, which makes many names quadratic.
    auto& members = static_cast<std::vector<std::pair<const std::string, nlohmann::ordered_json>>&>(
        obj.get_ref<nlohmann::ordered_json::object_t&>());
    members.reserve(m.size());
    for (const auto& [k, v] : m) members.emplace_back(k, v);
    return obj;
}


// Exact, case-sensitive match; for example color "Blue" or "teal" becomes the fallback "auto".
void one_of(std::string& value, std::initializer_list<std::string_view> allowed, std::string_view fallback) {
    if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) value = std::string(fallback);
}

}  // namespace

// "12345678901234567" (17 digits) passes. Twenty nines exceed 18446744073709551615 and fail the
// overflow check. Seventeen zeros pass the digit checks but fail the final nonzero test.
bool is_valid_discord_application_id(std::string_view id) {
    if (id.size() < 17 || id.size() > 20) return false;
    std::uint64_t value = 0;
    for (char c : id) {
        if (c < '0' || c > '9') return false;
        unsigned digit = static_cast<unsigned>(c - '0');
        // value*10+digit stays within UINT64_MAX exactly when value <= (UINT64_MAX-digit)/10 under
        // integer division, so the check runs before the multiply can wrap.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return value != 0;
}

// Repairs rather than rejects. An invalid Discord id is cleared and presence turned off, numbers
// are clamped, texts are cut, and unknown choices fall back to their defaults.
Settings normalize_settings(Settings s) {
    s.discord_application_id = trim_unicode_space(s.discord_application_id);
    if (!is_valid_discord_application_id(s.discord_application_id)) {
        s.discord_application_id.clear();
        s.discord_presence = false;
    }
    // pixel_scale 0 becomes 1 and 9 becomes 4; default_memory_mb 256 becomes 512 and 100000
    // becomes 65536.
    if (s.pixel_scale == 0) s.pixel_scale = 1;
    if (s.pixel_scale > 4) s.pixel_scale = 4;
    s.default_memory_mb = std::clamp<std::uint32_t>(s.default_memory_mb, 512, 65536);
    if (s.parallel_downloads == 0) s.parallel_downloads = 1;
    if (s.parallel_downloads > 32) s.parallel_downloads = 32;
    s.extra_jvm_args = cut_utf8(s.extra_jvm_args, 2000);
    s.curseforge_key = cut_utf8(s.curseforge_key, 200);

    // Keeps only ASCII letters, digits and '-'; for example "ab c_d" becomes "abcd".
    std::string id;
    for (char c : s.ms_client_id)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') id += c;
    if (id.size() > 64) id.resize(64);  // only ASCII is left, so bytes are characters
    s.ms_client_id = std::move(id);

    one_of(s.color, {"red", "auto", "blue", "gold", "green", "purple"}, "auto");
    one_of(s.season, {"off", "auto", "none", "spring", "summer", "autumn", "winter", "newyear", "halloween", "christmas"},
           "auto");
    one_of(s.language, {"de", "en"}, "de");

    // A set close_on_launch turns a "keep" after_start into "close". The flag is then always
    // cleared, so a normalised record never carries it.
    if (s.close_on_launch && s.after_start == "keep") s.after_start = "close";
    s.close_on_launch = false;
    one_of(s.after_start, {"keep", "close", "minimize"}, "keep");

    if (s.home_recent > 6) s.home_recent = 6;
    one_of(s.version_picker, {"fancy", "simple"}, "fancy");
    // Module names longer than 32 bytes are dropped.
    std::erase_if(s.modules, [](const auto& entry) { return entry.first.size() > 32; });
    return s;
}

nlohmann::ordered_json settings_to_json(const Settings& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
// ordered_json keeps insertion order, so the keys come out in list order.
#define QM_WRITE(name) j[#name] = field_json(s.name);
    QM_SETTINGS_FIELDS(QM_WRITE)
#undef QM_WRITE
    return j;
}

// Walks the text line by line. The loop condition pos <= size lets a last line without '\n' be
// seen. Example: "MemTotal:  16318480 kB" gives 16318480 / 1024 = 15936.
std::uint64_t parse_meminfo_total_mb(std::string_view meminfo) {
    if (!is_valid_utf8(meminfo)) return 0;
    std::size_t pos = 0;
    while (pos <= meminfo.size()) {
        std::size_t end = meminfo.find('\n', pos);
        std::string_view line = meminfo.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        constexpr std::string_view kKey = "MemTotal:";
        if (line.starts_with(kKey)) {
            std::string_view rest = trim_ascii_space(line.substr(kKey.size()));
            while (rest.ends_with("kB")) rest.remove_suffix(2);
            rest = trim_ascii_space(rest);
            if (rest.starts_with('+')) rest.remove_prefix(1);
            if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return 0;
            std::uint64_t kb = 0;
            auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), kb);
            // from_chars fails on a value beyond 64 bits, which yields 0, like a non-number.
            if (ec != std::errc() || p != rest.data() + rest.size()) return 0;
            return kb / 1024;
        }
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return 0;
}

std::string serialize_settings(const Settings& record) { return to_compact(settings_to_json(record)); }
std::string settings_pretty_text(const Settings& record) { return to_pretty(settings_to_json(record)); }

namespace {

// The record "settings.json" holds now, normalised; nothing when it cannot
// be read (missing, not a regular file, too large) or is no settings text.
std::optional<Settings> read_settings_file(const fs::path& root) {
    auto text = read_regular_file_capped(root / "settings.json", kMaxSettingsFileBytes);
    if (!text) return std::nullopt;
    auto parsed = parse_settings(*text);
    if (!parsed) return std::nullopt;
    return normalize_settings(std::move(*parsed));
}

}  // namespace

Settings load_settings(const fs::path& root) { return read_settings_file(root).value_or(default_settings()); }

// Creates the root first so the very first save on a fresh data root succeeds.
Status write_settings(const fs::path& root, const Settings& settings) {
    QM_TRY_STATUS(create_dirs(root));
    fs::path target = root / "settings.json";
    return atomic_write(target, json_tmp_path(target), settings_pretty_text(settings), {.mode = 0600});
}

// Example: base color "auto", mine "blue", theirs "red" gives "blue"; if mine is still "auto",
// theirs' "red" stays.
Settings merge_settings(const Settings& base, const Settings& mine, const Settings& theirs) {
    Settings out = theirs;
#define QM_MERGE(name) \
    if (!(mine.name == base.name)) out.name = mine.name;
    QM_SETTINGS_FIELDS(QM_MERGE)
#undef QM_MERGE
    out.modules = theirs.modules;
    for (const auto& [name, on] : mine.modules) {
        auto was = base.modules.find(name);
        if (was == base.modules.end() || was->second != on) out.modules.insert_or_assign(name, on);
    }
    for (const auto& [name, on] : base.modules)
        if (!mine.modules.contains(name)) out.modules.erase(name);
    return out;
}

namespace {

// The lock is a separate file beside "settings.json", not the settings file itself.
Result<FileLock> lock_settings_file(const fs::path& root) {
    return FileLock::acquire(root / "settings.json.lock", 0600, "settings.json");
}

// Under the settings lock: reads the file again under its own lock and
// writes `change` of it; a file that cannot be read is replaced by `change`
// of the in-memory record, as a store without reading would. `change`
// returns whether it changed the record; nothing is written otherwise.
Status change_settings_file(const fs::path& root, const Settings& in_memory,
                            const std::function<bool(Settings&)>& change) {
    QM_TRY_STATUS(create_dirs(root));
    QM_TRY(FileLock file, lock_settings_file(root));
    // An unreadable or invalid file falls back to the in-memory record, so the change still
    // produces a full record to write.
    Settings record = read_settings_file(root).value_or(in_memory);
    // When change reports nothing changed, the file is left exactly as it is, even if it was
    // unreadable.
    if (!change(record)) return {};
    return write_settings(root, record);
}

}  // namespace

Status set_active_account(const fs::path& root, SettingsState& state, const std::string& uuid) {
    std::lock_guard guard(state.lock);
    QM_TRY_STATUS(change_settings_file(root, state.value, [&](Settings& record) {
        record.active_account = uuid;
        return true;
    }));
    // Memory is updated only after the file write succeeded; on failure the state keeps its old
    // value.
    state.value.active_account = uuid;
    return {};
}

Status clear_active_account(const fs::path& root, SettingsState& state, std::string_view uuid) {
    std::lock_guard guard(state.lock);
    // Memory and file are checked separately: each is cleared only where it still names this uuid,
    // so another account made active elsewhere stays.
    const bool active_here = state.value.active_account == uuid;
    QM_TRY_STATUS(change_settings_file(root, state.value, [&](Settings& record) {
        if (record.active_account != uuid) return false;
        record.active_account.reset();
        return true;
    }));
    if (active_here) state.value.active_account.reset();
    return {};
}

// Copies under the lock and serialises outside it, keeping the lock short.
std::string get_settings(SettingsState& state) {
    Settings copy;
    {
        std::lock_guard guard(state.lock);
        copy = clone_settings(state.value);
    }
    return serialize_settings(copy);
}

Result<std::string> save_settings(const fs::path& root, SettingsState& state, const Settings& received,
                                  const ApplyPresence& apply_presence) {
    Settings normalized = normalize_settings(clone_settings(received));
    // Checks the received id, not the normalised one, because normalising would silently turn
    // presence off; turning presence on with a bad id is refused instead.
    if (received.discord_presence &&
        !is_valid_discord_application_id(trim_unicode_space(received.discord_application_id)))
        return fail("Discord Application ID must contain 17–20 digits");
    Settings stored;
    {
        std::lock_guard guard(state.lock);
        QM_TRY_STATUS(change_settings_file(root, state.value, [&](Settings& record) {
            // Base is the in-memory record and theirs is the fresh file. The merge is normalised
            // again, and that one result is written, kept in memory and returned as the reply.
            stored = normalize_settings(merge_settings(state.value, normalized, record));
            record = stored;
            return true;
        }));
        state.value = stored;
        // Runs under the settings lock after the state is replaced, so presence follows the stored
        // record and not the received one.
        if (apply_presence) apply_presence(stored);
    }
    return serialize_settings(stored);
}

}  // namespace quillomere
