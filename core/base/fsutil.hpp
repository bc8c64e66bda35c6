// Small file helpers shared by every store: whole-file reads and the atomic
// write through a temporary name.
#pragma once

#include <chrono>
#include <cstdint>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <sys/types.h>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Reads a whole file. Errors carry the operating system's text.
Result<std::string> read_file(const fs::path& path);

// Reads a regular file (links followed) of at most `max` bytes. Fails with
// the operating system's error, kNotARegularFile, or kFileTooLarge (also when
// the file grows past `max` while it is read). Never blocks on a pipe that
// has taken the file's place.
inline constexpr const char* kNotARegularFile = "not a regular file";
inline constexpr const char* kFileTooLarge = "file too large";
// Opens a regular file (links followed) for reading, without blocking on a
// pipe that has taken its place: the open descriptor, or the operating
// system's error or kNotARegularFile. `st`, when given, receives its status.
Result<int> open_regular_file(const fs::path& path, struct stat* st = nullptr);
Result<std::string> read_file_capped(const fs::path& path, std::uint64_t max);
// The same, for callers to whom every failure means "no content".
std::optional<std::string> read_regular_file_capped(const fs::path& path, std::uint64_t max);

// The largest record file ("instance.json", "servers-played.json", game
// options) that is read; far above any real one, it keeps a stray huge or
// endless file from being read whole into memory.
inline constexpr std::uint64_t kMaxRecordFileBytes = 16u << 20;

// The in-process lock of one temporary path, held while it lives. Writers
// that share a temporary name (two saves of one record, two downloads whose
// targets differ only in extension) hold it from creating the temporary file
// until it is renamed or removed, so they never write into each other. The
// table behind it keeps only the paths in use.
class PathLock {
public:
    // Waits until no one else holds the path.
    explicit PathLock(const fs::path& tmp);
    // The lock, or nothing at once when another writer holds the path.
    static std::optional<PathLock> try_lock(const fs::path& tmp);
    PathLock(PathLock&& other) noexcept : entry_(std::exchange(other.entry_, nullptr)) {}
    PathLock& operator=(PathLock&& other) noexcept;
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;
    ~PathLock();

    struct Entry;

private:
    PathLock() = default;
    Entry* entry_ = nullptr;
};

// How many temporary paths have a lock holder or waiter right now.
std::size_t path_locks_in_use();

// A fresh temporary file beside its target: the temporary name of the file
// ("x.json.tmp", "x.part") with a unique suffix ("x.json.tmp.3f09c2a17d5e8b41"),
// created exclusively without following links and without blocking, and
// checked to be a regular file. Another process writing the same target, or
// a link or pipe planted at a temporary name, can then neither take over the
// write nor hang it. Leftovers of the same form older than an hour (from a
// crash or a failed rename) are removed first.
struct TempFile {
    int fd = -1;
    fs::path path;
};
// `leftovers` says whether the stale leftovers are still to be removed here
// or were removed already through a StaleTempFiles.
enum class Leftovers { remove, removed_already };
Result<TempFile> create_temp_file(const fs::path& tmp_name, mode_t mode, Leftovers leftovers = Leftovers::remove);
// The stale leftovers of many temporary names, found with one listing per
// folder rather than one per file: a writer of thousands of files (the
// download engine) calls remove_for before each file's create_temp_file with
// Leftovers::removed_already. A folder is listed the first time one of its
// names is asked for; the leftovers of a name are removed when it is.
class StaleTempFiles {
public:
    void remove_for(const fs::path& tmp_name);

private:
    // folder -> temporary name -> its stale leftovers' file names
    std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> found_;
};
// Whether `name` is `tmp_name`'s file name with a unique suffix.
bool is_temp_file_name_of(std::string_view name, std::string_view tmp_name);
// The temporary files of that form beside `tmp_name`, whatever their age.
std::vector<fs::path> temp_files_of(const fs::path& tmp_name);
// A fresh file without a name in `dir` (O_TMPFILE): nothing can be planted
// at or collide with a name it does not have, and should the writer die, it
// vanishes. It gets its name once complete (place_unnamed_file). Nothing
// (and no error) where the file system or the system cannot do it (no
// O_TMPFILE, no /proc to link from): the caller then uses create_temp_file.
std::optional<int> create_unnamed_file(const fs::path& dir, mode_t mode);
// Gives a file from create_unnamed_file a temporary name of create_temp_file's
// form ("<tmp_name>.<unique suffix>"), exclusively, and returns it.
Result<fs::path> link_unnamed_file_as_temp(int fd, const fs::path& tmp_name);
// The file from create_unnamed_file placed at `target`: linked there (a link
// at `target` is never followed), or, when something exists at `target`
// already, linked under a temporary name of `tmp_name` and renamed over it.
Status place_unnamed_file(int fd, const fs::path& target, const fs::path& tmp_name);

// How old a leftover temporary file must be before a later write removes it:
// well beyond any write in progress, even of a large download.
inline constexpr std::chrono::seconds kStaleTempAge{3600};

struct AtomicWriteOptions {
    // When set, the temporary file is created with exactly this mode, also
    // when a leftover temporary file with wider bits exists.
    std::optional<mode_t> mode;
    // Create missing parent folders of the target first.
    bool create_parents = false;
    // Never replace an existing target: the write then succeeds without
    // changing it, and the temporary file is removed.
    bool keep_existing = false;
};

