#include "base/fsutil.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quillomere {

Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(os_error(EISDIR));
    }
    // The size is only a hint (a sparse or growing file may claim any size):
    // reserve no more than a record file's worth up front.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min<off_t>(st.st_size, kMaxRecordFileBytes)));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return fail(os_error(err));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<int> open_regular_file(const fs::path& path, struct stat* st) {
    // Non-blocking open: a pipe in the file's place must not wait for a
    // writer. (On a regular file the flag changes nothing.)
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(os_error(errno));
    struct stat own {};
    if (!st) st = &own;
    if (::fstat(fd, st) != 0) {
        const int err = errno;
        ::close(fd);
        return fail(os_error(err));
    }
    if (!S_ISREG(st->st_mode)) {
        ::close(fd);
        return fail(kNotARegularFile);
    }
    return fd;
}

Result<std::string> read_file_capped(const fs::path& path, std::uint64_t max) {
    struct stat st {};
    QM_TRY(int fd, open_regular_file(path, &st));
    auto fail_closed = [fd](Error e) -> Result<std::string> {
        ::close(fd);
        return fail(std::move(e));
    };
    if (static_cast<std::uint64_t>(st.st_size) > max) return fail_closed(Error(kFileTooLarge));
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_closed(os_error(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        // The file grew since the size check.
        if (out.size() > max) return fail_closed(Error(kFileTooLarge));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_regular_file_capped(const fs::path& path, std::uint64_t max) {
    auto data = read_file_capped(path, max);
    if (!data) return std::nullopt;
    return std::move(*data);
}

// The holder is a flag under the table's mutex rather than a mutex of its
// own: a download batch holds hundreds of paths at once, more mutexes than
// ThreadSanitizer can follow in one thread.
struct PathLock::Entry {
    bool held = false;
    std::condition_variable released;
    std::size_t users = 0;  // holders and waiters; the entry goes with the last
    std::string key;
};

namespace {

std::mutex lock_table_mutex;
std::map<std::string, PathLock::Entry> lock_table;

std::string lock_key(const fs::path& tmp) {
    std::error_code ec;
    fs::path full = fs::absolute(tmp, ec);
    return (ec ? tmp : full).lexically_normal().string();
}

// The entry of `key`, with this caller counted as a user; under lock_table_mutex.
PathLock::Entry& enter(std::string key) {
    auto [it, fresh] = lock_table.try_emplace(key);
    if (fresh) it->second.key = std::move(key);
    ++it->second.users;
    return it->second;
}

}  // namespace

PathLock::PathLock(const fs::path& tmp) {
    std::string key = lock_key(tmp);
    std::unique_lock guard(lock_table_mutex);
    Entry& entry = enter(std::move(key));
    entry.released.wait(guard, [&] { return !entry.held; });
    entry.held = true;
    entry_ = &entry;
}

std::optional<PathLock> PathLock::try_lock(const fs::path& tmp) {
    std::string key = lock_key(tmp);
    std::lock_guard guard(lock_table_mutex);
    if (auto it = lock_table.find(key); it != lock_table.end() && it->second.held) return std::nullopt;
    PathLock lock;
    lock.entry_ = &enter(std::move(key));
    lock.entry_->held = true;
    return lock;
}

PathLock& PathLock::operator=(PathLock&& other) noexcept {
    if (this != &other) {
        PathLock gone(std::move(*this));
        entry_ = std::exchange(other.entry_, nullptr);
    }
    return *this;
}

PathLock::~PathLock() {
    if (!entry_) return;
    std::lock_guard guard(lock_table_mutex);
    entry_->held = false;
    if (--entry_->users == 0) {
        lock_table.erase(entry_->key);
    } else {
        entry_->released.notify_one();
    }
}

std::size_t path_locks_in_use() {
    std::lock_guard guard(lock_table_mutex);
    return lock_table.size();
}

namespace {

std::atomic<std::int64_t> lock_wait_ms{kRecordLockWait.count()};

}  // namespace

std::chrono::milliseconds record_lock_wait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

void set_record_lock_wait(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

namespace {

// Whether the open lock file `fd` is still the file at `lock_file`. Removing
// an instance moves its folder away first, and a lock file may be deleted by
// hand: a descriptor of such a file locks nothing anyone else will take.
bool still_at_path(int fd, const fs::path& lock_file) {
    struct stat open_st {}, path_st {};
    if (::fstat(fd, &open_st) != 0 || ::lstat(lock_file.c_str(), &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

}  // namespace

Result<FileLock> FileLock::acquire(const fs::path& lock_file, mode_t mode, std::string_view record,
                                   std::chrono::milliseconds wait, const FolderCheck& folder_check) {
    // A missing folder keeps the system's bare text, which callers tell
    // apart (an instance without a folder); a fault of the lock file itself
    // (a folder or a link at its name, no permission) names the record.
    auto lock_fault = [&](Error cause) { return fail(std::move(cause).context(kCannotLock + std::string(record))); };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(500);
    // Each round opens the file at the path afresh: a lock taken on a file
    // that has left its path meanwhile is no lock of the record, so it is let
    // go and the file now at the path is taken instead. Once its folder has
    // gone, that open fails with the system's text and creates nothing.
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() >= deadline)
            return fail(std::string(record) + kLockedByAnotherProcess);
        // Read-only is enough for flock; O_NONBLOCK keeps a pipe planted at
        // the name from holding the open up.
        constexpr int kFlags = O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = -1;
        if (folder_check) {
            // The check and the creation see one folder, whatever moves in
            // between at its path.
            const fs::path parent = lock_file.parent_path();
            const int folder = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) return fail(os_error(errno));
            Status checked = folder_check(folder);
            if (checked) fd = ::openat(folder, lock_file.filename().c_str(), kFlags, mode);
            const int err = errno;
            ::close(folder);
            if (!checked) return fail(std::move(checked.error()));
            errno = err;
        } else {
            fd = ::open(lock_file.c_str(), kFlags, mode);
        }
        if (fd < 0) {
            const int err = errno;
            if (err == ENOENT || err == ENOTDIR) return fail(os_error(err));
            return lock_fault(os_error(err));
        }
        FileLock lock(fd);
        struct stat st {};
        if (::fstat(fd, &st) != 0) return lock_fault(os_error(errno));
        if (!S_ISREG(st.st_mode)) return lock_fault(Error(kNotARegularFile).context(lock_file.filename().string()));
        // flock has no timed wait: try, and try again in short steps, so a
        // lock released by the other process is taken within milliseconds.
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                if (still_at_path(fd, lock_file)) return lock;
                break;
            }
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) return lock_fault(os_error(errno));
            // No use waiting for a file that is no longer the record's lock.
            if (!still_at_path(fd, lock_file)) break;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return fail(std::string(record) + kLockedByAnotherProcess);
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::microseconds(8000));
        }
    }
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        FileLock gone(std::move(*this));
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the only descriptor of the open file releases its lock.
    if (fd_ >= 0) ::close(fd_);
}

