#include "instances/instance.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/settings.hpp"

namespace quillomere {
namespace {

constexpr std::size_t kMaxNameChars = 60;
constexpr std::size_t kIdBaseChars = 40;
constexpr std::size_t kCopyNameChars = 52;
constexpr std::uint32_t kMinMemoryMb = 512;
constexpr std::uint32_t kMaxMemoryMb = 262144;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

const std::string kInstanceFile = "instance.json";

fs::path instance_file(const fs::path& root, std::string_view id) { return instance_dir(root, id) / kInstanceFile; }

}  // namespace

Status copy_regular_file(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return fail(os_error(errno));
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        int err = errno;
        ::close(in);
        return fail(os_error(err));
    }
    mode_t mode = st.st_mode & 0777;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return fail(os_error(err));
    }
    auto finish = [&](Status s) -> Status {
        ::close(in);
        if (::close(out) != 0 && s) return fail(os_error(errno));
        return s;
    };
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return finish(fail(os_error(errno)));
        }
        if (n == 0) break;
        if (auto s = write_all(out, std::string_view(buf, static_cast<std::size_t>(n))); !s) return finish(s);
    }
    if (::fchmod(out, mode) != 0) return finish(fail(os_error(errno)));
    return finish({});
}

namespace {

// Removes the entry `name` inside the open folder `dirfd`, recursing into
// folders through descriptors opened without following links. With
// `missing_ok`, what is gone already counts as removed: another process may
// remove the same tree at the same time. `emptied`, when set, runs once the
// contents of a folder at `name` are gone, just before the folder itself.
Status remove_at(int dirfd, const char* name, bool missing_ok = false,
                 const std::function<void()>& emptied = {}) {
    auto failed = [&](int err) -> Status {
        if (missing_ok && err == ENOENT) return {};
        return fail(os_error(err));
    };
    struct stat st {};
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name, 0) != 0) return failed(errno);
        return {};
    }
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        ::close(fd);
        return fail(os_error(err));
    }
    // Names are collected first: removing entries while the listing is read
    // may make the listing skip others.
    std::vector<std::string> names;
    if (auto listed = for_each_dir_entry(dir, [&](const dirent& e) -> Status {
            names.emplace_back(e.d_name);
            return {};
        });
        !listed) {
        ::closedir(dir);
        return listed;
    }
    for (const std::string& n : names) {
        if (auto s = remove_at(::dirfd(dir), n.c_str(), missing_ok); !s) {
            ::closedir(dir);
            return s;
        }
    }
    ::closedir(dir);
    if (emptied) emptied();
    if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0) return failed(errno);
    return {};
}

std::mutex test_hold_mutex;
std::function<void()> removal_hold;
std::function<void(const std::string&)> duplicate_hold;

// The picture type of an icon by its first bytes, or nullopt.
std::optional<std::string_view> icon_type(std::string_view bytes) {
    static constexpr unsigned char kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 8 && std::equal(kPng, kPng + 8, bytes.begin(), [](unsigned char a, char b) {
            return a == static_cast<unsigned char>(b);
        }))
        return "png";
    if (bytes.size() < 3) return std::nullopt;
    if (byte(0) == 0xFF && byte(1) == 0xD8 && byte(2) == 0xFF) return "jpg";
    if (bytes.size() >= 13 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

}  // namespace

// ---- the record ---------------------------------------------------------------

Status read_json(const JsonValue& v, Instance& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Instance"));
    // Any name given twice makes the record unreadable, also one we do not read.
    std::set<std::string_view> seen;
    for (const auto& member : r.members())
        if (!seen.insert(member.first).second) return fail("duplicate field `" + member.first + "`");
    Instance rec;
    QM_TRY_STATUS(r.required("id", rec.id));
    QM_TRY_STATUS(r.required("name", rec.name));
    QM_TRY_STATUS(r.required("mc_version", rec.mc_version));
    QM_TRY_STATUS(r.required("loader", rec.loader));
    QM_TRY_STATUS(r.optional("loader_version", rec.loader_version));
    QM_TRY_STATUS(r.optional("memory_mb", rec.memory_mb));
    QM_TRY_STATUS(r.optional("java_path", rec.java_path));
    QM_TRY_STATUS(r.optional("jvm_args", rec.jvm_args));
    QM_TRY_STATUS(r.required("created", rec.created));
    QM_TRY_STATUS(r.optional("source", rec.source));
    QM_TRY_STATUS(r.optional("last_played", rec.last_played));
    QM_TRY_STATUS(r.optional("icon", rec.icon));
    QM_TRY_STATUS(r.optional("playtime_secs", rec.playtime_secs));
    QM_TRY_STATUS(r.optional("sync_settings", rec.sync_settings));
    out = std::move(rec);
    return {};
}

