/*
 * Reads whole files, optionally refusing anything but a regular file or a size above a cap, and
 * writes files atomically: the data goes to a temporary path, is flushed with fsync, then renamed
 * over the target. path_lock hands out one mutex per normalized temporary path, so two threads of
 * this process never write the same temporary file at once. Two helpers derive temporary and
 * extension-swapped names.
 */
#include "fsutil.hpp"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace quillomere {

// Reads in 64 KiB chunks until end of file, retrying reads a signal interrupted; a directory fails
// with EISDIR instead of being read.
Result<std::string> read_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(os_error(errno));
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return fail(os_error(EISDIR));
    }
    // When fstat failed, st stays zeroed, so nothing is reserved and the read still goes ahead.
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
    // The cap is checked before any read: with max 1000, a 1001-byte file fails at once.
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

// Every failure (missing, not a regular file, too large, read error) becomes nullopt.
std::optional<std::string> read_regular_file_capped(const fs::path& path, std::uint64_t max) {
    auto data = read_file_capped(path, max);
    if (!data) return std::nullopt;
    return std::move(*data);
}

std::mutex& path_lock(const fs::path& tmp) {
    // Entries are never removed: the set of temporary paths a process writes
    // is small (records and download targets), and a stable address lets a
    // writer hold the lock without holding the table's own lock.
    static std::mutex table_mutex;
    static std::map<std::string, std::unique_ptr<std::mutex>> table;
    // Normalizing gives "cache/./a.tmp" and "cache/a.tmp" the same key and so the same mutex.
    std::string key = fs::absolute(tmp).lexically_normal().string();
    std::lock_guard guard(table_mutex);
    auto& slot = table[key];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error(ec.value()));
    return {};
}

Status atomic_write(const fs::path& target, const fs::path& tmp, std::string_view data, AtomicWriteOptions options) {
    // Parent folders are made before the lock is taken, so the lock guards only the temporary
    // file.
    if (options.create_parents && target.has_parent_path()) QM_TRY_STATUS(create_dirs(target.parent_path()));
    std::lock_guard guard(path_lock(tmp));
    mode_t mode = options.mode.value_or(0666);
    // O_TRUNC drops what an earlier failed write left in the temporary file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(os_error(errno));
    auto fail_with = [&](int err) -> Status {
        ::close(fd);
        return fail(os_error(err));
    };
    // A leftover file keeps its old bits through O_CREAT; narrow them first.
    if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail_with(errno);
    std::size_t written = 0;
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        written += static_cast<std::size_t>(n);
    }
    // fsync before the rename, so the data is on disk before the target name points at it.
    if (::fsync(fd) != 0) return fail_with(errno);
    if (::close(fd) != 0) return fail(os_error(errno));
    // The rename replaces the target in one step; on failure the temporary file stays.
    if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(os_error(errno));
    return {};
}

// Appends to the whole name ("mods.json" becomes "mods.json.tmp"), where with_extension replaces
// the last extension ("a.jar" with ".part" becomes "a.part").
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
