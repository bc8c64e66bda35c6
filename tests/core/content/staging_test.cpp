#include "content/staging.hpp"

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/process.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using Strings = std::vector<std::string>;

ProcessOwner owner_of(const ChildProcess& child) {
    const std::string stat = test::read_text("/proc/" + std::to_string(child.pid()) + "/stat");
    return {child.pid(), stat_start_ticks(stat).value(), this_process_owner().boot};
}

Result<ChildProcess> sleeper() {
    return ChildProcess::start({.argv = {"sleep", "600"}, .out = StreamMode::null, .err = StreamMode::null});
}

// The start-up sweep removes the staging folders whose owner no longer runs
// and keeps those of a live process and those it cannot judge yet.
TEST(RemoveAbandonedStaging, RemovesOnlyFoldersWhoseOwnerHasEnded) {
    auto live = sleeper();
    ASSERT_TRUE(live) << live.error().text();
    auto ended = sleeper();
    ASSERT_TRUE(ended) << ended.error().text();
    const ProcessOwner running = owner_of(*live);
    const ProcessOwner gone = owner_of(*ended);
    ASSERT_TRUE(ended->kill());
    ASSERT_TRUE(ended->wait());

    struct Case {
        std::string folder;
        std::optional<std::string> owner;  // the owner file's text; none without one
        bool old;                          // last changed two hours ago
        bool kept;
    };
    ProcessOwner other_boot = running;
    other_boot.boot = "00000000-0000-0000-0000-000000000000";
    ProcessOwner other_start = running;
    other_start.start += 1;
    const Case cases[] = {
        {"mod-install-aaaaaa", process_owner_text(running), false, true},
        {"content-install-aaaaaa", process_owner_text(running), true, true},
        {"mod-update-aaaaaa", process_owner_text(gone), false, false},
        {"mod-install-bbbbbb", process_owner_text(this_process_owner()), false, false},
        {"content-install-bbbbbb", process_owner_text(other_boot), false, false},
        {"mod-update-bbbbbb", process_owner_text(other_start), false, false},
        {"mod-install-cccccc", std::nullopt, false, true},
        {"mod-install-dddddd", std::nullopt, true, false},
        {"mod-update-cccccc", "not an owner", false, true},
        {"mod-update-dddddd", "not an owner", true, false},
        {"mod-install-toolong", process_owner_text(gone), true, true},
        {"skins", std::nullopt, true, true},
    };
    test::TempDir root;
    const fs::path cache = root / "cache";
    for (const Case& c : cases) {
        fs::create_directories(cache / c.folder / "x.jar");
        if (c.owner) test::write_text(cache / c.folder / kStagingOwnerFile, *c.owner);
        if (c.old) {
            const timeval two_hours_ago[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
            ASSERT_EQ(::utimes((cache / c.folder).c_str(), two_hours_ago), 0);
        }
    }
    remove_abandoned_staging(root.path());
    for (const Case& c : cases) EXPECT_EQ(fs::exists(cache / c.folder), c.kept) << c.folder;
    (void)live->kill();
}

// The steps of a commit undo in reverse: a file placed over another and a
// file put aside both come back byte for byte; after `keep` the files put
// aside are gone with the staging folder.
TEST(Staging, RollBackRestoresWhatWasReplacedOrPutAside) {
    for (const bool keep : {false, true}) {
        test::TempDir root;
        const fs::path mods = root / "mods";
        test::write_text(mods / "a.jar", "old a");
        test::write_text(mods / "old.jar", "old version");
        fs::path staged_dir;
        {
            Staging staging(root.path(), StagingPurpose::mod_update);
            auto a = staging.add("a.jar", "https://x/a.jar");
            ASSERT_TRUE(a) << a.error().text();
            test::write_text(*a, "new a");
            test::write_text(staging.add("new.jar", "https://x/new.jar").value(), "new version");
            staged_dir = staging.dir();
            EXPECT_EQ(staged_dir.parent_path(), root / "cache");
            EXPECT_TRUE(staged_dir.filename().string().starts_with("mod-update-"));
            EXPECT_EQ(test::read_text(staged_dir / kStagingOwnerFile), process_owner_text(this_process_owner()));
            ASSERT_TRUE(staging.place("a.jar", mods));
            ASSERT_TRUE(staging.put_aside(mods / "old.jar"));
            ASSERT_TRUE(staging.place("new.jar", mods));
            EXPECT_EQ(test::read_text(mods / "a.jar"), "new a");
            if (keep) staging.keep();
            else EXPECT_TRUE(staging.roll_back());
        }
        Strings files = test::listing_order(mods);
        std::sort(files.begin(), files.end());
        if (keep) {
            EXPECT_EQ(files, (Strings{"a.jar", "new.jar"}));
            EXPECT_EQ(test::read_text(mods / "a.jar"), "new a");
        } else {
            EXPECT_EQ(files, (Strings{"a.jar", "old.jar"}));
            EXPECT_EQ(test::read_text(mods / "a.jar"), "old a");
            EXPECT_EQ(test::read_text(mods / "old.jar"), "old version");
        }
        EXPECT_FALSE(fs::exists(staged_dir));
    }
}

// A move that fails after the file at its name was put aside brings that
// file back at once, before any undo of the whole commit.
TEST(Staging, AFailedMoveBringsTheFileItPutAsideBackAtOnce) {
    test::TempDir root;
    const fs::path mods = root / "mods";
    test::write_text(mods / "a.jar", "old a");
    Staging staging(root.path(), StagingPurpose::mod_install);
    ASSERT_TRUE(staging.add("a.jar", "https://x/a.jar"));  // never downloaded: the move fails
    auto placed = staging.place("a.jar", mods);
    EXPECT_EQ(test::error_text(placed), "download https://x/a.jar: No such file or directory (os error 2)");
    EXPECT_EQ(test::listing_order(mods), Strings{"a.jar"});
    EXPECT_EQ(test::read_text(mods / "a.jar"), "old a");
}

// A file put aside that cannot go back (something took its name) waits in
// the staging folder: the error says where, and neither the object's end
// nor the start-up sweep removes that folder.
TEST(Staging, AFileThatCannotGoBackKeepsItsFolder) {
    test::TempDir root;
    ASSERT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = "1.20.1"}));
    const fs::path mods = mods_dir(root.path(), "i");
    test::write_text(mods / "a.jar", "old a");
    fs::path aside;
    {
        Staging staging(root.path(), StagingPurpose::mod_install);
        test::write_text(staging.add("a.jar", "https://x/a.jar").value(), "new a");
        aside = staging.dir() / "replaced" / "1";
        auto committed = staging.commit("i", mods, [&]() -> Status {
            // A folder takes the name while the command records.
            fs::remove(mods / "a.jar");
            fs::create_directory(mods / "a.jar");
            return fail("disk full");
        });
        EXPECT_EQ(test::error_text(committed), "a.jar could not be put back; it is kept at " + aside.string() +
                                                   ": a.jar already exists: disk full");
    }
    remove_abandoned_staging(root.path());
    EXPECT_EQ(test::read_text(aside), "old a");
}