Result<Instance> parse_instance(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    Instance rec;
    QM_TRY_STATUS(read_json(v, rec));
    return rec;
}

nlohmann::ordered_json instance_json(const Instance& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = r.id;
    j["name"] = r.name;
    j["mc_version"] = r.mc_version;
    j["loader"] = std::string(loader_name(r.loader));
    j["loader_version"] = or_null(r.loader_version);
    j["memory_mb"] = or_null(r.memory_mb);
    j["java_path"] = or_null(r.java_path);
    j["jvm_args"] = or_null(r.jvm_args);
    j["created"] = r.created;
    j["source"] = or_null(r.source);
    j["last_played"] = or_null(r.last_played);
    j["icon"] = or_null(r.icon);
    j["playtime_secs"] = r.playtime_secs;
    j["sync_settings"] = r.sync_settings;
    return j;
}

void serialize_instance(const Instance& record, std::string& out) { out += to_compact(instance_json(record)); }
std::string instance_compact(const Instance& record) { return to_compact(instance_json(record)); }
std::string instance_pretty(const Instance& record) { return to_pretty(instance_json(record)); }

// ---- naming rules ---------------------------------------------------------------

bool is_valid_instance_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

Result<std::string> check_instance_name(std::string_view name) {
    std::string trimmed = trim_unicode_space(name);
    std::size_t count = 0;
    for (std::size_t i = 0; i < trimmed.size();) {
        const Utf8Char d = decode_utf8(trimmed, i);
        // Text that is not UTF-8 cannot be a name: it could not be shown or
        // written back unchanged.
        if (!d.cp || is_control(*d.cp)) return fail("invalid instance name");
        ++count;
        i += d.len;
    }
    if (count == 0 || count > kMaxNameChars) return fail("invalid instance name");
    return trimmed;
}

bool is_icon_file_name(std::string_view name) {
    if (!name.starts_with("icon-")) return false;
    std::string_view rest = name.substr(5);
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    for (std::size_t i = 0; i < dot; ++i)
        if (rest[i] < '0' || rest[i] > '9') return false;
    std::string_view ext = rest.substr(dot + 1);
    return ext == "png" || ext == "jpg" || ext == "webp";
}

std::string instance_id_from_name(std::string_view name) {
    std::string mapped;
    for (std::size_t i = 0; i < name.size();) {
        const Utf8Char d = decode_utf8(name, i);
        char c = '-';
        if (d.cp && *d.cp < 0x80) {
            char a = static_cast<char>(*d.cp);
            if (a >= 'A' && a <= 'Z') c = static_cast<char>(a - 'A' + 'a');
            else if (is_ascii_alnum(a)) c = a;
        }
        mapped += c;
        i += d.len;
    }
    std::size_t begin = mapped.find_first_not_of('-');
    if (begin == std::string::npos) return "instance";
    std::size_t end = mapped.find_last_not_of('-');
    std::string base = mapped.substr(begin, end - begin + 1);
    if (base.size() > kIdBaseChars) base.resize(kIdBaseChars);
    return base;
}

// ---- paths ------------------------------------------------------------------------

fs::path instances_dir(const fs::path& root) { return root / "instances"; }
fs::path instance_dir(const fs::path& root, std::string_view id) { return instances_dir(root) / std::string(id); }
fs::path instance_game_dir(const fs::path& root, std::string_view id) { return instance_dir(root, id) / "minecraft"; }

Result<fs::path> icon_path(const fs::path& root, std::string_view id, std::string_view icon) {
    if (!is_valid_instance_id(id) || !is_icon_file_name(icon)) return fail("bad icon reference");
    return instance_dir(root, id) / std::string(icon);
}

// ---- the per-instance lock --------------------------------------------------

Error instance_not_found(std::string_view id) { return Error(std::string(id)).context("instance not found"); }

bool has_instance_record(const fs::path& root, std::string_view id) {
    struct stat st {};
    return ::stat(instance_file(root, id).c_str(), &st) == 0;
}

Status look_for_record(const fs::path& root, std::string_view id) {
    // An instance that is not there at all fails as the record's reading
    // says; the lock taken after this names one that goes meanwhile.
    if (!is_valid_instance_id(id) || !has_instance_record(root, id)) QM_TRY_STATUS(load_instance(root, id));
    return {};
}