fs::path lock_file_path(const fs::path& record) {
    fs::path p = record;
    p += ".lock";
    return p;
}

Result<RecordLock::Guard> RecordLock::lock() {
    mutex_.lock();
    if (depth_ == 0) {
        auto file = FileLock::acquire(lock_file_, mode_, record_, record_lock_wait(), folder_check_);
        if (!file) {
            mutex_.unlock();
            return fail(std::move(file.error()));
        }
        file_ = std::move(*file);
    }
    ++depth_;
    return Guard(this);
}

RecordLock::Guard::~Guard() {
    if (!lock_) return;
    if (--lock_->depth_ == 0) lock_->file_ = FileLock();
    lock_->mutex_.unlock();
}

Status for_each_dir_entry(DIR* dir, const std::function<Status(const dirent& entry)>& fn) {
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) return fail(os_error(errno));
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        QM_TRY_STATUS(fn(*entry));
    }
}

bool path_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error(errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
}

Status remove_file_if_there(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_error(errno));
    return {};
}

namespace {

constexpr std::size_t kSuffixDigits = 16;

std::string unique_suffix() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy yet (early boot): the process id, a counter and the clock
        // still differ between writers; O_EXCL catches the rest.
        static std::atomic<std::uint64_t> counter{0};
        bits = (static_cast<std::uint64_t>(::getpid()) << 40) ^ (counter.fetch_add(1) << 20) ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(kSuffixDigits, '0');
    for (std::size_t i = 0; i < kSuffixDigits; ++i) out[i] = kHex[(bits >> (4 * i)) & 15];
    return out;
}

// Removes leftovers of `tmp_name` older than kStaleTempAge. Best effort: a
// folder that cannot be listed or a file that cannot be removed is left.
void remove_stale_temp_files(const fs::path& tmp_name) {
    const fs::path folder = tmp_name.has_parent_path() ? tmp_name.parent_path() : fs::path(".");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::string base = tmp_name.filename().string();
    const auto now = std::chrono::system_clock::now();
    (void)for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        if (!is_temp_file_name_of(entry.d_name, base)) return {};
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
        const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
        if (now - modified > kStaleTempAge) ::unlinkat(::dirfd(dir), entry.d_name, 0);
        return {};
    });
    ::closedir(dir);
}

}  // namespace

bool is_temp_file_name_of(std::string_view name, std::string_view tmp_name) {
    if (name.size() != tmp_name.size() + 1 + kSuffixDigits || !name.starts_with(tmp_name)) return false;
    if (name[tmp_name.size()] != '.') return false;
    for (char c : name.substr(tmp_name.size() + 1))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::vector<fs::path> temp_files_of(const fs::path& tmp_name) {
    std::vector<fs::path> out;
    const fs::path folder = tmp_name.has_parent_path() ? tmp_name.parent_path() : fs::path(".");
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return out;
    const std::string base = tmp_name.filename().string();
    (void)for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
        if (is_temp_file_name_of(entry.d_name, base)) out.push_back(folder / entry.d_name);
        return {};
    });
    ::closedir(dir);
    return out;
}

