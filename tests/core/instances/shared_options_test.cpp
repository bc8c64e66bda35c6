/*
 * Tests sharing game option files between instances through a shared folder under the data root.
 * It covers which options kind a game version uses, merging an incoming options text into a base
 * one, and loading from or saving to the shared store. Options lines are keyed by the text before
 * the first colon, and a few keys always stay with the instance. Legacy and modern versions use
 * separate shared options files, while optionsof.txt and servers.dat are shared by both. Load and
 * save report the file names they wrote, leave aside files over 1 MiB, and lock a file beside the
 * shared folder.
 */
#include "instances/shared_options.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/fsutil.hpp"
#include "instances/instance.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

TEST(OptionsKind, LegacyUpToOneTwelve) {
    struct Case {
        std::string version, kind;
    };
    // Legacy cases: 1.N and 1.N.patch with N up to 12, even when written 1.+12. Everything else is
    // modern: pre-releases, other version schemes, a bare 1 or empty parts, a leading zero, a
    // negative or huge minor number, and 1.13 onward.
    const Case cases[] = {
        {"1.12.2", "legacy"}, {"1.8.9", "legacy"},   {"1.7.10", "legacy"}, {"1.0", "legacy"},
        {"1.+12", "legacy"},  {"1.13", "modern"},    {"1.20.4", "modern"}, {"1.12-pre1", "modern"},
        {"b1.7.3", "modern"}, {"24w14a", "modern"},  {"1.", "modern"},     {"1..2", "modern"},
        {"1", "modern"},      {"1.99999999999", "modern"}, {"01.12", "modern"}, {"1.-1", "modern"},
    };
    for (const Case& c : cases) EXPECT_EQ(options_kind(c.version), c.kind) << c.version;
}

TEST(MergeOptions, Table) {
    struct Case {
        const char* what;
        std::string base, incoming, out;
    };
    // Base lines keep their order and take the last incoming value for their key. Incoming lines
    // without a colon, and the four instance-only keys, are never taken. Incoming keys that base
    // lacks are appended in incoming order, repeats included. CRLF becomes LF but a lone CR stays,
    // and the result ends with a newline even when both inputs are empty.
    const Case cases[] = {
        {"both empty", "", "", "\n"},
        {"new file takes the keyed incoming lines", "", "fov:1\nversion:3465\nno key\nlastServer:x\nsound:0.5",
         "fov:1\nsound:0.5\n"},
        {"incoming value replaces, order of base kept", "a:1\nb:2\nc:3\n", "c:30\na:10\n", "a:10\nb:2\nc:30\n"},
        {"instance-only keys stay", "version:3465\nlastServer:mine\nresourcePacks:[]\nincompatibleResourcePacks:[]\n",
         "version:1\nlastServer:theirs\nresourcePacks:[\"x\"]\nincompatibleResourcePacks:[\"y\"]\n",
         "version:3465\nlastServer:mine\nresourcePacks:[]\nincompatibleResourcePacks:[]\n"},
        {"base-only keys and keyless lines stay", "# note\nkeep:1\nb:2", "b:3", "# note\nkeep:1\nb:3\n"},
        {"later incoming line of a key wins", "a:1\n", "a:2\na:3\n", "a:3\n"},
        {"new keys appended in incoming order, repeats kept", "a:1\n", "z:1\ny:2\nz:3\n", "a:1\nz:1\ny:2\nz:3\n"},
        {"CRLF becomes LF", "a:1\r\nb:2\r\n", "a:1\r\n", "a:1\nb:2\n"},
        {"a lone CR at the end stays", "a:1\r", "", "a:1\r\n"},
        {"keys compared exactly, no trimming", "Fov:1\n fov:2\n", "fov:3\n", "Fov:1\n fov:2\nfov:3\n"},
        {"key is the text before the first colon", "key:a:b\n", "key:c\n", "key:c\n"},
        {"empty key counts", ":1\n", ":2\n", ":2\n"},
        {"empty base line kept", "\n\na:1\n", "", "\n\na:1\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_options(c.base, c.incoming), c.out) << c.what;
}

class SharedOptions : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root;
    Instance modern, legacy;
    // Two instances on either side of the legacy cut, each with a game folder and a stored
    // instance record.
    void SetUp() override {
        root = dir.path();
        modern.id = "modern";
        modern.mc_version = "1.20.1";
        legacy.id = "legacy";
        legacy.mc_version = "1.12.2";
        fs::create_directories(game(modern));
        fs::create_directories(game(legacy));
        test::write_instance_record(root, "modern");
        test::write_instance_record(root, "legacy");
    }
    fs::path game(const Instance& i) { return instance_game_dir(root, i.id); }
    fs::path shared(std::string_view name) { return root / "shared" / name; }
    using Names = std::vector<std::string>;
};

TEST_F(SharedOptions, LoadCreatesMissingFilesWithoutBackup) {
    // The shared file holds instance-only keys and a keyless line, yet only fov reaches the new
    // instance file. Because that file did not exist before, no backup is made.
    write_text(shared("options-modern.txt"), "fov:1\nversion:1\nlastServer:x\ngarbage\n");
    auto got = load_shared_options(root, modern);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (Names{"options.txt"}));
    EXPECT_EQ(read_text(game(modern) / "options.txt"), "fov:1\n");
    EXPECT_FALSE(fs::exists(game(modern) / "options.quillomere-backup"));
    // Nothing changed: nothing written.
    auto again = load_shared_options(root, modern);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Names{});
}

