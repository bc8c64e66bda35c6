#include "content/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/fsutil.hpp"
#include "base/process.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"

namespace quillomere {

namespace {

constexpr StagingPurpose kPurposes[] = {StagingPurpose::mod_install, StagingPurpose::content_install,
                                        StagingPurpose::mod_update};
// mkdtemp's six random characters.
constexpr std::size_t kRandomChars = 6;
// An owner record is one short line.
constexpr std::uint64_t kMaxOwnerBytes = 256;
// Where the files a commit replaces or takes out wait until it ends.
constexpr const char* kAsideFolder = "replaced";

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name != kStagingOwnerFile && name != kAsideFolder &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status write_owner(const fs::path& dir) {
    const fs::path file = dir / kStagingOwnerFile;
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error(errno));
    Status written = write_all(fd, process_owner_text(this_process_owner()));
    if (::close(fd) != 0 && written) written = fail(os_error(errno));
    return written;
}

// The owner a folder records, or nothing when it records none that can be read.
std::optional<ProcessOwner> recorded_owner(const fs::path& dir) {
    auto text = read_regular_file_capped(dir / kStagingOwnerFile, kMaxOwnerBytes);
    if (!text) return std::nullopt;
    return parse_process_owner(*text);
}

bool is_staging_name(std::string_view name) {
    return std::ranges::any_of(kPurposes, [&](StagingPurpose p) {
        const std::string_view prefix = staging_prefix(p);
        return name.size() == prefix.size() + kRandomChars && name.starts_with(prefix);
    });
}

}  // namespace

std::string_view staging_prefix(StagingPurpose purpose) {
    switch (purpose) {
        case StagingPurpose::mod_install: return "mod-install-";
        case StagingPurpose::content_install: return "content-install-";
        case StagingPurpose::mod_update: return "mod-update-";
    }
    return "staging-";
}

Status move_file(const fs::path& from, const fs::path& to, bool replace) {
    auto place = [&](const fs::path& src) -> Status {
        if (!replace) return rename_no_replace(src, to);
        if (::rename(src.c_str(), to.c_str()) != 0) return fail(os_error(errno));
        return {};
    };
    Status moved = place(from);
    if (moved || moved.error().root() != os_error_text(EXDEV)) return moved;
    QM_TRY(TempFile tmp, create_temp_file(with_extension(to, "part"), 0666));
    ::close(tmp.fd);
    moved = copy_regular_file(from, tmp.path);
    if (moved) moved = place(tmp.path);
    if (!moved) {
        ::unlink(tmp.path.c_str());
        return moved;
    }
    ::unlink(from.c_str());
    return {};
}

Staging::Staging(fs::path root, StagingPurpose purpose) : root_(std::move(root)), purpose_(purpose) {}

Staging::~Staging() {
    if (!dir_.empty()) (void)remove_tree(dir_);
}

Status Staging::make_dir() {
    if (!dir_.empty()) return {};
    const fs::path cache = root_ / "cache";
    QM_TRY_STATUS(create_dirs(cache));
    std::string dir = (cache / staging_prefix(purpose_)).string() + std::string(kRandomChars, 'X');
    if (!::mkdtemp(dir.data())) return fail(os_error(errno));
    if (Status owned = write_owner(dir); !owned) {
        (void)remove_tree(dir);
        return owned;
    }
    dir_ = std::move(dir);
    return {};
}

Result<fs::path> Staging::path_for(const std::string& name) {
    if (!is_plain_name(name)) return fail("unexpected file name");
    QM_TRY_STATUS(make_dir());
    return dir_ / name;
}

Result<fs::path> Staging::add(const std::string& name, std::string url) {
    QM_TRY(fs::path path, path_for(name));
    auto known = std::ranges::find(files_, name, &File::name);
    if (known != files_.end()) known->url = std::move(url);
    else files_.push_back({name, std::move(url)});
    return path;
}

Status Staging::put_aside(const fs::path& file) {
    QM_TRY_STATUS(make_dir());
    const fs::path folder = dir_ / kAsideFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    const fs::path aside = folder / std::to_string(++asides_);
    QM_TRY_STATUS(move_file(file, aside));
    moves_.push_back({{}, file, aside});
    return {};
}

Status Staging::place(const std::string& name, const fs::path& folder) {
    auto file = std::ranges::find(files_, name, &File::name);
    if (file == files_.end()) return fail("unexpected file name");
    const fs::path to = folder / name;
    Status placed = [&]() -> Status {
        // A file (or link) already at the name waits aside until the
        // commit ends; a folder there stays and fails the move.
        struct stat st {};
        const bool replaces = ::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (replaces) QM_TRY_STATUS(put_aside(to));
        if (Status moved = move_file(dir_ / name, to); !moved) {
            if (replaces) {
                // Nothing was placed: the file put aside goes back at once.
                const Move undo = moves_.back();
                moves_.pop_back();
                (void)move_file(undo.aside, undo.target);
            }
            return moved;
        }
        if (replaces) moves_.back().placed = to;
        else moves_.push_back({to, {}, {}});
        return {};
    }();
    if (!placed) return fail(std::move(placed.error()).context("download " + file->url));
    return {};
}

void Staging::roll_back() {
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
        if (it->aside.empty()) {
            ::unlink(it->placed.c_str());
        } else {
            // The file put aside takes its place again (over the one placed there, if any).
            (void)move_file(it->aside, it->target);
        }
    }
    moves_.clear();
}

void Staging::keep() {
    for (const Move& m : moves_)
        if (!m.aside.empty()) ::unlink(m.aside.c_str());
    moves_.clear();
}

Status Staging::commit(std::string_view id, const fs::path& folder, const std::function<Status()>& record) {
    QM_TRY(auto guard, lock_metadata_of_instance(root_, id));
    Status done = [&]() -> Status {
        QM_TRY_STATUS(create_dirs(folder));
        for (const File& f : files_) QM_TRY_STATUS(place(f.name, folder));
        return record();
    }();
    if (done) keep();
    else roll_back();
    return done;
}

void remove_abandoned_staging(const fs::path& root) {
    const fs::path cache = root / "cache";
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(cache, ec)) {
        const std::string name = entry.path().filename().string();
        if (!is_staging_name(name)) continue;
        std::error_code entry_ec;
        if (!entry.is_directory(entry_ec) || entry.is_symlink(entry_ec)) continue;
        if (auto owner = recorded_owner(entry.path())) {
            if (owner_may_still_run(*owner)) continue;
        } else {
            // No owner to ask: only a folder that nobody has changed for
            // an hour counts as left behind.
            const auto modified = fs::last_write_time(entry.path(), entry_ec);
            if (entry_ec || now - modified < kStaleTempAge) continue;
        }
        (void)remove_tree(entry.path());
    }
}

}  // namespace quillomere
