#include "content/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/fsutil.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/process.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"
#include "net/file_check.hpp"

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
// A commit's journal is a few lines per file it moves, each with an entry.
constexpr std::uint64_t kMaxJournalBytes = 16u << 20;
// The journal's steps: "aside" (the file at a path is about to wait as
// "replaced/<number>"), "into" (a file is about to be moved to a path;
// across file systems its copy waits beside it under a temporary name) and
// "kept" (the command's record is written: what waits aside before this
// record stays out).
constexpr const char* kStepAside = "aside";
constexpr const char* kStepInto = "into";
constexpr const char* kStepKept = "kept";

// One record of a journal: "<step>\t<aside number>\t<entry before>\t<SHA-1>
// \t<path below instances>" and a NUL byte (the one byte no path holds; the
// path comes last, as a file name may hold a tab). The entry before is the
// "mods.json" entry of the path's base name as it was before the move, as
// compact JSON ("{}" without one, an object of that one name otherwise): an
// "aside" has it, and so has an "into" of a file the commit places, which
// also names the SHA-1 of the file moved in. Other fields are empty.
struct JournalLine {
    std::string step;
    std::string aside;
    std::string entry;
    std::string sha1;
    std::string to;
    // As read: the instance of `to`, empty for a record of another form,
    // and the entry before, when the record has one.
    bool well_formed = false;
    std::string id;
    std::optional<std::optional<Entry>> before;
};

bool is_plain_name(std::string_view name) {
    return is_safe_file_name(name) && name != kStagingOwnerFile && name != kAsideFolder &&
           name != kStagingJournalFile;
}

// Writes `text` to `file` opened for writing with `flags` (a new file, or
// the end of one), never through a link.
Status write_to(const fs::path& file, int flags, std::string_view text) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0) return fail(os_error(errno));
    Status written = write_all(fd, text);
    if (::close(fd) != 0 && written) written = fail(os_error(errno));
    return written;
}