// A launcher killed at each moment of a commit (a child process that kills
// itself there), then started again: every file of the player's that the
// commit put aside is back at its name unless the commit had written its
// record; the half-made copy beside a target on another file system goes
// (a file only named like one stays), and so does the staging folder.
TEST(RemoveAbandonedStaging, PutsBackWhatAKilledCommitPutAside) {
    struct Case {
        const char* what;
        CommitStep step;
        int nth;          // the kill comes at the step's nth time
        bool other_disk;  // the mods folder is linked to /dev/shm
        std::string a;    // what "a.jar" then holds
    };
    const Case cases[] = {
        {"between the two renames", CommitStep::aside_made, 1, false, "old a"},
        {"after the first file", CommitStep::placed, 1, false, "old a"},
        {"after the last file", CommitStep::placed, 2, false, "old a"},
        {"after the record", CommitStep::kept, 1, false, "new a"},
        {"copying aside", CommitStep::copy_begun, 1, true, "old a"},
        {"copying in", CommitStep::copy_begun, 2, true, "old a"},
        {"after the last copy", CommitStep::placed, 2, true, "old a"},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        ASSERT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = "1.20.1"}));
        const fs::path mods = mods_dir(root.path(), "i");
        std::string elsewhere = "/dev/shm/qm-staging-XXXXXX";
        if (c.other_disk) {
            if (!::mkdtemp(elsewhere.data())) GTEST_SKIP() << "no /dev/shm";
            fs::create_directories(mods.parent_path());
            fs::create_directory_symlink(elsewhere, mods);
        }
        test::write_text(mods / "a.jar", "old a");
        test::write_text(mods / "z.part.0123456789abcdef", "not a copy of ours");
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            set_commit_step_hook([&](CommitStep step) {
                if (step == c.step && ++seen == c.nth) ::raise(SIGKILL);
            });
            Staging staging(root.path(), StagingPurpose::mod_install);
            test::write_text(staging.add("a.jar", "https://x/a.jar").value(), "new a");
            test::write_text(staging.add("b.jar", "https://x/b.jar").value(), "new b");
            (void)staging.commit("i", mods, [] { return Status{}; });
            std::_Exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.what;

        remove_abandoned_staging(root.path());
        Strings files = test::listing_order(mods);
        std::sort(files.begin(), files.end());
        std::erase(files, "b.jar");
        EXPECT_EQ(files, (Strings{"a.jar", "z.part.0123456789abcdef"})) << c.what;
        EXPECT_EQ(test::read_text(mods / "a.jar"), c.a) << c.what;
        EXPECT_EQ(test::listing_order(root / "cache"), Strings{}) << c.what;
        if (c.other_disk) fs::remove_all(elsewhere);
    }
}

// A journal is read as hostile input: a path outside the instances, or
// one that climbs out of them, is never touched, and the file that waits
// for it keeps its folder.
TEST(RemoveAbandonedStaging, AJournalNeverReachesOutsideTheInstances) {
    const std::string records[] = {
        "../victim.jar", "i/../../victim.jar", "/victim.jar", "i", "i//minecraft/../../../victim.jar",
        "bad id!/victim.jar",
    };
    for (const std::string& to : records) {
        test::TempDir root;
        ASSERT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = "1.20.1"}));
        test::write_text(root / "victim.jar", "victim");
        const fs::path dir = root / "cache" / "mod-install-aaaaaa";
        test::write_text(dir / "replaced" / "1", "planted");
        test::write_text(dir / kStagingOwnerFile, "1 1 00000000-0000-0000-0000-000000000000");
        test::write_text(dir / kStagingJournalFile, std::string("aside\t1\t") + to + '\0' + "into\t\t" + to + '\0');
        remove_abandoned_staging(root.path());
        EXPECT_EQ(test::read_text(root / "victim.jar"), "victim") << to;
        EXPECT_EQ(test::read_text(dir / "replaced" / "1"), "planted") << to;
    }
}

}  // namespace
}  // namespace quillomere
