// Where a command that puts files into an instance (a mod install, a
// content install, a mod update) fetches them first: a folder of its own
// under "cache", and the commit that moves them into the instance.
//
// The downloads never touch the instance. Only a command that ended well
// moves its files in, in one step under the instance's metadata lock and
// only while the instance's record exists (`lock_metadata`), so
// an instance removed meanwhile stays removed and nothing is made in its
// folder. A failed or abandoned command just drops its folder; it never
// takes a file from the instance that another command (of this process or
// another launcher) has put there and recorded.
//
// Each staging folder records its owner (base/process.hpp `ProcessOwner`)
// in the file "owner" when it is made; a launcher killed in the middle
// leaves the folder, and the next start-up removes every one whose owner no
// longer runs (`remove_abandoned_staging`). Before a commit moves a file of
// the player's out of the way (into "replaced/" of the staging folder), or
// moves a file into the instance, it writes that down in the folder's
// "journal", with the path's "mods.json" entry as it was and, for a file it
// places, that file's SHA-1; once the command's record is written, a
// "kept" mark follows. So a launcher killed mid-commit loses nothing: the
// next start keeps the new files of a commit whose record is written (it
// has the mark, or an entry of its paths has changed) and otherwise puts
// the files waiting aside back and takes out the files it placed, as a
// failed commit would; it removes the half-made copies beside the targets
// and keeps a folder whose file it could not put back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "content/metadata.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// What a staging folder is for. Each purpose has its own name prefix under
// "cache" ("mod-install-", "content-install-", "mod-update-", then six
// random characters); the start-up sweep knows them all.
enum class StagingPurpose { mod_install, content_install, mod_update };

// "mod-install-", "content-install-" or "mod-update-".
std::string_view staging_prefix(StagingPurpose purpose);

// The file in a staging folder that names its owner: "<pid> <start ticks>
// <boot id>" (no content or mod file has a name without an extension).
inline constexpr const char* kStagingOwnerFile = "owner";
// The file in a staging folder that records a commit's moves.
inline constexpr const char* kStagingJournalFile = "journal";

// Moves a file to `to`, replacing a file there (or, without `replace`,
// failing "<name> already exists" instead): a rename, or, across file
// systems (a folder linked to another disk), a copy under a fresh temporary
// name beside `to` ("<to with .part>.<suffix>") and a rename. Fails with the
// system's error alone; the temporary file stays only when the process dies
// during the copy (Staging::move_in writes down where).
Status move_file(const fs::path& from, const fs::path& to, bool replace = true);
// The temporary name of move_file's copy to `to`, before its suffix.
fs::path copy_temp_name(const fs::path& to);

// One command's staging folder, made at the first `add` or `path_for` and
// removed with everything in it when the object goes, unless it holds a
// file of the player's that could not be put back.
class Staging {
public:
    Staging(fs::path root, StagingPurpose purpose);
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    ~Staging();

    // Where the file `name` (a plain file name with an extension) is to be
    // downloaded from `url`, inside the staging folder; the commit moves it
    // into the target folder. `url` gives the commit's errors for this file
    // the download's own context ("download <url>: <system error>"). Adding a
    // name twice keeps one file (the later url).
    Result<fs::path> add(const std::string& name, std::string url);
    // A path inside the staging folder for a file the caller handles itself
    // (nothing the commit moves).
    Result<fs::path> path_for(const std::string& name);
    // The folder; empty before it is made.
    const fs::path& dir() const { return dir_; }
    // Whether any file was added.
    bool empty() const { return files_.empty(); }

    // The usual commit. Under `lock_metadata(root, id)` (so it
    // fails "instance not found: …" for a removed instance and makes
    // nothing there): makes `folder` when missing, moves every added file
    // into it (`place`), then runs `record` (the entries for "mods.json",
    // under the same lock). When any step fails, `roll_back` runs and that
    // step's error is returned (with where a file waits that could not be
    // put back); otherwise `keep`.
    Status commit(std::string_view id, const fs::path& folder, const std::function<Status()>& record);