TEST_F(SharedOptions, LoadKeepsInstanceKeysAndBacksUpOnce) {
    // A CRLF instance file with a key, only, that the shared file lacks. After the merge the
    // instance keys and only:me stay, new:2 is appended, and the original bytes go to the backup.
    write_text(game(modern) / "options.txt", "version:3465\r\nlastServer:mine\r\nfov:1\r\nonly:me");
    write_text(shared("options-modern.txt"), "fov:1\nversion:1\nlastServer:theirs\nnew:2\n");
    auto got = load_shared_options(root, modern);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Names{"options.txt"}));
    EXPECT_EQ(read_text(game(modern) / "options.txt"), "version:3465\nlastServer:mine\nfov:1\nonly:me\nnew:2\n");
    EXPECT_EQ(read_text(game(modern) / "options.quillomere-backup"),
              "version:3465\r\nlastServer:mine\r\nfov:1\r\nonly:me");

    // The second load changes fov but leaves the backup holding the very first original, so the
    // backup is written once and not refreshed.
    write_text(shared("options-modern.txt"), "fov:2\n");
    ASSERT_TRUE(load_shared_options(root, modern));
    EXPECT_EQ(read_text(game(modern) / "options.txt"), "version:3465\nlastServer:mine\nfov:2\nonly:me\nnew:2\n");
    EXPECT_EQ(read_text(game(modern) / "options.quillomere-backup"),
              "version:3465\r\nlastServer:mine\r\nfov:1\r\nonly:me");
}

TEST_F(SharedOptions, CRLFFileIsRewrittenEvenWithoutValueChanges) {
    write_text(game(modern) / "options.txt", "fov:1\r\n");
    // The LF-only merge result differs from the file's bytes even though no value changed. It
    // counts as a change, so the file is rewritten and backed up.
    write_text(shared("options-modern.txt"), "fov:1\n");
    auto got = load_shared_options(root, modern);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Names{"options.txt"}));
    EXPECT_EQ(read_text(game(modern) / "options.txt"), "fov:1\n");
    EXPECT_TRUE(fs::exists(game(modern) / "options.quillomere-backup"));
}

TEST_F(SharedOptions, SaveNeverCarriesInstanceKeysAndVersionsStayApart) {
    write_text(game(modern) / "options.txt", "version:3465\nlastServer:x\nfov:1\n");
    write_text(game(modern) / "optionsof.txt", "ofFogType:1\n");
    write_text(game(modern) / "servers.dat", std::string("\x0a\x00\x00\x00", 4));
    // Save strips the instance keys from the modern options, copies optionsof.txt and servers.dat
    // byte for byte, and leaves neither a backup nor temporary files in the store.
    auto got = save_shared_options(root, modern);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (Names{"options-modern.txt", "optionsof.txt", "servers.dat"}));
    EXPECT_EQ(read_text(shared("options-modern.txt")), "fov:1\n");
    EXPECT_EQ(read_text(shared("servers.dat")), std::string("\x0a\x00\x00\x00", 4));
    EXPECT_FALSE(fs::exists(shared("options-modern.quillomere-backup")));
    EXPECT_TRUE(temp_files_of(shared("options-modern.tmp")).empty());

    // The 1.12.2 instance sees the shared optionsof.txt and servers.dat, not the modern options.
    auto legacy_got = load_shared_options(root, legacy);
    ASSERT_TRUE(legacy_got);
    EXPECT_EQ(*legacy_got, (Names{"optionsof.txt", "servers.dat"}));
    // No legacy shared options exist yet, so no options.txt is created for the legacy instance.
    // Its shared file is options-legacy.txt.
    EXPECT_FALSE(fs::exists(game(legacy) / "options.txt"));
    EXPECT_EQ(shared_option_files(root, legacy)[0].shared_file, shared("options-legacy.txt"));

    // Identical server list: not rewritten.
    auto again = save_shared_options(root, modern);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, Names{});
}

