// Two processes on one data root: the helper program qm-record-race
// (tests/support/workers/record_race.cpp) changes a record through the
// store's own read-change-write routine, round after round, while a second
// copy of it does the same; a test then counts what got lost.
//
// Stores and what each process "a" and "b" does per round i:
// - "accounts": stores "<tag>-<i>", removes it again when i is even, and
//   stores a refreshed token of its own account "<tag>-main" (which the test
//   put into "accounts.json" first) as a launch's credential refresh does;
// - "settings": saves the settings with the module switch "<tag>-<i>" added
//   (process a also sets `extra_jvm_args` to "a-<i>"); process b then signs
//   in, making "b-<i>" the active account;
// - "instance": adds one second of play time to the instance "race"; a sets
//   its memory to 1024 + i, b renames it to "Race b <i>";
// - "mods": adds the entry "<tag>-<i>.jar" to "mods.json" of "race";
// - "groups": puts "<tag>-<i>.jar" into the group "Group <tag>" of "race";
// - "missing": dismisses "<tag>-<i>.jar" from "missing.json" of "race";
// - "shared": writes the single option "key_<tag>_<i>:1" into the instance
//   "race-<tag>" and saves it into the shared options store.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/fsutil.hpp"
#include "base/process.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere::test {

// Starts the two processes, lets them go together once both are ready and
// waits for both. Fails when either fails (its error is on standard error).
Status race_two_processes(std::string_view store, const fs::path& root, int rounds);

// install_mod of a Modrinth project with its dependencies, run in a helper
// process on the data root against the loopback service `mock`: the reply,
// or the command's error.
Result<std::string> install_mod_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                 std::string_view project);

// install_mod as above, killing itself (SIGKILL) when its commit reaches
// `kill_at` (a value of `CommitStep`) the `nth` time: the exit status.
Result<ExitStatus> install_mod_killed_in_other_process(const MockHttps& mock, const fs::path& root,
                                                       std::string_view id, std::string_view project, int kill_at,
                                                       int nth);

// install_content of a Modrinth project of `kind` (into `world` for a data
// pack) in a helper process, likewise.
Result<std::string> install_content_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                     std::string_view kind, std::string_view project,
                                                     const std::optional<std::string>& world = std::nullopt);

// install_content as above, killing itself (SIGKILL) when its commit
// reaches `kill_at` (a value of `CommitStep`) the `nth` time: the exit status.
Result<ExitStatus> install_content_killed_in_other_process(const MockHttps& mock, const fs::path& root,
                                                           std::string_view id, std::string_view kind,
                                                           std::string_view project,
                                                           const std::optional<std::string>& world, int kill_at,
                                                           int nth);

// update_mods of the one mod `file`, run in a helper process as above,
// which kills itself (SIGKILL) when the update reaches `kill_at` (a value of
// `UpdateStep`). The exit status: killed by signal 9 when it got there.
Result<ExitStatus> update_mods_in_other_process(const MockHttps& mock, const fs::path& root, std::string_view id,
                                                std::string_view file, int kill_at);

// A short wait for record locks held elsewhere, while it lives.
struct ShortLockWait {
    ShortLockWait() { set_record_lock_wait(std::chrono::milliseconds(100)); }
    ~ShortLockWait() { set_record_lock_wait(kRecordLockWait); }
};

// A helper process holding a lock file, as another launcher would while it
// changes the record. hold() returns once the lock is taken.
class LockHolder {
public:
    static Result<LockHolder> hold(const fs::path& lock_file);
    LockHolder(LockHolder&&) = default;
    LockHolder& operator=(LockHolder&&) = default;
    ~LockHolder();
    // Lets the lock go and waits until the process has ended.
    Status release();

private:
    LockHolder() = default;
    std::unique_ptr<TempDir> dir_;
    UniqueFd gate_;
    ChildProcess child_;
};

}  // namespace quillomere::test