    // The steps of a commit, for a command with its own order (the caller
    // holds the metadata lock around them). `place` moves the added file
    // `name` into `folder`; a file already there at that name is first put
    // aside into the staging folder. `put_aside` takes a file out of the
    // instance the same way (a removal that a failure can undo). A move that
    // fails carries the file's "download <url>: " context; the file put
    // aside for it is back at its name then.
    Status place(const std::string& name, const fs::path& folder);
    Status put_aside(const fs::path& file);
    // move_file into the instance, written down first so that a copy a
    // killed launcher leaves half-made goes at the next start.
    Status move_in(const fs::path& from, const fs::path& to, bool replace = true);
    // Undoes every `place` and `put_aside` since the last `keep`, latest
    // first: each placed file goes, then the file put aside comes back byte
    // for byte under its name (never over a file that came meanwhile).
    // Fails when a file could not be put back, naming where it waits: the
    // staging folder then stays.
    Status roll_back();
    // Keeps what was placed: the journal gets its "kept" mark, then the
    // files put aside are deleted.
    void keep();

private:
    struct Move {
        fs::path placed;  // the file moved in; empty for a plain put_aside
        fs::path target;  // where a file put aside came from
        fs::path aside;   // where it waits; empty when nothing was replaced
    };
    Status make_dir();
    // move_in with the journal's "into" record naming what "mods.json"
    // held for `to` before and the SHA-1 of the file moved in.
    Status journaled_move(const fs::path& from, const fs::path& to, bool replace, std::string entry,
                          std::string sha1);
    // The "mods.json" entry of the file at `to` as the journal keeps it
    // (compact, "{}" without one; empty outside the instances), from the
    // map `commit` read under its lock or read afresh.
    std::string entry_before(const fs::path& to) const;
    Status put_back(const Move& m);
    fs::path root_;
    StagingPurpose purpose_;
    fs::path dir_;
    struct File {
        std::string name;
        std::string url;
        std::string sha1;  // of the downloaded file, once hashed
    };
    std::vector<File> files_;
    std::optional<std::pair<std::string, ModEntries>> entries_;  // an instance's "mods.json" during a commit
    std::vector<Move> moves_;
    unsigned asides_ = 0;
    bool holds_player_file_ = false;
};

// The moments of a commit, and a hook called at each (none by default): a
// test stops a process there to see what the next start makes of it.
// aside_made: a file waits aside; copy_begun: a copy across file systems
// has its temporary file beside the target; placed: a file is moved in;
// recorded: the command's record is written; kept: the journal holds the
// "kept" mark.
enum class CommitStep { aside_made, copy_begun, placed, recorded, kept };
void set_commit_step_hook(std::function<void(CommitStep)> hook);

// Removes the staging folders under "<root>/cache" of every purpose whose
// owner no longer runs (base/process.hpp `owner_may_still_run`: this
// process counts as ended, as does a process of another boot or another
// start under the owner's id). A folder without a readable owner record
// (being made this moment by another launcher, or left by an older one) is
// removed only once it is older than an hour. Before a folder goes, what
// its journal says a killed commit left is settled, each instance under its
// metadata lock. A commit counts as recorded when it has its "kept" mark or
// when the "mods.json" entry of one of its paths is no longer the one it
// wrote down: its new files stay and the files waiting aside go with the
// folder. Otherwise each file waiting aside goes back to its place, over
// the file the commit placed there (or over an equal copy of itself, when
// a move across file systems was killed before the original went) and
// never over another; each file the commit placed elsewhere goes while it
// is still that very file (its SHA-1). The half-made copies beside the
// targets go either way. A journal only ever names paths inside
// "<root>/instances/<id>/"; a record of any other form is ignored, and a
// file waiting aside for it (or behind a journal that cannot be read)
// stays, as does one that could not be put back, with its folder. Each
// removal, each file put back or kept and each file taken out is written
// to the log. Run at start-up, before any command can stage.
void remove_abandoned_staging(const fs::path& root);

}  // namespace quillomere