RecordLock& InstanceLockTable::of(const fs::path& root, std::string_view id) {
    // Entries are never removed: a process touches few instances, and a
    // stable address lets a holder keep the lock without the table's lock.
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec);
    if (ec) abs = root;
    const fs::path folder = abs.lexically_normal() / "instances" / std::string(id);
    std::lock_guard guard(table_mutex_);
    auto& slot = table_[folder.string()];
    // The lock file is made only in a folder that holds the record, checked
    // in the very folder it goes into: a removed instance (or a folder that
    // has no record) never gets a lock file, and so never comes back.
    auto record_there = [id = std::string(id)](int folder_fd) -> Status {
        struct stat st {};
        if (::fstatat(folder_fd, kInstanceFile.c_str(), &st, 0) == 0) return {};
        if (errno == ENOENT || errno == ENOTDIR) return fail(instance_not_found(id));
        return fail(os_error(errno).context("instance not found"));
    };
    if (!slot) slot = std::make_unique<RecordLock>(folder / (record_ + ".lock"), 0666, record_, record_there);
    return *slot;
}

Result<RecordLock::Guard> lock_instance(const fs::path& root, std::string_view id) {
    static InstanceLockTable table(kInstanceFile);
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    auto guard = table.of(root, id).lock();
    if (!guard && !path_exists(instance_dir(root, id))) return fail(instance_not_found(id));
    return guard;
}

RecordLock& instance_metadata_lock(const fs::path& root, std::string_view id) {
    static InstanceLockTable table("mods.json");
    return table.of(root, id);
}

Result<Instance> update_instance(const fs::path& root, std::string_view id,
                                 const std::function<Status(Instance&)>& change) {
    QM_TRY_STATUS(look_for_record(root, id));
    QM_TRY(auto guard, lock_instance(root, id));
    QM_TRY(Instance rec, load_instance(root, id));
    QM_TRY_STATUS(change(rec));
    QM_TRY_STATUS(save_instance(root, rec));
    return rec;
}

// ---- the store ------------------------------------------------------------------

std::uint64_t instance_clock_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

Result<Instance> load_instance(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    auto text = read_file_capped(instance_file(root, id), kMaxRecordFileBytes);
    if (!text) return fail(std::move(text.error()).context("instance not found"));
    QM_TRY(Instance record, parse_instance(*text));
    // A record naming another folder (one copied by hand) is no instance: a
    // change saved through it would overwrite the other instance's record.
    if (record.id != id)
        return fail(Error("the record names instance `" + record.id + "`").context("instance not found"));
    return record;
}

std::optional<Instance> read_listed_instance(const fs::path& root, std::string_view folder) {
    auto text = read_regular_file_capped(instances_dir(root) / std::string(folder) / kInstanceFile, kMaxRecordFileBytes);
    if (!text) return std::nullopt;
    auto rec = parse_instance(*text);
    // A record naming another folder (one copied by hand) would make every
    // operation by its id act on that other folder: it is no instance here.
    if (!rec || !is_valid_instance_id(rec->id) || rec->id != folder) return std::nullopt;
    return std::move(*rec);
}

void sort_newest_first(std::vector<Instance>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Instance& a, const Instance& b) { return a.created > b.created; });
}

Result<std::vector<Instance>> load_instances(const fs::path& root) {
    std::vector<Instance> list;
    fs::path dir_path = instances_dir(root);
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) return list;
    Status listed = for_each_dir_entry(dir, [&](const dirent& e) -> Status {
        if (auto rec = read_listed_instance(root, e.d_name)) list.push_back(std::move(*rec));
        return {};
    });
    ::closedir(dir);
    QM_TRY_STATUS(listed);
    sort_newest_first(list);
    return list;
}

Status save_instance(const fs::path& root, const Instance& record) {
    if (!is_valid_instance_id(record.id)) return fail("bad instance id");
    fs::path target = instance_file(root, record.id);
    // A record that is there is replaced under the lock, which fails once
    // the instance has gone; only a record not yet there is written as a
    // new instance's, its folder made first.
    if (!has_instance_record(root, record.id)) {
        QM_TRY_STATUS(create_dirs(target.parent_path()));
        return atomic_write(target, json_tmp_path(target), instance_pretty(record));
    }
    QM_TRY(auto guard, lock_instance(root, record.id));
    return atomic_write(target, json_tmp_path(target), instance_pretty(record));
}

