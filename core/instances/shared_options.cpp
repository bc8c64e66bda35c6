#include "instances/shared_options.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "instances/instance.hpp"
#include "base/text.hpp"

namespace quillomere {

std::string options_kind(std::string_view version) {
    std::size_t dot = version.find('.');
    if (dot == std::string_view::npos) return "modern";
    std::string_view first = version.substr(0, dot);
    std::string_view second = version.substr(dot + 1);
    second = second.substr(0, second.find('.'));
    if (first != "1") return "modern";
    if (second.starts_with('+')) second.remove_prefix(1);
    if (second.empty()) return "modern";
    for (char c : second)
        if (c < '0' || c > '9') return "modern";
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(second.data(), second.data() + second.size(), value);
    if (ec != std::errc() || ptr != second.data() + second.size()) return "modern";
    return value < 13 ? "legacy" : "modern";
}

std::vector<SharedFile> shared_option_files(const fs::path& root, std::string_view id, std::string_view mc_version) {
    const fs::path game = instance_game_dir(root, id);
    const fs::path shared = root / "shared";
    return {
        {game / "options.txt", shared / ("options-" + options_kind(mc_version) + ".txt"), true},
        {game / "optionsof.txt", shared / "optionsof.txt", true},
        {game / "servers.dat", shared / "servers.dat", false},
    };
}

std::vector<SharedFile> shared_option_files(const fs::path& root, const Instance& instance) {
    return shared_option_files(root, instance.id, instance.mc_version);
}

std::optional<std::string> read_small_file(const fs::path& path) {
    return read_regular_file_capped(path, kSharedFileMaxBytes);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
    return atomic_write(path, with_extension(path, "tmp"), bytes, {.create_parents = true});
}

namespace {

// Keeps the instance's own file as it was before the first change; an
// existing backup is never replaced. Failures are ignored: the copy goes on.
void write_backup_once(const fs::path& target, std::string_view content) {
    const fs::path backup = with_extension(target, "quillomere-backup");
    struct stat st {};
    if (::lstat(backup.c_str(), &st) == 0) return;
    int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)write_all(fd, content);  // failures are ignored, as said above
    ::close(fd);
}

}  // namespace

Result<std::vector<std::string>> sync_shared_files(const std::vector<SharedFile>& files, SyncDirection direction) {
    std::vector<std::string> written;
    for (const SharedFile& pair : files) {
        const bool load = direction == SyncDirection::load;
        const fs::path& source = load ? pair.shared_file : pair.instance_file;
        const fs::path& target = load ? pair.instance_file : pair.shared_file;

        auto incoming = read_small_file(source);
        if (!incoming) continue;
        auto current = read_small_file(target);
        std::string content = pair.merge ? merge_options(lossy_utf8(current.value_or("")), lossy_utf8(*incoming))
                                         : std::move(*incoming);
        if (current && *current == content) continue;
        if (load && current) write_backup_once(target, *current);
        QM_TRY_STATUS(write_file_atomic(target, content));
        written.push_back(target.filename().string());
    }
    return written;
}

namespace {

// The store's lock among the threads of this process; the file lock orders
// processes.
std::mutex shared_store_mutex;

Result<FileLock> lock_shared_options(const fs::path& root) {
    return FileLock::acquire(root / "shared.lock", 0666, "the shared options store");
}

Result<std::vector<std::string>> sync_locked(const fs::path& root, const Instance& instance,
                                             SyncDirection direction) {
    // The instance's files are read or written only while its record is
    // there: the lock of a removed instance fails, so nothing is made at its
    // path, and a save from it says so instead of copying nothing.
    QM_TRY(auto record, lock_instance(root, instance.id));
    std::lock_guard hold(shared_store_mutex);
    QM_TRY(FileLock file, lock_shared_options(root));
    return sync_shared_files(shared_option_files(root, instance), direction);
}

}  // namespace

Result<std::vector<std::string>> load_shared_options(const fs::path& root, const Instance& instance) {
    return sync_locked(root, instance, SyncDirection::load);
}

Result<std::vector<std::string>> save_shared_options(const fs::path& root, const Instance& instance) {
    return sync_locked(root, instance, SyncDirection::save);
}

}  // namespace quillomere
