#include "base/fsutil.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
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
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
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

Result<std::string> read_file_capped(const fs::path& path, std::uint64_t max) {
    // Non-blocking open: a pipe in the file's place must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(os_error(errno));
    auto fail_closed = [fd](Error e) -> Result<std::string> {
        ::close(fd);
        return fail(std::move(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail_closed(os_error(errno));
    if (!S_ISREG(st.st_mode)) return fail_closed(Error(kNotARegularFile));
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

struct PathLock::Entry {
    std::mutex mutex;
    std::size_t users = 0;  // holders and waiters; the entry goes with the last
    std::string key;
};

namespace {

std::mutex lock_table_mutex;
std::map<std::string, PathLock::Entry> lock_table;

PathLock::Entry* enter(const fs::path& tmp) {
    std::string key = fs::absolute(tmp).lexically_normal().string();
    std::lock_guard guard(lock_table_mutex);
    auto [it, fresh] = lock_table.try_emplace(key);
    if (fresh) it->second.key = std::move(key);
    ++it->second.users;
    return &it->second;
}

void leave(PathLock::Entry* entry) {
    std::lock_guard guard(lock_table_mutex);
    if (--entry->users == 0) lock_table.erase(entry->key);
}

}  // namespace

PathLock::PathLock(const fs::path& tmp) : entry_(enter(tmp)) { entry_->mutex.lock(); }

std::optional<PathLock> PathLock::try_lock(const fs::path& tmp) {
    PathLock lock;
    Entry* entry = enter(tmp);
    if (!entry->mutex.try_lock()) {
        leave(entry);
        return std::nullopt;
    }
    lock.entry_ = entry;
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
    entry_->mutex.unlock();
    leave(entry_);
}

std::size_t path_locks_in_use() {
    std::lock_guard guard(lock_table_mutex);
    return lock_table.size();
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

Status atomic_write(const fs::path& target, const fs::path& tmp, std::string_view data, AtomicWriteOptions options) {
    if (options.create_parents && target.has_parent_path()) QM_TRY_STATUS(create_dirs(target.parent_path()));
    PathLock guard(tmp);
    mode_t mode = options.mode.value_or(0666);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(errno));
    auto fail_with = [&](int err) -> Status {
        ::close(fd);
        return fail(os_error(err));
    };
    // A leftover file keeps its old bits through O_CREAT; narrow them first.
    if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail_with(errno);
    if (auto s = write_all(fd, data); !s) {
        ::close(fd);
        return s;
    }
    if (::fsync(fd) != 0) return fail_with(errno);
    if (::close(fd) != 0) return fail(os_error(errno));
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os_error(errno));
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