Result<Instance> new_instance(const fs::path& root, std::string_view name, std::string_view mc_version, Loader loader,
                              std::optional<std::string> loader_version, std::optional<std::string> source,
                              std::uint64_t now) {
    QM_TRY(std::string trimmed, check_instance_name(name));
    if (!is_safe_file_name(mc_version)) return fail("invalid Minecraft version");
    std::string base = instance_id_from_name(trimmed);
    QM_TRY_STATUS(create_dirs(instances_dir(root)));
    // The folder is the claim: creating it exclusively means two creations
    // with the same name, at the same time, always end up with two ids.
    std::string id;
    for (std::uint64_t counter = 1;; ++counter) {
        std::string candidate = counter == 1 ? base : base + "-" + std::to_string(counter);
        if (::mkdir(instance_dir(root, candidate).c_str(), 0777) == 0) {
            id = std::move(candidate);
            break;
        }
        if (errno != EEXIST) return fail(os_error(errno));
    }
    Instance rec;
    rec.id = id;
    rec.name = std::move(trimmed);
    rec.mc_version = std::string(mc_version);
    rec.loader = loader;
    rec.loader_version = std::move(loader_version);
    rec.created = now;
    rec.source = std::move(source);
    QM_TRY_STATUS(create_dirs(instance_game_dir(root, id)));
    QM_TRY_STATUS(save_instance(root, rec));
    return rec;
}

Status remove_instance(const fs::path& root, std::string_view id) {
    if (!is_valid_instance_id(id)) return fail("bad instance id");
    struct stat st {};
    if (::stat(instance_file(root, id).c_str(), &st) != 0) return fail("not an instance directory");
    // Both of the instance's locks are held while the folder goes, so a
    // change in flight, in this process or another, ends first, and one
    // after it finds no instance. Content changes look for the record under
    // the metadata lock before they put anything into the folder.
    auto guard = lock_instance(root, id);
    if (!guard) {
        if (::stat(instance_file(root, id).c_str(), &st) != 0) return fail("not an instance directory");
        return fail(std::move(guard.error()));
    }
    auto metadata = instance_metadata_lock(root, id).lock();
    if (!metadata) return fail(std::move(metadata.error()));
    // The folder leaves its name in one step before it is emptied: a lock
    // file opened at the instance's path from then on (a change of another
    // process that waited for this removal or comes after it) fails for want
    // of the folder, where it would otherwise be created again inside the
    // folder being emptied and keep that folder from going. The moved folder
    // waits in a hidden folder of its own, which the start-up removes should
    // this process die before it is gone.
    std::string holder = (instances_dir(root) / (kRemovingPrefix + std::string(id) + "-XXXXXX")).string();
    if (!::mkdtemp(holder.data())) return fail(os_error(errno));
    const fs::path moved = fs::path(holder) / std::string(id);
    if (::rename(instance_dir(root, id).c_str(), moved.c_str()) != 0) {
        const int err = errno;
        ::rmdir(holder.c_str());
        return fail(os_error(err));
    }
    std::function<void()> hold;
    {
        std::lock_guard hold_guard(test_hold_mutex);
        hold = removal_hold;
    }
    // From here the instance is gone: what a process still writing inside
    // keeps from being removed now goes at the next start.
    (void)remove_at(AT_FDCWD, moved.c_str(), true, hold);
    (void)remove_at(AT_FDCWD, holder.c_str(), true);
    return {};
}

void set_removal_hold_for_tests(std::function<void()> hold) {
    std::lock_guard guard(test_hold_mutex);
    removal_hold = std::move(hold);
}

void set_duplicate_hold_for_tests(std::function<void(const std::string&)> hold) {
    std::lock_guard guard(test_hold_mutex);
    duplicate_hold = std::move(hold);
}

bool is_removal_holder_name(std::string_view name) {
    // mkdtemp fills the six places with ASCII letters and digits.
    constexpr std::size_t kRandomChars = 6;
    const std::string_view prefix = kRemovingPrefix;
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 2 + kRandomChars) return false;
    const std::string_view random = name.substr(name.size() - kRandomChars);
    if (!std::all_of(random.begin(), random.end(), is_ascii_alnum)) return false;
    if (name[name.size() - kRandomChars - 1] != '-') return false;
    return is_valid_instance_id(name.substr(prefix.size(), name.size() - prefix.size() - kRandomChars - 1));
}

