// Mod updates from Modrinth: the check (every mod file hashed, the newest
// fitting version of each file's project asked for in groups of 200) and the
// update of chosen mods (the check run afresh, each new file downloaded into
// a staging folder under "cache" and checked by its SHA-1, then switched in
// for the old file: a switched-off mod kept switched off, its "mods.json"
// entry and group moved to the new name).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "catalogues/modrinth.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Hashes per update request.
inline constexpr std::size_t kUpdateCheckBatch = 200;

inline constexpr const char* kUpdateNoLongerApplies = "update no longer applies";

// One offered update: the mod file on disk and the newer version.
struct UpdateCandidate {
    ModInfo info;
    modrinth::Version version;
};

// The file of `version` that may replace a file with SHA-1 `current`: the
// version is a release; its first primary file (or its first file) has a mod
// file name without ".disabled", an allowed download URL, at most 256 MiB and
// a SHA-1 other than `current` (ASCII case ignored). Null otherwise.
const modrinth::File* pick_update_file(std::string_view current, const modrinth::Version& version);

// The offered updates of an instance's mods, sorted by the lower-cased base
// name of the file. A vanilla instance gets none without anything being
// read or asked. Files over 256 MiB, files that cannot be hashed and mods
// installed from CurseForge take no part. Of two files with one content only
// the later in listing order can be offered. Any failed request fails the
// whole check.
Result<std::vector<UpdateCandidate>> find_mod_updates(const fs::path& root, const HttpClient& client,
                                                      const Instance& instance, std::stop_token stop = {});

// check_mod_updates: [{"file","title","version"}, ...] as compact text.
std::string serialize_update_candidates(const std::vector<UpdateCandidate>& candidates);
Result<std::string> check_mod_updates(const fs::path& root, const HttpClient& client, std::string_view id,
                                      std::stop_token stop = {});

// update_mods: the offered updates whose on-disk name is among `files`, one
// after the other. Each mod's switch (new file in under its final name,
// "mods.json" entry and group moved, on fresh loads, old file out) runs
// under the metadata lock of an instance that still exists, else the update
// fails "instance not found: ..." and makes nothing there. It goes on only
// while the old file is still at the name it had, with the SHA-1 it had: a
// mod the player removed, switched on or off or replaced meanwhile stays as
// the player left it, its download is dropped, and the others go on. A file
// of other content at the new name is never replaced ("<name> already
// exists"). The switch is written down in the instance folder first
// ("mod-update.json"), so a launcher killed in the middle of it leaves each
// mod once, old or new, after recover_mod_updates. A failure part-way (also
// a "mods.json" or "groups.json" write) undoes that mod's switch at once and
// leaves every mod updated before it fully moved. Returns the titles (or
// base names) of the mods it updated.
Result<std::vector<std::string>> update_mods(const fs::path& root, const HttpClient& client, std::string_view id,
                                             const std::vector<std::string>& files, std::stop_token stop = {});

// Finishes, or undoes, the switch of a mod update that a killed launcher
// left in any instance: with the new file whole at its name both maps follow
// and the old file goes; otherwise the old file stayed, and what the maps
// hold of the switch goes back. Then the note goes, and a line says which
// in the log. Each instance under its metadata lock, so a switch that a
// running launcher is making is never touched. Failures are left for the
// next start. Run at start-up.
void recover_mod_updates(const fs::path& root);

// The steps of one mod's switch, in order, and a hook called after each (by
// the update and by the recovery): a test stops a process there to see what
// the next start makes of it. None by default.
// (A new file of the old file's name is placed after the maps are moved.)
enum class UpdateStep { note_written, new_file_placed, entry_moved, group_moved, old_file_removed };
void set_update_step_hook(std::function<void(UpdateStep)> hook);

}  // namespace quillomere