void StaleTempFiles::remove_for(const fs::path& tmp_name) {
    const std::string folder = tmp_name.has_parent_path() ? tmp_name.parent_path().string() : std::string(".");
    auto it = found_.find(folder);
    if (it == found_.end()) {
        it = found_.emplace(folder, std::map<std::string, std::vector<std::string>, std::less<>>{}).first;
        if (DIR* dir = ::opendir(folder.c_str())) {
            const auto now = std::chrono::system_clock::now();
            (void)for_each_dir_entry(dir, [&](const dirent& entry) -> Status {
                // "<temporary name>.<unique suffix>"
                const std::string_view name = entry.d_name;
                if (name.size() <= 1 + kSuffixDigits) return {};
                const std::string_view base = name.substr(0, name.size() - 1 - kSuffixDigits);
                if (!is_temp_file_name_of(name, base)) return {};
                struct stat st {};
                if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
                const auto modified = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec));
                if (now - modified > kStaleTempAge) it->second[std::string(base)].emplace_back(name);
                return {};
            });
            ::closedir(dir);
        }
    }
    auto stale = it->second.find(tmp_name.filename().native());
    if (stale == it->second.end()) return;
    for (const auto& name : stale->second) ::unlink((fs::path(folder) / name).c_str());
    it->second.erase(stale);
}

Result<TempFile> create_temp_file(const fs::path& tmp_name, mode_t mode, Leftovers leftovers) {
    if (leftovers == Leftovers::remove) remove_stale_temp_files(tmp_name);
    for (int tries = 0;; ++tries) {
        fs::path path = tmp_name;
        path += "." + unique_suffix();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST && tries < 16) continue;
            return fail(os_error(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            int err = errno;
            ::close(fd);
            return fail(err ? os_error(err) : Error(kNotARegularFile));
        }
        return TempFile{fd, std::move(path)};
    }
}

namespace {

// Whether unnamed files can be linked from /proc/self/fd (linkat with an
// empty path needs a privilege a launcher does not have).
bool can_link_from_proc() {
    static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
    return ok;
}

// linkat of an open file to a new name; a link at the new name is never
// followed (the call fails with EEXIST).
int link_fd(int fd, const char* target) {
    char from[40];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, from, AT_FDCWD, target, AT_SYMLINK_FOLLOW);
}

}  // namespace

std::optional<int> create_unnamed_file(const fs::path& dir, mode_t mode) {
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed) || !can_link_from_proc()) return std::nullopt;
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // A kernel or file system without O_TMPFILE; other errors (a missing
    // folder, no space) are the named file's to report.
    if (errno == EOPNOTSUPP || errno == EISDIR) unsupported.store(true, std::memory_order_relaxed);
    return std::nullopt;
}

Result<fs::path> link_unnamed_file_as_temp(int fd, const fs::path& tmp_name) {
    for (int tries = 0;; ++tries) {
        fs::path path = tmp_name;
        path += "." + unique_suffix();
        if (link_fd(fd, path.c_str()) == 0) return path;
        if (errno == EEXIST && tries < 16) continue;
        return fail(os_error(errno));
    }
}

Status place_unnamed_file(int fd, const fs::path& target, const fs::path& tmp_name) {
    if (link_fd(fd, target.c_str()) == 0) return {};
    if (errno != EEXIST) return fail(os_error(errno));
    QM_TRY(fs::path tmp, link_unnamed_file_as_temp(fd, tmp_name));
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(os_error(err));
    }
    return {};
}

Status atomic_write(const fs::path& target, const fs::path& tmp, std::string_view data, AtomicWriteOptions options) {
    if (options.create_parents && target.has_parent_path()) QM_TRY_STATUS(create_dirs(target.parent_path()));
    // Writers of one record in this process still take turns, so the last
    // to start is the last to land.
    PathLock guard(tmp);
    QM_TRY(TempFile file, create_temp_file(tmp, options.mode.value_or(0666)));
    int fd = file.fd;
    // Whatever fails, the temporary file goes: a full disk must not keep
    // an empty one until the next write of the record sweeps it.
    auto fail_with = [&](Error error) -> Status {
        if (fd >= 0) ::close(fd);
        ::unlink(file.path.c_str());
        return fail(std::move(error));
    };
    // The creation mask may have narrowed a requested mode; set it exactly.
    if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail_with(os_error(errno));
    if (auto s = write_all(fd, data); !s) return fail_with(std::move(s.error()));
    if (::fsync(fd) != 0) return fail_with(os_error(errno));
    const int closed = ::close(std::exchange(fd, -1));
    if (closed != 0) return fail_with(os_error(errno));
    if (options.keep_existing) {
        if (::renameat2(AT_FDCWD, file.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
        const int err = errno;
        if (err == EEXIST) {
            ::unlink(file.path.c_str());
            return {};
        }
        return fail_with(os_error(err));
    }
    if (::rename(file.path.c_str(), target.c_str()) != 0) return fail_with(os_error(errno));
    return {};
}

fs::path json_tmp_path(const fs::path& target) {
    fs::path p = target;
    p += ".tmp";
    return p;
}

fs::path with_extension(const fs::path& target, std::string_view ext) {
    fs::path p = target;
    p.replace_extension(ext);
    return p;
}

}  // namespace quillomere
