#include "content/staging.hpp"

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "base/process.hpp"
#include "content/metadata.hpp"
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

// The entries a test commit records in "mods.json" of the instance "i".
Status record_entries(const fs::path& root, const Strings& names) {
    return update_mod_entries(root, "i", [&](ModEntries& entries) {
        for (const std::string& n : names) entries.insert_or_assign(n, Entry{"p-" + n, "New " + n, std::nullopt, true});
        return true;
    });
}

// A child process that runs a commit of "new a" as "a.jar" and "new b" as
// "b.jar" into `folder` of the instance "i" (recording both) and kills
// itself at the `nth` time the commit reaches `step`.
void commit_killed_at(const fs::path& root, const fs::path& folder, CommitStep step, int nth) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int seen = 0;
        set_commit_step_hook([&](CommitStep s) {
            if (s == step && ++seen == nth) ::raise(SIGKILL);
        });
        Staging staging(root, StagingPurpose::mod_install);
        test::write_text(staging.add("a.jar", "https://x/a.jar").value(), "new a");
        test::write_text(staging.add("b.jar", "https://x/b.jar").value(), "new b");
        (void)staging.commit("i", folder, [&] { return record_entries(root, {"a.jar", "b.jar"}); });
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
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
    testing::internal::CaptureStderr();
    remove_abandoned_staging(root.path());
    const std::string log = testing::internal::GetCapturedStderr();
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(cache / c.folder), c.kept) << c.folder;
        // Each removal is said in the log, and only a removal.
        const std::string line = "start-up: removed the abandoned download folder " + (cache / c.folder).string() + "\n";
        EXPECT_EQ(log.find(line) != std::string::npos, !c.kept) << c.folder << "\n" << log;
    }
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
// itself there), then started again: unless the commit had written its
// record, every file of the player's that it put aside is back at its name
// and every file it placed is gone; once recorded, its files stay. The
// half-made copy beside a target on another file system goes (a file only
// named like one stays), and so does the staging folder.
TEST(RemoveAbandonedStaging, PutsBackWhatAKilledCommitPutAside) {
    struct Case {
        const char* what;
        CommitStep step;
        int nth;          // the kill comes at the step's nth time
        bool other_disk;  // the mods folder is linked to /dev/shm
        bool recorded;    // "a.jar" then holds the new file, "b.jar" is there
    };
    const Case cases[] = {
        {"between the two renames", CommitStep::aside_made, 1, false, false},
        {"after the first file", CommitStep::placed, 1, false, false},
        {"after the last file", CommitStep::placed, 2, false, false},
        {"after the record", CommitStep::recorded, 1, false, true},
        {"after its mark", CommitStep::kept, 1, false, true},
        {"copying aside", CommitStep::copy_begun, 1, true, false},
        {"copying in", CommitStep::copy_begun, 2, true, false},
        {"after the last copy", CommitStep::placed, 2, true, false},
        {"after the record on another disk", CommitStep::recorded, 1, true, true},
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
        commit_killed_at(root.path(), mods, c.step, c.nth);

        remove_abandoned_staging(root.path());
        Strings files = test::listing_order(mods);
        std::sort(files.begin(), files.end());
        const Strings expected = c.recorded ? Strings{"a.jar", "b.jar", "z.part.0123456789abcdef"}
                                            : Strings{"a.jar", "z.part.0123456789abcdef"};
        EXPECT_EQ(files, expected) << c.what;
        EXPECT_EQ(test::read_text(mods / "a.jar"), c.recorded ? "new a" : "old a") << c.what;
        EXPECT_EQ(load_mod_entries(root.path(), "i").size(), c.recorded ? 2u : 0u) << c.what;
        EXPECT_EQ(test::listing_order(root / "cache"), Strings{}) << c.what;
        if (c.other_disk) fs::remove_all(elsewhere);
    }
}