void remove_unfinished_removals(const fs::path& root) {
    const fs::path dir_path = instances_dir(root);
    DIR* dir = ::opendir(dir_path.c_str());
    if (!dir) return;
    std::vector<std::string> leftovers;
    (void)for_each_dir_entry(dir, [&](const dirent& e) -> Status {
        if (std::string_view(e.d_name).starts_with(kRemovingPrefix)) leftovers.emplace_back(e.d_name);
        return {};
    });
    ::closedir(dir);
    auto say = [](const std::string& line) { log_line("start-up: " + line); };
    for (const std::string& name : leftovers) {
        const std::string where = (fs::path("instances") / name).string();
        if (!is_removal_holder_name(name)) {
            say("left " + where + " alone: not a folder of an instance's removal");
            continue;
        }
        // Another launcher on the data root may be removing it right now;
        // what it took already counts as removed.
        if (Status gone = remove_at(AT_FDCWD, (dir_path / name).c_str(), true); gone)
            say("removed what was left of a removed instance: " + where);
        else
            say("cannot remove what was left of a removed instance: " + where + ": " + gone.error().text());
    }
}

Status add_playtime(const fs::path& root, std::string_view id, std::uint64_t seconds) {
    if (seconds == 0) return {};
    auto saved = update_instance(root, id, [&](Instance& rec) -> Status {
        std::uint64_t max = UINT64_MAX;
        rec.playtime_secs = rec.playtime_secs > max - seconds ? max : rec.playtime_secs + seconds;
        return {};
    });
    if (!saved) return fail(std::move(saved.error()));
    return {};
}

Status store_instance_icon(const fs::path& root, std::string_view id, std::string_view bytes, std::uint64_t now) {
    if (bytes.size() > kMaxIconBytes) return fail("icon is too large (max 3 MB)");
    auto type = icon_type(bytes);
    if (!type) return fail("icon must be a PNG, JPEG or WebP image");
    QM_TRY_STATUS(look_for_record(root, id));
    QM_TRY(auto guard, lock_instance(root, id));
    QM_TRY(Instance rec, load_instance(root, id));
    std::string new_name = "icon-" + std::to_string(now) + "." + std::string(*type);
    fs::path file = instance_dir(root, id) / new_name;
    // Through a temporary name: the picture is replaced whole, and a link
    // planted under the icon's name is replaced rather than written through.
    QM_TRY_STATUS(atomic_write(file, json_tmp_path(file), bytes));
    std::optional<std::string> old = rec.icon;
    rec.icon = new_name;
    if (old && is_icon_file_name(*old) && *old != new_name) ::unlink((instance_dir(root, id) / *old).c_str());
    return save_instance(root, rec);
}

// ---- the instance commands ----------------------------------------------------

Result<Instance> create_instance(const fs::path& root, std::string_view name, std::string_view mc_version,
                                 std::string_view loader, std::uint64_t now) {
    auto kind = parse_loader(loader);
    if (!kind) return fail("unknown loader");
    return new_instance(root, name, mc_version, *kind, std::nullopt, std::nullopt, now);
}

namespace {
Status discard_record(Result<Instance> saved) {
    if (!saved) return fail(std::move(saved.error()));
    return {};
}
}  // namespace

Status rename_instance(const fs::path& root, std::string_view id, std::string_view name) {
    QM_TRY(std::string trimmed, check_instance_name(name));
    return discard_record(update_instance(root, id, [&](Instance& rec) -> Status {
        rec.name = trimmed;
        return {};
    }));
}

Status set_instance_memory(const fs::path& root, std::string_view id, std::optional<std::uint32_t> mb) {
    if (mb && (*mb < kMinMemoryMb || *mb > kMaxMemoryMb)) return fail("memory must be between 512 MB and 256 GB");
    return discard_record(update_instance(root, id, [&](Instance& rec) -> Status {
        rec.memory_mb = mb;
        return {};
    }));
}

Status set_instance_sync(const fs::path& root, std::string_view id, bool on) {
    return discard_record(update_instance(root, id, [&](Instance& rec) -> Status {
        rec.sync_settings = on;
        return {};
    }));
}

Status clear_instance_icon(const fs::path& root, std::string_view id) {
    return discard_record(update_instance(root, id, [&](Instance& rec) -> Status {
        std::optional<std::string> old = std::move(rec.icon);
        rec.icon.reset();
        if (old && is_icon_file_name(*old)) ::unlink((instance_dir(root, id) / *old).c_str());
        return {};
    }));
}

