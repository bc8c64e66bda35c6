/*
 * Tests the per-instance metadata records mods.json, groups.json and missing.json. It checks that
 * mod entries parse and write back in a fixed form, that a failed save keeps the old file and
 * leaves no temporary file, and that the base name drops one ".disabled" suffix. It also checks
 * the lock file mods.json.lock, which every change to any of the three records takes. Races
 * between two real processes show that no change is lost. A lock held elsewhere makes every change
 * fail with the files unchanged, and anything but a regular file at the lock's name is reported.
 */
#include "content/metadata.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/fsutil.hpp"
#include "content/groups.hpp"
#include "content/missing.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

TEST(ModEntries, ReadingTable) {
    struct Case {
        const char* text;
        const char* compact;  // the map written again; nullptr when the text fails
    };
    // Writing back drops unknown fields, fills a missing icon with null and a missing manual with
    // false, and orders keys. Parsing fails on a top-level array, a missing title, a field
    // repeated inside an entry, a wrong type, a null manual or trailing text.
    const Case cases[] = {
        {R"({"b.jar":{"project_id":"P","title":"B"},"a.zip":{"project_id":"cf:7","title":"A","icon":"https://i/x.png","manual":true,"extra":1}})",
         R"({"a.zip":{"project_id":"cf:7","title":"A","icon":"https://i/x.png","manual":true},"b.jar":{"project_id":"P","title":"B","icon":null,"manual":false}})"},
        // A repeated file name keeps the later entry.
        {R"({"a.jar":{"project_id":"1","title":"one"},"a.jar":{"project_id":"2","title":"two"}})",
         R"({"a.jar":{"project_id":"2","title":"two","icon":null,"manual":false}})"},
        {" {} \n", "{}"},
        {"[]", nullptr},
        {R"({"a.jar":{"project_id":"1"}})", nullptr},
        {R"({"a.jar":{"project_id":"1","title":"t","title":"u"}})", nullptr},
        {R"({"a.jar":{"project_id":1,"title":"t"}})", nullptr},
        {R"({"a.jar":{"project_id":"1","title":"t","manual":null}})", nullptr},
        {R"({"a.jar":{"project_id":"1","title":"t"}} x)", nullptr},
    };
    for (const Case& c : cases) {
        auto got = parse_mod_entries(c.text);
        if (!c.compact) {
            EXPECT_FALSE(got) << c.text;
            continue;
        }
        ASSERT_TRUE(got) << c.text << ": " << got.error().text();
        EXPECT_EQ(serialize_mod_entries(*got), c.compact);
    }
}

TEST(ModEntries, KeysInByteOrderAndDamagedFilesReadEmpty) {
    test::TempDir root;
    fs::create_directories(root / "instances/i");
    ModEntries entries{{"é.jar", {"E", "e", std::nullopt, false}},
                       {"Z.jar", {"Z", "z", std::nullopt, false}},
                       {"a.jar", {"A", "a", "https://i", true}}};
    ASSERT_TRUE(save_mod_entries(root.path(), "i", entries));
    const std::string text = test::read_text(root / "instances/i/mods.json");
    // Keys follow byte order: "Z" (0x5A) before "a" (0x61) before "é", whose first UTF-8 byte is
    // above 0x7F.
    EXPECT_LT(text.find("Z.jar"), text.find("a.jar"));
    EXPECT_LT(text.find("a.jar"), text.find("é.jar"));
    EXPECT_EQ(load_mod_entries(root.path(), "i"), entries);

    ASSERT_TRUE(save_mod_entries(root.path(), "i", {}));
    EXPECT_EQ(test::read_text(root / "instances/i/mods.json"), "{}");

    test::write_text(root / "instances/i/mods.json", "{\"a.jar\":");
    // Truncated JSON and an instance with no record both load as empty, not as an error.
    EXPECT_TRUE(load_mod_entries(root.path(), "i").empty());
    EXPECT_TRUE(load_mod_entries(root.path(), "missing").empty());
    EXPECT_TRUE(temp_files_of(json_tmp_path(root / "instances/i/mods.json")).empty());
}

// A "mods.json" write that fails (a disk that fills up, here a file-size
// limit, or a folder at the name) keeps the old file and leaves no
// temporary file behind.
TEST(ModEntries, AFailedSaveLeavesNoTemporaryFile) {
    struct Case {
        const char* name;
        bool size_limit;  // else a folder at "mods.json"
        std::string error;
    };
    const Case cases[] = {{"size limit", true, "File too large (os error 27)"},
                          {"folder at the name", false, "Is a directory (os error 21)"}};
    // The title makes the written text longer than the 8-byte limit used below.
    const ModEntries entries{{"a.jar", {"A", "a long enough title", std::nullopt, false}}};
    for (const Case& c : cases) {
        test::TempDir root;
        const fs::path file = mods_json_path(root.path(), "i");
        if (c.size_limit) test::write_text(file, "{}");
        else fs::create_directories(file);
        Status saved;
        if (c.size_limit) {
            rlimit old{};
            ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
            rlimit small = old;
            small.rlim_cur = 8;
            // With SIGXFSZ ignored, the oversized write fails with EFBIG instead of killing the
            // test process. The limit and the handler are restored straight after the save.
            auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
            saved = save_mod_entries(root.path(), "i", entries);
            ::setrlimit(RLIMIT_FSIZE, &old);
            ::signal(SIGXFSZ, old_handler);
        } else {
            saved = save_mod_entries(root.path(), "i", entries);
        }
        EXPECT_EQ(test::error_text(saved), c.error) << c.name;
        // Only mods.json remains in the folder, so the temporary file was removed on both
        // failures.
        EXPECT_EQ(test::listing_order(file.parent_path()), std::vector<std::string>{"mods.json"}) << c.name;
        if (c.size_limit) {
            EXPECT_EQ(test::read_text(file), "{}");
        }
    }
}

TEST(BaseName, DropsOneDisabledSuffix) {
    // Only one lower-case ".disabled" is dropped. The check is case-sensitive.
    EXPECT_EQ(content_base_name("a.jar.disabled"), "a.jar");
    EXPECT_EQ(content_base_name("a.jar.disabled.disabled"), "a.jar.disabled");
    EXPECT_EQ(content_base_name("a.jar.DISABLED"), "a.jar.DISABLED");
    EXPECT_EQ(content_base_name("a.jar"), "a.jar");
}

// Two real processes change one of an instance's metadata files at once on
// one data root: every entry each added (or dismissed) is there (or gone).
TEST(MetadataLock, TwoProcessesLoseNoChangeOfAnyOfTheThreeFiles) {
    const int rounds = 40;
    auto name = [](const char* tag, int i) { return std::string(tag) + "-" + std::to_string(i) + ".jar"; };
    struct Case {
        const char* store;
        std::function<void(const fs::path& root)> seed;
        // How many of the 2 * rounds changes are missing afterwards.
        std::function<int(const fs::path& root)> lost;
    };
    // For mods and groups, each process adds one entry per round. For missing, 80 entries are
    // seeded and the processes dismiss them, so every entry still left counts as lost.
    const Case cases[] = {
        {"mods", [](const fs::path&) {},
         [&](const fs::path& root) {
             const ModEntries entries = load_mod_entries(root, "race");
             int lost = 0;
             for (const char* tag : {"a", "b"})
                 for (int i = 0; i < rounds; ++i) lost += !entries.contains(name(tag, i));
             return lost;
         }},
        {"groups", [](const fs::path&) {},
         [&](const fs::path& root) {
             const GroupMap groups = load_groups(root, "race");
             int lost = 0;
             for (const char* tag : {"a", "b"})
                 for (int i = 0; i < rounds; ++i) lost += !groups.contains(name(tag, i));
             return lost;
         }},
        {"missing",
         [&](const fs::path& root) {
             std::vector<ManualFile> files;
             for (const char* tag : {"a", "b"})
                 for (int i = 0; i < rounds; ++i) files.push_back({name(tag, i), static_cast<std::uint32_t>(i + 1), "mods"});
             save_missing_files(root, "race", files);
         },
         [](const fs::path& root) { return static_cast<int>(load_missing_files(root, "race").size()); }},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        fs::create_directories(root / "instances/race/minecraft/mods");
        test::write_instance_record(root.path(), "race");
        c.seed(root.path());
        auto raced = test::race_two_processes(c.store, root.path(), rounds);
        ASSERT_TRUE(raced) << c.store << ": " << raced.error().text();
        EXPECT_EQ(c.lost(root.path()), 0) << c.store << ": changes lost of " << 2 * rounds;
    }
}

TEST(MetadataLock, HeldByAnotherProcessEveryChangeFailsAndNoFileChanges) {
    test::TempDir root;
    test::ShortLockWait short_wait;
    const fs::path folder = root / "instances/i";
    test::write_text(folder / "minecraft/mods/a.jar", "jar");
    test::write_instance_record(root.path(), "i");
    // Seeds all three records before the lock is taken, so their text can be compared afterwards.
    ASSERT_TRUE(update_mod_entries(root.path(), "i", [](ModEntries& e) {
        e["a.jar"] = Entry{"P", "A", {}, false};
        return true;
    }));
    ASSERT_TRUE(set_content_group(root.path(), "i", {"a.jar"}, "G"));
    save_missing_files(root.path(), "i", {{"b.jar", 2, "mods"}});
    const std::string mods = test::read_text(folder / "mods.json");
    const std::string groups = test::read_text(folder / "groups.json");
    const std::string missing = test::read_text(folder / "missing.json");

    // While mods.json.lock is held, changes to each of the three records fail with the same text.
    auto holder = test::LockHolder::hold(folder / "mods.json.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    const std::string locked = "mods.json is locked by another process";
    EXPECT_EQ(test::error_text(update_mod_entries(root.path(), "i", [](ModEntries&) { return true; })), locked);
    EXPECT_EQ(test::error_text(set_content_group(root.path(), "i", {"a.jar"}, std::nullopt)), locked);
    EXPECT_EQ(test::error_text(dismiss_missing(root.path(), "i", "b.jar")), locked);
    // b.jar now exists, so it no longer counts as missing when read. The record still cannot be
    // rewritten while the lock is held.
    test::write_text(folder / "minecraft/mods/b.jar", "arrived");
    EXPECT_TRUE(load_missing_files(root.path(), "i").empty());  // still read, only not written back
    EXPECT_EQ(test::read_text(folder / "mods.json"), mods);
    EXPECT_EQ(test::read_text(folder / "groups.json"), groups);
    EXPECT_EQ(test::read_text(folder / "missing.json"), missing);
    ASSERT_TRUE(holder->release());
    // Once the lock is released, the same read writes the change back, and an empty list removes
    // missing.json.
    EXPECT_TRUE(load_missing_files(root.path(), "i").empty());
    EXPECT_FALSE(fs::exists(folder / "missing.json"));

    EXPECT_EQ(test::error_text(lock_metadata(root.path(), "../i")), "bad instance id");
}

// Without an instance folder, dismissing a file and taking files out of
// their groups have nothing to do: they answer null and create nothing.
// Putting files into a group fails: there is no instance.
TEST(MetadataLock, WithoutAnInstanceFolderTheChangesWithNothingToDoSucceed) {
    test::TempDir root;
    EXPECT_EQ(test::error_text(dismiss_missing(root.path(), "ghost", "a.jar")), "(no error)");
    EXPECT_EQ(test::error_text(set_content_group(root.path(), "ghost", {"a.jar"}, std::nullopt)), "(no error)");
    // Only the change that would write fails. None of the three calls creates the instances
    // folder.
    EXPECT_EQ(test::error_text(set_content_group(root.path(), "ghost", {"a.jar"}, "G")), "instance not found: ghost");
    EXPECT_FALSE(fs::exists(root / "instances"));
}

// Something other than a file at the lock file's name fails every change
// with a text that names the record, and nothing is written.
TEST(MetadataLock, SomethingElseAtTheLockFilesNameIsNamedInTheError) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& lock)> plant;
        std::string cause;
    };
    // A symbolic link, even one pointing at mods.json, is refused instead of followed, and a FIFO
    // is refused as not a regular file.
    const Case cases[] = {
        {"folder", [](const fs::path& lock) { fs::create_directory(lock); }, "Is a directory (os error 21)"},
        {"link", [](const fs::path& lock) { fs::create_symlink("mods.json", lock); },
         "Too many levels of symbolic links (os error 40)"},
        {"fifo", [](const fs::path& lock) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); },
         "mods.json.lock: not a regular file"},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        const fs::path folder = root / "instances/i";
        fs::create_directories(folder / "minecraft");
        test::write_instance_record(root.path(), "i");
        c.plant(folder / "mods.json.lock");
        const std::string expected = "cannot lock mods.json: " + c.cause;
        EXPECT_EQ(test::error_text(dismiss_missing(root.path(), "i", "a.jar")), expected) << c.name;
        EXPECT_EQ(test::error_text(set_content_group(root.path(), "i", {"a.jar"}, std::nullopt)), expected) << c.name;
        EXPECT_EQ(test::error_text(set_content_group(root.path(), "i", {"a.jar"}, "G")), expected) << c.name;
        EXPECT_EQ(test::error_text(update_mod_entries(root.path(), "i", [](ModEntries&) { return true; })), expected)
            << c.name;
        // No record exists afterwards, so each change failed at the lock, before anything was
        // written.
        EXPECT_FALSE(fs::exists(folder / "groups.json")) << c.name;
        EXPECT_FALSE(fs::exists(folder / "mods.json")) << c.name;
    }
}

}  // namespace
}  // namespace quillomere