TEST_F(SharedOptions, FilesOverTheLimitAreIgnoredOrReplaced) {
    // That is 2 + 1048576 = 1048578 bytes.
    const std::string big = "a:" + std::string(1024 * 1024, 'x');  // over 1 MiB
    write_text(shared("options-modern.txt"), big);
    auto got = load_shared_options(root, modern);
    ASSERT_TRUE(got);
    // An oversized shared file is ignored and nothing is written.
    EXPECT_EQ(*got, Names{});

    write_text(shared("options-modern.txt"), "fov:1\n");
    // An oversized instance file is replaced outright with the shared content, and no backup of it
    // is kept.
    write_text(game(modern) / "options.txt", big);
    got = load_shared_options(root, modern);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (Names{"options.txt"}));
    EXPECT_EQ(read_text(game(modern) / "options.txt"), "fov:1\n");
    EXPECT_FALSE(fs::exists(game(modern) / "options.quillomere-backup"));

    // Exactly 1 MiB still takes part.
    write_text(shared("servers.dat"), std::string(1024 * 1024, 's'));
    got = load_shared_options(root, modern);
    ASSERT_TRUE(got);
    // Only servers.dat is written, because options.txt already matches fov:1.
    EXPECT_EQ(*got, (Names{"servers.dat"}));
}

TEST_F(SharedOptions, AFailedWriteStopsTheRun) {
    write_text(shared("options-modern.txt"), "fov:1\n");
    write_text(shared("servers.dat"), "x");
    fs::create_directories(game(modern) / "options.txt");  // a folder in the target's place
    auto got = load_shared_options(root, modern);
    ASSERT_FALSE(got);
    // The error text carries the OS error. servers.dat, which would follow options.txt, is never
    // written, so the first failed write ends the run.
    EXPECT_NE(got.error().text().find("os error"), std::string::npos) << got.error().text();
    EXPECT_FALSE(fs::exists(game(modern) / "servers.dat"));
}

// Two games end at once in two real launcher processes on one data root,
// each saving its one new option into the store: none is lost.
TEST(SharedOptionsLock, TwoProcessesLoseNoOption) {
    TempDir root;
    const int rounds = 40;
    for (const char* name : {"Race a", "Race b"})
        ASSERT_TRUE(new_instance(root.path(), name, "1.20.1", Loader::vanilla, {}, {}, 1));
    // The check below looks for each key_<tag>_<i>:1 line in the shared options, 2 times 40 = 80
    // lines in all.
    auto raced = test::race_two_processes("shared", root.path(), rounds);
    ASSERT_TRUE(raced) << raced.error().text();
    const std::string shared = read_text(root / "shared/options-modern.txt");
    int lost = 0;
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < rounds; ++i)
            lost += shared.find("key_" + std::string(tag) + "_" + std::to_string(i) + ":1\n") == std::string::npos;
    EXPECT_EQ(lost, 0) << "options lost of " << 2 * rounds;
    EXPECT_FALSE(fs::exists(root / "shared/shared.lock"));  // the lock file stands beside the folder
    EXPECT_TRUE(fs::exists(root / "shared.lock"));
}

TEST(SharedOptionsLock, HeldByAnotherProcessBothDirectionsFailWithoutWriting) {
    TempDir root;
    test::ShortLockWait short_wait;
    auto made = new_instance(root.path(), "Held", "1.20.1", Loader::vanilla, {}, {}, 1);
    ASSERT_TRUE(made);
    write_text(root / "instances/held/minecraft/options.txt", "fov:1\n");
    write_text(root / "shared/options-modern.txt", "fov:2\n");
    // Holds root/shared.lock. While it is held, save and load both fail with the same message and
    // neither file changes.
    auto holder = test::LockHolder::hold(root / "shared.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    const std::string locked = "the shared options store is locked by another process";
    EXPECT_EQ(test::error_text(save_shared_options(root.path(), *made)), locked);
    EXPECT_EQ(test::error_text(load_shared_options(root.path(), *made)), locked);
    EXPECT_EQ(read_text(root / "shared/options-modern.txt"), "fov:2\n");
    EXPECT_EQ(read_text(root / "instances/held/minecraft/options.txt"), "fov:1\n");
    // Once the lock is released, save goes through and the instance's fov:1 replaces the shared
    // fov:2.
    ASSERT_TRUE(holder->release());
    EXPECT_TRUE(save_shared_options(root.path(), *made));
    EXPECT_EQ(read_text(root / "shared/options-modern.txt"), "fov:1\n");
}

TEST(SharedOptionsRealData, MergesTheRealOptionFiles) {
    QM_REQUIRE_REALDATA();
    auto legacy = read_text(test::realdata_dir() / "nbt" / "options.txt");
    auto modern = read_text(test::realdata_dir() / "nbt" / "some-hunters-1.18" / "options.txt");
    // The modern file is the base and the legacy file the incoming one.
    auto merged = merge_options(modern, legacy);
    // The instance keeps its own version, last server and packs.
    EXPECT_NE(merged.find("version:2975\n"), std::string::npos);
    // The incoming last server and pack name must not appear in the merged text.
    EXPECT_EQ(merged.find("lastServer:play.mcndsj.com"), std::string::npos);
    EXPECT_EQ(merged.find("Xray Ultimate"), std::string::npos);
    EXPECT_EQ(merge_options(merged, legacy), merged);  // a second merge changes nothing
}

}  // namespace
}  // namespace quillomere