Status write_owner(const fs::path& dir) {
    return write_to(dir / kStagingOwnerFile, O_EXCL, process_owner_text(this_process_owner()));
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

// The place of `to` below "<root>/instances" ("<id>/minecraft/mods/a.jar"),
// as the journal keeps it.
std::string journal_path(const fs::path& root, const fs::path& to) {
    return to.lexically_relative(instances_dir(root)).string();
}

// Appends one record to the journal of `dir`, in one write.
Status append_journal(const fs::path& dir, const JournalLine& line) {
    std::string record = line.step;
    for (const std::string* field : {&line.aside, &line.entry, &line.sha1, &line.to}) {
        record += '\t';
        record += *field;
    }
    record += '\0';
    return write_to(dir / kStagingJournalFile, O_APPEND, record);
}

// The instance a journal's path lies in, or nothing unless the path is
// "<id>/<name>/..." of plain names (no "." or "..", no empty part): a
// journal never makes the sweep touch anything outside the instances.
std::optional<std::string> instance_of(std::string_view to) {
    std::vector<std::string_view> parts;
    for (std::size_t slash; (slash = to.find('/')) != std::string_view::npos; to.remove_prefix(slash + 1))
        parts.push_back(to.substr(0, slash));
    parts.push_back(to);
    if (parts.size() < 2 || !std::ranges::all_of(parts, [](std::string_view p) { return is_safe_file_name(p); }))
        return std::nullopt;
    if (!is_valid_instance_id(parts.front())) return std::nullopt;
    return std::string(parts.front());
}

// The "mods.json" name of the file at a journal's path: its base name.
std::string entry_name(const std::string& to) {
    return std::string(content_base_name(fs::path(to).filename().string()));
}

// The entry `entries` holds for the file at the journal path `rel`, as the
// journal keeps it.
std::string entry_text(const ModEntries& entries, const std::string& rel) {
    ModEntries one;
    if (auto found = entries.find(entry_name(rel)); found != entries.end()) one.insert(*found);
    return serialize_mod_entries(one);
}

std::function<void(CommitStep)>& commit_step_hook() {
    static std::function<void(CommitStep)> hook;
    return hook;
}

void reached(CommitStep step) {
    if (const auto& hook = commit_step_hook()) hook(step);
}

// The error of a file that could not be put back: where it waits.
Error kept_aside(const fs::path& target, const fs::path& aside, const Error& why) {
    return Error(why.text()).context(lossy_utf8(target.filename().string()) + " could not be put back; it is kept at " +
                                     lossy_utf8(aside.string()));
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
    QM_TRY(TempFile tmp, create_temp_file(copy_temp_name(to), 0666));
    ::close(tmp.fd);
    reached(CommitStep::copy_begun);
    moved = copy_regular_file(from, tmp.path);
    if (moved) moved = place(tmp.path);
    if (!moved) {
        ::unlink(tmp.path.c_str());
        return moved;
    }
    ::unlink(from.c_str());
    return {};
}

fs::path copy_temp_name(const fs::path& to) { return with_extension(to, "part"); }

Staging::Staging(fs::path root, StagingPurpose purpose) : root_(std::move(root)), purpose_(purpose) {}

Staging::~Staging() {
    // A file that could not be put back waits here; its folder stays.
    if (!dir_.empty() && !holds_player_file_) (void)remove_tree(dir_);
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

std::string Staging::entry_before(const fs::path& to) const {
    const std::string rel = journal_path(root_, to);
    auto id = instance_of(rel);
    if (!id) return {};
    if (entries_ && entries_->first == *id) return entry_text(entries_->second, rel);
    return entry_text(load_mod_entries(root_, *id), rel);
}

Status Staging::move_in(const fs::path& from, const fs::path& to, bool replace) {
    return journaled_move(from, to, replace, {}, {});
}

Status Staging::journaled_move(const fs::path& from, const fs::path& to, bool replace, std::string entry,
                               std::string sha1) {
    QM_TRY_STATUS(make_dir());
    QM_TRY_STATUS(append_journal(dir_, {kStepInto, {}, std::move(entry), std::move(sha1), journal_path(root_, to)}));
    return move_file(from, to, replace);
}

Status Staging::put_aside(const fs::path& file) {
    QM_TRY_STATUS(make_dir());
    const fs::path folder = dir_ / kAsideFolder;
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
    const std::string n = std::to_string(++asides_);
    const fs::path aside = folder / n;
    // Written down first: a launcher killed from here on finds the file
    // again at its next start.
    QM_TRY_STATUS(append_journal(dir_, {kStepAside, n, entry_before(file), {}, journal_path(root_, file)}));
    QM_TRY_STATUS(move_file(file, aside));
    moves_.push_back({{}, file, aside});
    reached(CommitStep::aside_made);
    return {};
}

Status Staging::put_back(const Move& m) {
    // Never over a file that came meanwhile. A journal that cannot be
    // written (a full disk) does not hold the file back.
    (void)append_journal(dir_, {kStepInto, {}, {}, {}, journal_path(root_, m.target)});
    Status back = move_file(m.aside, m.target, false);
    if (back) return {};
    holds_player_file_ = true;
    return fail(kept_aside(m.target, m.aside, back.error()));
}

Status Staging::place(const std::string& name, const fs::path& folder) {
    auto file = std::ranges::find(files_, name, &File::name);
    if (file == files_.end()) return fail("unexpected file name");
    const fs::path to = folder / name;
    Status placed = [&]() -> Status {
        // The journal names the file's content, so that a later start
        // knows the very file this commit placed.
        if (file->sha1.empty()) {
            QM_TRY(file->sha1, file_sha1(dir_ / name));
        }
        // A file (or link) already at the name waits aside until the
        // commit ends; a folder there stays and fails the move.
        struct stat st {};
        const bool replaces = ::lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (replaces) QM_TRY_STATUS(put_aside(to));
        if (Status moved = journaled_move(dir_ / name, to, true, entry_before(to), file->sha1); !moved) {
            if (replaces) {
                // Nothing was placed: the file put aside goes back at once.
                const Move undo = moves_.back();
                moves_.pop_back();
                if (Status back = put_back(undo); !back) return fail(std::move(moved.error()).context(back.error().text()));
            }
            return moved;
        }
        if (replaces) moves_.back().placed = to;
        else moves_.push_back({to, {}, {}});
        reached(CommitStep::placed);
        return {};
    }();
    if (!placed) return fail(std::move(placed.error()).context("download " + file->url));
    return {};
}

Status Staging::roll_back() {
    Status all = {};
    for (auto it = moves_.rbegin(); it != moves_.rend(); ++it) {
        // What was placed goes first, so the file put aside finds its name
        // (and the room on its disk) free.
        if (!it->placed.empty()) (void)remove_file_if_there(it->placed);
        if (it->aside.empty()) continue;
        if (Status back = put_back(*it); !back && all) all = back;
    }
    moves_.clear();
    return all;
}

void Staging::keep() {
    // From this line on a later start leaves the new files in place.
    if (!moves_.empty()) {
        (void)append_journal(dir_, {kStepKept, {}, {}, {}, {}});
        reached(CommitStep::kept);
    }
    for (const Move& m : moves_)
        if (!m.aside.empty()) ::unlink(m.aside.c_str());
    moves_.clear();
}

Status Staging::commit(std::string_view id, const fs::path& folder, const std::function<Status()>& record) {
    // The files are hashed before the lock (a file that cannot be is
    // hashed again by `place`, which fails on it).
    for (File& f : files_)
        if (auto sha1 = file_sha1(dir_ / f.name)) f.sha1 = std::move(*sha1);
    QM_TRY(auto guard, lock_metadata(root_, id));
    // Read once for the journal: nothing changes it before `record`.
    entries_.emplace(std::string(id), load_mod_entries(root_, id));
    Status done = [&]() -> Status {
        QM_TRY_STATUS(create_dirs(folder));
        for (const File& f : files_) QM_TRY_STATUS(place(f.name, folder));
        entries_.reset();
        QM_TRY_STATUS(record());
        reached(CommitStep::recorded);
        return {};
    }();
    entries_.reset();
    if (done) {
        keep();
        return done;
    }
    if (Status back = roll_back(); !back) return fail(std::move(done.error()).context(back.error().text()));
    return done;
}

namespace {

bool is_aside_number(std::string_view n) {
    return !n.empty() && n.size() <= 9 && n.front() != '0' &&
           std::ranges::all_of(n, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_sha1_text(std::string_view s) {
    return s.size() == 40 &&
           std::ranges::all_of(s, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Checks a record as read and fills in its instance and entry before;
// false for a record of another form.
bool check_record(JournalLine& l) {
    if (l.step == kStepKept) return l.aside.empty() && l.entry.empty() && l.sha1.empty() && l.to.empty();
    if (l.to.empty()) return false;
    auto id = instance_of(l.to);
    if (!id) return false;
    if (l.step == kStepAside) {
        if (!is_aside_number(l.aside) || !l.sha1.empty() || l.entry.empty()) return false;
    } else if (l.step == kStepInto) {
        if (!l.aside.empty() || (!l.sha1.empty() && (!is_sha1_text(l.sha1) || l.entry.empty()))) return false;
    } else {
        return false;
    }
    if (!l.entry.empty()) {
        auto entries = parse_mod_entries(l.entry);
        if (!entries || entries->size() > 1) return false;
        if (entries->empty()) l.before.emplace();
        else if (entries->begin()->first == entry_name(l.to)) l.before.emplace(entries->begin()->second);
        else return false;
    }
    l.id = std::move(*id);
    return true;
}

// The whole records of a journal (none without one); one without its five
// fields is skipped.
Result<std::vector<JournalLine>> read_journal(const fs::path& dir) {
    std::vector<JournalLine> out;
    auto text = read_file_capped(dir / kStagingJournalFile, kMaxJournalBytes);
    if (!text) {
        if (text.error().root() == os_error_text(ENOENT)) return out;
        return fail(std::move(text.error()));
    }
    std::string_view rest = *text;
    for (std::size_t end; (end = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
        std::string_view record = rest.substr(0, end);
        JournalLine l;
        bool whole = true;
        for (std::string* field : {&l.step, &l.aside, &l.entry, &l.sha1}) {
            const std::size_t tab = record.find('\t');
            if (tab == std::string_view::npos) {
                whole = false;
                break;
            }
            *field = record.substr(0, tab);
            record.remove_prefix(tab + 1);
        }
        if (!whole) continue;
        l.to = record;
        l.well_formed = check_record(l);
        out.push_back(std::move(l));
    }
    return out;
}

// The records of one killed commit in one instance (those after the last
// "kept"), as the sweep weighs them.
struct KilledCommit {
    const fs::path& root;
    const fs::path& dir;
    const std::vector<JournalLine>& lines;
    std::size_t settled;  // lines before the last "kept"
    const std::string& id;

    bool ours(std::size_t i) const { return i >= settled && lines[i].well_formed && lines[i].id == id; }

    // Whether the command's record was written: some path's entry in
    // "mods.json" is no longer what it was before the move. Equal entries
    // leave the old files as consistent with "mods.json" as the new ones;
    // one that cannot be read proves nothing.
    bool recorded() const {
        auto entries = read_mod_entries(root, id);
        if (!entries) return false;
        for (std::size_t i = settled; i < lines.size(); ++i) {
            if (!ours(i) || !lines[i].before) continue;
            auto found = entries->find(entry_name(lines[i].to));
            const std::optional<Entry> now =
                found == entries->end() ? std::nullopt : std::optional<Entry>(found->second);
            if (now != *lines[i].before) return true;
        }
        return false;
    }

    // Whether a file was put aside from the path of record `i` before it.
    bool put_aside_before(std::size_t i) const {
        for (std::size_t j = settled; j < i; ++j)
            if (ours(j) && lines[j].step == kStepAside && lines[j].to == lines[i].to) return true;
        return false;
    }

    // Whether the file at `to` has the content of the file the commit
    // placed there after record `i`.
    bool placed_after(std::size_t i, const std::string& sha1) const {
        for (std::size_t j = i + 1; j < lines.size(); ++j)
            if (ours(j) && lines[j].step == kStepInto && lines[j].to == lines[i].to && !lines[j].sha1.empty() &&
                digest_matches(sha1, lines[j].sha1))
                return true;
        return false;
    }

    // Record `i` put a file aside: it goes back, over the file the commit
    // placed there (or over itself: a move across file systems killed
    // before it removed the original), never over another.
    Status put_back(std::size_t i, const fs::path& aside, const fs::path& to) const {
        struct stat st {};
        if (::lstat(to.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail(os_error(errno));
            return move_file(aside, to, false);
        }
        if (S_ISREG(st.st_mode)) {
            if (auto there = file_sha1(to)) {
                auto own = file_sha1(aside);
                if (placed_after(i, *there) || (own && *own == *there)) return move_file(aside, to);
            }
        }
        return fail(lossy_utf8(to.filename().string()) + " " + kAlreadyExists);
    }

    // Undoes the commit in this instance under its metadata lock. Whether
    // the folder may go: not while it holds a file that could not be put
    // back.
    bool undo() const {
        auto guard = lock_metadata(root, id);
        const bool keeps_new = guard && recorded();
        bool may_go = true;
        for (std::size_t i = lines.size(); i-- > 0;) {
            const JournalLine& l = lines[i];
            if (!l.well_formed || l.id != id) continue;
            const fs::path to = instances_dir(root) / l.to;
            if (l.step == kStepInto && guard) {
                for (const fs::path& tmp : temp_files_of(copy_temp_name(to))) {
                    if (::unlink(tmp.c_str()) == 0) log_line("start-up: removed the half-made copy " + lossy_utf8(tmp.string()));
                }
                // A file the commit placed where nothing waits aside goes
                // while it is the very file placed, as a failed command's
                // would.
                if (!ours(i) || keeps_new || l.sha1.empty() || put_aside_before(i)) continue;
                struct stat st {};
                if (::lstat(to.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                auto there = file_sha1(to);
                if (there && digest_matches(*there, l.sha1) && ::unlink(to.c_str()) == 0)
                    log_line("start-up: removed " + lossy_utf8(to.string()) +
                             ", placed by a command that never recorded it");
            } else if (l.step == kStepAside && ours(i)) {
                const fs::path aside = dir / kAsideFolder / l.aside;
                struct stat st {};
                if (::lstat(aside.c_str(), &st) != 0) continue;
                if (keeps_new) {
                    log_line("start-up: kept " + lossy_utf8(to.string()) + " as its command recorded it");
                    continue;
                }
                Status back = [&]() -> Status {
                    if (!guard) return fail(guard.error().text());
                    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return fail(kNotARegularFile);
                    return put_back(i, aside, to);
                }();
                if (back) {
                    log_line("start-up: put back " + lossy_utf8(to.string()));
                } else {
                    may_go = false;
                    log_line("start-up: " + kept_aside(to, aside, back.error()).text());
                }
            }
        }
        return may_go;
    }
};

// What a killed commit left, undone instance by instance. Whether the
// folder may go: not while it holds a file that could not be put back,
// nor one waiting aside for a record of another form or a journal that
// cannot be read.
bool undo_killed_commit(const fs::path& root, const fs::path& dir) {
    auto read = read_journal(dir);
    if (!read) {
        std::error_code ec;
        if (fs::is_empty(dir / kAsideFolder, ec) || ec.value() == ENOENT) return true;
        log_line("start-up: kept " + lossy_utf8(dir.string()) +
                 ", whose journal cannot be read: " + read.error().text());
        return false;
    }
    const std::vector<JournalLine>& lines = *read;
    std::size_t settled = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].well_formed && lines[i].step == kStepKept) settled = i + 1;
    bool may_go = true;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const JournalLine& l = lines[i];
        if (l.well_formed) {
            if (!l.id.empty() && std::ranges::find(ids, l.id) == ids.end()) ids.push_back(l.id);
            continue;
        }
        if (l.step != kStepAside || i < settled || !is_aside_number(l.aside)) continue;
        const fs::path aside = dir / kAsideFolder / l.aside;
        if (struct stat st {}; ::lstat(aside.c_str(), &st) != 0) continue;
        may_go = false;
        log_line("start-up: " + kept_aside(fs::path(l.to), aside, Error("an unexpected journal record")).text());
    }
    for (const std::string& id : ids)
        if (!KilledCommit{root, dir, lines, settled, id}.undo()) may_go = false;
    return may_go;
}

}  // namespace

void set_commit_step_hook(std::function<void(CommitStep)> hook) { commit_step_hook() = std::move(hook); }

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
        if (!undo_killed_commit(root, entry.path())) continue;
        if (remove_tree(entry.path())) log_line("start-up: removed the abandoned download folder " + lossy_utf8(entry.path().string()));
    }
}

}  // namespace quillomere