Status set_instance_icon(const fs::path& root, std::string_view id, const fs::path& picture, std::uint64_t now) {
    struct stat st {};
    if (::stat(picture.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxIconBytes)
        return fail("icon must be a file of at most 3 MB");
    auto bytes = read_file_capped(picture, kMaxIconBytes);
    if (!bytes) {
        const std::string& why = bytes.error().root();
        if (why == kFileTooLarge) return fail("icon is too large (max 3 MB)");  // it grew since the check
        if (why == kNotARegularFile) return fail("icon must be a file of at most 3 MB");
        return fail(std::move(bytes.error()));
    }
    return store_instance_icon(root, id, *bytes, now);
}

Result<fs::path> prepare_instance_folder(const fs::path& root, std::string_view id, std::string_view folder) {
    static constexpr std::string_view kFolders[] = {"",           "mods",        "logs",         "saves", "config",
                                                    "shaderpacks", "screenshots", "resourcepacks"};
    if (!is_valid_instance_id(id) || std::find(std::begin(kFolders), std::end(kFolders), folder) == std::end(kFolders))
        return fail("unknown folder");
    fs::path dir = instance_game_dir(root, id);
    if (!folder.empty()) dir /= std::string(folder);
    QM_TRY(auto guard, lock_instance(root, id));
    QM_TRY_STATUS(create_dirs(dir));
    return dir;
}

// ---- duplicating ------------------------------------------------------------

Status copy_dir(const fs::path& source, const fs::path& target, const std::vector<std::string>& skip) {
    QM_TRY_STATUS(create_dirs(target));
    DIR* dir = ::opendir(source.c_str());
    if (!dir) return fail(os_error(errno));
    Status copied = for_each_dir_entry(dir, [&](const dirent& e) -> Status {
        std::string name = lossy_utf8(e.d_name);
        for (const std::string& s : skip)
            if (name == s || is_temp_file_name_of(name, s)) return {};  // a name or its temporary files
        fs::path from = source / e.d_name;
        unsigned char type = e.d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(from.c_str(), &st) != 0) return fail(os_error(errno));
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) return copy_regular_file(from, target / name);
        if (type == DT_DIR) return copy_dir(from, target / name, {});
        return {};
    });
    ::closedir(dir);
    return copied;
}

std::string copy_name(std::string_view name) {
    return std::string(first_utf8_chars(name, kCopyNameChars)) + " (Kopie)";
}

Result<Instance> duplicate_instance(const fs::path& root, std::string_view id, std::uint64_t now) {
    QM_TRY(Instance source, load_instance(root, id));
    QM_TRY(Instance copy, new_instance(root, copy_name(source.name), source.mc_version, source.loader,
                                       source.loader_version, source.source, now));
    // The record is written fresh; the run state and the natives folders
    // belong to the source's running game and would make the copy look like
    // it runs that game.
    // Lock files belong to the source's folder; the copy makes its own. The
    // mark of a pack install still under way belongs to that install alone.
    static const std::vector<std::string> kSkip = {"instance.json", "instance.json.tmp", kInstanceLockFile,
                                                   kMetadataLockFile, "running.json", "running.json.tmp",
                                                   "natives", "natives-1", "natives-2", "natives-3",
                                                   kUnfinishedInstallMark,
                                                   std::string(kUnfinishedInstallMark) + ".tmp"};
    // The copy is listed from its record on, so its files go in under its
    // lock: another launcher's removal of it waits for the copy to end, and
    // one that came first leaves it removed, with nothing copied into it.
    Status result = [&]() -> Status {
        QM_TRY(auto guard, lock_instance(root, copy.id));
        std::function<void(const std::string&)> hold;
        {
            std::lock_guard hold_guard(test_hold_mutex);
            hold = duplicate_hold;
        }
        if (hold) hold(copy.id);
        QM_TRY_STATUS(copy_dir(instance_dir(root, id), instance_dir(root, copy.id), kSkip));
        copy.memory_mb = source.memory_mb;
        copy.java_path = source.java_path;
        copy.jvm_args = source.jvm_args;
        copy.icon = source.icon;
        copy.sync_settings = source.sync_settings;
        return discard_record(update_instance(root, copy.id, [&](Instance& rec) -> Status {
            rec = copy;
            return {};
        }));
    }();
    if (!result) {
        (void)remove_instance(root, copy.id);
        return fail(std::move(result.error()));
    }
    return copy;
}

// ---- shared file helpers ---------------------------------------------------------

Status remove_tree(const fs::path& path) { return remove_at(AT_FDCWD, path.c_str()); }

}  // namespace quillomere