// The sweep after a commit killed after both files are placed (before or
// after its record), in each kind of content folder: a file the commit placed goes only while it is still the very
// file placed, a file put aside goes back only over that file, and a
// recorded commit keeps its files even when the player changed one since.
// What could not be put back keeps the staging folder.
TEST(RemoveAbandonedStaging, TouchesOnlyTheFilesTheKilledCommitPlaced) {
    struct Case {
        const char* what;
        fs::path folder;  // below the instance's "minecraft"
        CommitStep step;  // the kill comes at the step's nth time
        int nth;
        std::function<void(const fs::path&)> meanwhile;
        std::string a;                 // what "a.jar" then holds
        std::optional<std::string> b;  // what "b.jar" holds, if it is there
        bool folder_kept;
    };
    auto nothing = [](const fs::path&) {};
    auto player_b = [](const fs::path& f) { test::write_text(f / "b.jar", "player's b"); };
    auto player_a = [](const fs::path& f) {
        fs::remove(f / "a.jar");
        test::write_text(f / "a.jar", "player's a");
    };
    const Case cases[] = {
        {"a resource pack", "resourcepacks", CommitStep::placed, 2, nothing, "old a", std::nullopt, false},
        {"a data pack", "saves/My World/datapacks", CommitStep::placed, 2, nothing, "old a", std::nullopt, false},
        {"a recorded data pack", "saves/My World/datapacks", CommitStep::recorded, 1, nothing, "new a", "new b", false},
        {"another b.jar since", "mods", CommitStep::placed, 2, player_b, "old a", "player's b", false},
        {"another a.jar since", "mods", CommitStep::placed, 2, player_a, "player's a", std::nullopt, true},
        {"another a.jar since a record", "mods", CommitStep::recorded, 1, player_a, "player's a", "new b", false},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        ASSERT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = "1.20.1"}));
        const fs::path folder = root / "instances" / "i" / "minecraft" / c.folder;
        test::write_text(folder / "a.jar", "old a");
        commit_killed_at(root.path(), folder, c.step, c.nth);
        c.meanwhile(folder);

        remove_abandoned_staging(root.path());
        EXPECT_EQ(test::read_text(folder / "a.jar"), c.a) << c.what;
        EXPECT_EQ(fs::exists(folder / "b.jar") ? std::optional(test::read_text(folder / "b.jar")) : std::nullopt, c.b)
            << c.what;
        const Strings staging = test::listing_order(root / "cache");
        ASSERT_EQ(staging.size(), c.folder_kept ? 1u : 0u) << c.what;
        if (c.folder_kept) {
            EXPECT_EQ(test::read_text(root / "cache" / staging[0] / "replaced" / "1"), "old a") << c.what;
        }
    }
}

// A journal is read as hostile input: a path outside the instances, or
// one that climbs out of them, is never touched, nor is a file whose record
// has a field of another form; the file that waits for such a record (or
// behind a journal that cannot be read) keeps its folder.
TEST(RemoveAbandonedStaging, AJournalNeverReachesOutsideTheInstances) {
    const std::string victim_sha1 = sha1_hex("victim");
    struct Case {
        std::string to;     // the path of both records
        std::string entry;  // the entry before of both
        std::string sha1;   // of the "into" record
    };
    const Case cases[] = {
        {"../victim.jar", "{}", victim_sha1},
        {"i/../../victim.jar", "{}", victim_sha1},
        {"/victim.jar", "{}", victim_sha1},
        {"i", "{}", victim_sha1},
        {"i//minecraft/../../../victim.jar", "{}", victim_sha1},
        {"bad id!/victim.jar", "{}", victim_sha1},
        {"i/minecraft/mods/victim.jar", R"({"other.jar":{"project_id":"p","title":"t"}})", victim_sha1},
        {"i/minecraft/mods/victim.jar", "not json", victim_sha1},
        {"i/minecraft/mods/victim.jar", "{}", victim_sha1.substr(1)},
        {"i/minecraft/mods/victim.jar", "{}", "G" + victim_sha1.substr(1)},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        ASSERT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = "1.20.1"}));
        test::write_text(root / "victim.jar", "victim");
        test::write_text(mods_dir(root.path(), "i") / "victim.jar", "victim");
        const fs::path dir = root / "cache" / "mod-install-aaaaaa";
        test::write_text(dir / "replaced" / "1", "planted");
        test::write_text(dir / kStagingOwnerFile, "1 1 00000000-0000-0000-0000-000000000000");
        test::write_text(dir / kStagingJournalFile, "aside\t1\t" + c.entry + "\t\t" + c.to + '\0' + "into\t\t" +
                                                        c.entry + '\t' + c.sha1 + '\t' + c.to + '\0');
        remove_abandoned_staging(root.path());
        const std::string what = c.to + " " + c.entry + " " + c.sha1;
        EXPECT_EQ(test::read_text(root / "victim.jar"), "victim") << what;
        EXPECT_EQ(test::read_text(mods_dir(root.path(), "i") / "victim.jar"), "victim") << what;
        EXPECT_EQ(test::read_text(dir / "replaced" / "1"), "planted") << what;
    }
    // A journal that cannot be read keeps a folder with a file aside.
    test::TempDir root;
    const fs::path dir = root / "cache" / "mod-install-aaaaaa";
    test::write_text(dir / "replaced" / "1", "planted");
    test::write_text(dir / kStagingOwnerFile, "1 1 00000000-0000-0000-0000-000000000000");
    fs::create_directory(dir / kStagingJournalFile);
    remove_abandoned_staging(root.path());
    EXPECT_EQ(test::read_text(dir / "replaced" / "1"), "planted");
}

}  // namespace
}  // namespace quillomere