// Writes `data` to a fresh temporary file named after `tmp` (create_temp_file),
// flushes it to disk and renames it over `target`. The first failing step ends
// the operation with the operating system's error text alone, `target`
// untouched and the temporary file removed.
Status atomic_write(const fs::path& target, const fs::path& tmp, std::string_view data,
                   AtomicWriteOptions options = {});

// "x.json" -> "x.json.tmp": the temporary name of the project's JSON files.
fs::path json_tmp_path(const fs::path& target);
// The target with its extension replaced ("a/b.jar" -> "a/b.part"; "a/b" -> "a/b.part").
fs::path with_extension(const fs::path& target, std::string_view ext);

// Calls `fn` for every entry of an open folder but "." and "..", in listing
// order. An error from `fn` ends the walk and is returned; so is the
// operating system's error when the listing breaks off. The folder stays open.
Status for_each_dir_entry(DIR* dir, const std::function<Status(const dirent& entry)>& fn);

// Writes all of `data` to `fd`, going on after short writes and interruptions.
Status write_all(int fd, std::string_view data);

// ---- locks that other processes honour ------------------------------------

// How long a change waits for a record's lock while another process holds
// it; then it fails instead of hanging.
inline constexpr std::chrono::milliseconds kRecordLockWait{5000};
// The wait in use: kRecordLockWait unless set_record_lock_wait chose another
// (tests shorten it, a test helper process lengthens it).
std::chrono::milliseconds record_lock_wait();
void set_record_lock_wait(std::chrono::milliseconds wait);

// The error text of a record whose lock stayed taken: "<record> is locked by
// another process".
inline constexpr const char* kLockedByAnotherProcess = " is locked by another process";
// The context of a lock file's own fault: "cannot lock <record>: <cause>".
inline constexpr const char* kCannotLock = "cannot lock ";

// An advisory lock (flock) on a lock file beside a record, held while the
// object lives. Every read-change-write of a record that two launcher
// processes (or the launcher and the headless runner) may do on one data
// root holds it, after the record's in-process lock and until the new text
// is renamed into place; the rename alone keeps readers safe. Lock files stay
// where they are: removing one would let two holders lock different files.
class FileLock {
public:
    FileLock() = default;
    // Opens `lock_file`, creating it with `mode` when missing (an existing
    // one keeps its mode), without following a link and without blocking,
    // and checks it is a regular file. Then takes its exclusive lock, trying
    // again until `wait` has passed: "<record> is locked by another process".
    // A file that leaves its path before or while it is locked (its folder
    // moved away, or deleted by hand) is let go and the path opened again,
    // so the lock held is always that of the file at the path.
    // A missing folder on the way fails with the operating system's text
    // alone; every fault of the lock file itself (a folder, link, pipe or
    // unreadable file at its name) with "cannot lock <record>: <cause>".
    // With `folder_check`, each opening first opens the lock file's folder
    // and hands it to the check, then creates the lock file inside that very
    // folder: a failing check ends the acquiring with its error, and no lock
    // file is made in a folder the check refused.
    using FolderCheck = std::function<Status(int folder_fd)>;
    static Result<FileLock> acquire(const fs::path& lock_file, mode_t mode, std::string_view record,
                                    std::chrono::milliseconds wait = record_lock_wait(),
                                    const FolderCheck& folder_check = {});
    FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    bool held() const { return fd_ >= 0; }

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// "x.json" -> "x.json.lock": the lock file of a record.
fs::path lock_file_path(const fs::path& record);

// The lock of one record for a caller that may take it again while holding
// it: a recursive mutex among the threads of this process and, taken by the
// outermost holder only, the FileLock of the record among processes.
class RecordLock {
public:
    // `folder_check` as for FileLock::acquire, run by the outermost holder.
    RecordLock(fs::path lock_file, mode_t mode, std::string record, FileLock::FolderCheck folder_check = {})
        : lock_file_(std::move(lock_file)), mode_(mode), record_(std::move(record)),
          folder_check_(std::move(folder_check)) {}
    RecordLock(const RecordLock&) = delete;
    RecordLock& operator=(const RecordLock&) = delete;

    class Guard {
    public:
        Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        Guard(const Guard&) = delete;
        ~Guard();

    private:
        friend class RecordLock;
        explicit Guard(RecordLock* lock) : lock_(lock) {}
        RecordLock* lock_;
    };
    // Waits for the in-process lock without a limit (its holders only do
    // short file work), then for the file lock as FileLock::acquire does.
    Result<Guard> lock();

private:
    std::recursive_mutex mutex_;
    fs::path lock_file_;
    mode_t mode_;
    std::string record_;
    FileLock::FolderCheck folder_check_;
    // Both only touched by the holder of mutex_.
    int depth_ = 0;
    FileLock file_;
};

// File-status checks that follow symbolic links; any error gives false.
bool path_exists(const fs::path& path);
bool is_regular_file_at(const fs::path& path);

// Creates a folder and its parents; "exists" is not an error.
Status create_dirs(const fs::path& dir);

// Removes the file (or link) `path`; a missing one counts as removed.
// Fails with the system's error otherwise.
Status remove_file_if_there(const fs::path& path);

}  // namespace quillomere
