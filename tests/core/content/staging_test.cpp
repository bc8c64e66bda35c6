#include "content/staging.hpp"

#include <sys/stat.h>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "base/process.hpp"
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
            else staging.roll_back();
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

}  // namespace
}  // namespace quillomere
