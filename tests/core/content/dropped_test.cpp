/*
 * Tests how files dropped onto an instance are handled: listing the entry names in a ZIP archive,
 * telling from those names whether it is a shader, resource pack or data pack, and add_files,
 * which copies each given path into the instance's game folder or reports why it skipped it.
 * Archives are built in memory with ZipBuilder and written to temporary folders. Drop sets up a
 * Fabric instance whose world "New" is newer than "Old". The expected added and skipped lists
 * follow the order of the input paths, and the compact JSON form is checked at its start and its
 * end.
 */
#include "content/dropped.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "instances/instance.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using Names = std::vector<std::string>;

// Writes the bytes to a.zip in a fresh temporary folder and lists at most limit names. A failed
// listing is reported as a test failure with its error text and yields an empty list, so the
// caller's comparison still runs instead of dereferencing an error.
Names listed(const std::string& bytes, std::size_t limit = kMaxZipNamesListed) {
    test::TempDir dir;
    test::write_text(dir / "a.zip", bytes);
    auto names = list_zip_entry_names(dir / "a.zip", limit);
    EXPECT_TRUE(names) << names.error().text();
    return names ? *names : Names{};
}

TEST(DetectContentKind, ArchivesTable) {
    struct Case {
        Names entries;
        std::optional<std::string> kind;
    };
    // Per these cases, a "shaders/" entry makes a shader pack even next to pack.mcmeta, and
    // pack.mcmeta with "assets/" is a resource pack even when "data/" is present. Only "data/"
    // with pack.mcmeta gives a data pack. Names are matched case-sensitively, a pack nested under
    // one top folder is not recognised, and an empty archive has no kind.
    const Case cases[] = {
        {{"pack.mcmeta", "shaders/x.fsh"}, "shader"},
        {{"shaders/", "assets/a.png"}, "shader"},
        {{"pack.mcmeta"}, "resourcepack"},
        {{"pack.mcmeta", "assets/a.png", "data/x.json"}, "resourcepack"},
        {{"data/x.json", "pack.mcmeta"}, "datapack"},
        {{"Pack/pack.mcmeta", "Pack/assets/a.png"}, std::nullopt},  // all under one top folder
        {{"PACK.MCMETA", "assets/a.png"}, std::nullopt},
        {{"Shaders/x.fsh"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        test::ZipBuilder zip;
        // Names ending in "/" are added as directory entries, so the check below also shows that
        // directory names keep their trailing slash.
        for (const std::string& e : c.entries) e.ends_with("/") ? zip.add_dir(e) : zip.add(e, "x");
        const Names names = listed(zip.bytes());
        EXPECT_EQ(names, c.entries);
        // The first entry names the failing case; the empty check avoids indexing an empty vector.
        EXPECT_EQ(detect_content_kind(names), c.kind) << (c.entries.empty() ? "" : c.entries[0]);
    }
}

TEST(ZipEntryNames, CodePage437ForNamesThatAreNotUtf8AndTheEntryLimit) {
    // The first name's bytes are not valid UTF-8, so they are read as code page 437. The second
    // name is valid UTF-8 and comes back unchanged.
    EXPECT_EQ(listed(test::ZipBuilder().add("\x80\x94\xe1\xff.txt", "x").add("gr\xc3\xbc\xc3\x9f.txt", "x").bytes()),
              (Names{"Çöß\u00a0.txt", "grüß.txt"}));
    test::ZipBuilder many;
    for (int i = 0; i < 30; ++i) many.add("f" + std::to_string(i), "");
    // With 30 entries and a limit of 20, only the first 20 in archive order come back, indices 0
    // to 19, so the last is "f19".
    const Names first = listed(many.bytes(), 20);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.back(), "f19");
    // Data in front of the archive shifts every offset.
    EXPECT_EQ(listed("#!/bin/sh stub\n" + test::ZipBuilder().add("pack.mcmeta", "{}").bytes()), Names{"pack.mcmeta"});
}

TEST(ZipEntryNames, RefusesWhatIsNoArchiveAndNeverWaitsOnAPipe) {
    test::TempDir dir;
    test::write_text(dir / "text.zip", "just text, no end record here at all");
    test::write_text(dir / "cut.zip", test::ZipBuilder().add("a", "x").bytes().substr(0, 30));
    // A file with no end record and a file cut to 30 bytes are both refused as not ZIP. The FIFO
    // must be refused before it is read: with no writer, reading it would block. A missing path
    // simply fails.
    ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
    EXPECT_EQ(list_zip_entry_names(dir / "text.zip").error().text(), "not a ZIP archive");
    EXPECT_EQ(list_zip_entry_names(dir / "cut.zip").error().text(), "not a ZIP archive");
    EXPECT_EQ(list_zip_entry_names(dir / "fifo.zip").error().text(), "not a regular file");
    EXPECT_FALSE(list_zip_entry_names(dir / "none.zip"));
}

// An instance with two worlds, the newer one "New", and a folder of files to drop.
struct Drop {
    test::TempDir root;
    test::TempDir src;
    fs::path game;
    // The instance is created with the name "I", and every later call reaches it by the id "i".
    explicit Drop(Loader loader = Loader::fabric, bool worlds = true) {
        auto inst = new_instance(root.path(), "I", "1.20.1", loader, std::nullopt, std::nullopt);
        EXPECT_TRUE(inst);
        game = instance_game_dir(root.path(), "i");
        if (worlds) {
            test::write_text(game / "saves/Old/level.dat", "");
            test::write_text(game / "saves/New/level.dat", "");
            // Old's level.dat is set one hour back, making "New" the most recently changed world.
            // The data pack below is expected to land there.
            fs::last_write_time(game / "saves/Old/level.dat", fs::file_time_type::clock::now() - std::chrono::hours(1));
        }
    }
    // Returns the full path as a string, which is the form add_files takes.
    std::string put(const std::string& name, const std::string& bytes = "x") {
        test::write_text(src / name, bytes);
        return (src / name).string();
    }
    Result<AddFilesResult> add(const std::vector<std::string>& paths) { return add_files(root.path(), "i", paths); }
};

TEST(AddFiles, PlacesEachKindAndGivesEverySkipReason) {
    Drop d;
    const std::string rp = test::ZipBuilder().add("pack.mcmeta", "{}").add("assets/a.png", "p").bytes();
    const std::string dp = test::ZipBuilder().add("pack.mcmeta", "{}").add("data/f.json", "{}").bytes();
    const std::string sp = test::ZipBuilder().add("shaders/a.fsh", "s").bytes();
    // An existing disabled copy makes a dropped "Dup.jar" count as already there, and the disabled
    // file must keep its content.
    test::write_text(d.game / "mods/Dup.jar.disabled", "old");
    fs::create_directories(d.src / "folder.zip");
    ASSERT_EQ(::mkfifo((d.src / "pipe.zip").c_str(), 0600), 0);
    const std::string big = (d.src / "big.jar").string();
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        // 2^30 + 1 bytes is one byte over the limit, so big.jar is skipped as too large.
        ASSERT_EQ(::ftruncate(fd, (1ll << 30) + 1), 0);  // sparse: no disk used
        ::close(fd);
        const int edge = ::open((d.src / "edge.txt").c_str(), O_CREAT | O_WRONLY, 0644);
        // edge.txt then fails only on its extension, which shows that the size limit includes 1
        // GiB itself.
        ASSERT_EQ(::ftruncate(edge, 1ll << 30), 0);  // exactly 1 GiB passes the size check
        ::close(edge);
    }
    // The upper-case extension is still taken as a mod. The same path given a second time is
    // skipped as "already there" because the first copy now exists.
    const std::string mod = d.put("Mod.JAR", "mod bytes");
    // The relative "mod.jar", the root "/" (reported with an empty name) and a missing absolute
    // path all give "not a file". "broken.zip" starts like an archive but is not one.
    auto got = d.add({mod, d.put("r.zip", rp), d.put("d.zip", dp), d.put("s.zip", sp), big,
                      (d.src / "edge.txt").string(), d.put("notes.txt"), d.put("pack.mrpack"),
                      d.put("broken.zip", "PK garbage"), d.put("Pack.zip", test::ZipBuilder().add("P/pack.mcmeta", "").bytes()),
                      d.put("Dup.jar"), mod, (d.src / "folder.zip").string(), (d.src / "pipe.zip").string(),
                      "mod.jar", "/", "/nowhere/x.jar", d.put("a.b", "x")});
    ASSERT_TRUE(got) << got.error().text();
    // Only the data pack names a world, the newest one. The other kinds go to fixed folders.
    EXPECT_EQ(got->added, (std::vector<AddedFile>{{"Mod.JAR", "mod", std::nullopt},
                                                  {"r.zip", "resourcepack", std::nullopt},
                                                  {"d.zip", "datapack", "New"},
                                                  {"s.zip", "shader", std::nullopt}}));
    using Skip = std::pair<std::string, std::string>;
    EXPECT_EQ(got->skipped, (std::vector<Skip>{{"big.jar", "too large"},
                                               {"edge.txt", "unsupported file type"},
                                               {"notes.txt", "unsupported file type"},
                                               {"pack.mrpack", "unsupported file type"},
                                               {"broken.zip", "not a resource pack, shader or data pack"},
                                               {"Pack.zip", "not a resource pack, shader or data pack"},
                                               {"Dup.jar", "already there"},
                                               {"Mod.JAR", "already there"},
                                               {"folder.zip", "not a file"},
                                               {"pipe.zip", "not a file"},
                                               {"mod.jar", "not a file"},
                                               {"", "not a file"},
                                               {"x.jar", "not a file"},
                                               {"a.b", "unsupported file type"}}));
    EXPECT_EQ(test::read_text(d.game / "mods/Mod.JAR"), "mod bytes");
    EXPECT_EQ(test::read_text(d.game / "resourcepacks/r.zip"), rp);
    EXPECT_EQ(test::read_text(d.game / "saves/New/datapacks/d.zip"), dp);
    EXPECT_EQ(test::read_text(d.game / "shaderpacks/s.zip"), sp);
    EXPECT_EQ(test::read_text(d.game / "mods/Dup.jar.disabled"), "old");
    EXPECT_EQ(test::read_text(mod), "mod bytes");  // copied, not moved
    EXPECT_EQ(test::listing_order(d.game / "mods").size(), 2u);  // no ".part" left
    // Adding files does not create the mods.json metadata record.
    EXPECT_FALSE(fs::exists(d.root / "instances/i/mods.json"));
    // Added entries become objects with a null world, and skipped entries become two-element
    // arrays of name and reason.
    EXPECT_TRUE(add_files_compact(*got).starts_with(R"({"added":[{"name":"Mod.JAR","kind":"mod","world":null},)"));
    EXPECT_TRUE(add_files_compact(*got).ends_with(R"(["x.jar","not a file"],["a.b","unsupported file type"]]})"));
}

TEST(AddFiles, LimitsAndInstanceRules) {
    Drop vanilla(Loader::vanilla, false);
    const std::string dp = test::ZipBuilder().add("pack.mcmeta", "{}").add("data/f.json", "{}").bytes();
    // Without a loader the jar has nowhere to go, and without worlds the data pack has no target.
    auto got = vanilla.add({vanilla.put("m.jar"), vanilla.put("d.zip", dp)});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->skipped, (std::vector<std::pair<std::string, std::string>>{
                                {"m.jar", "Vanilla loads no mods"}, {"d.zip", "create a world first"}}));

    std::vector<std::string> paths;
    // 60 paths yield 50 results in total: only the first 50 are handled. The rest are neither
    // added nor reported, so the last reported skip is n49.txt.
    for (int i = 0; i < 60; ++i) paths.push_back(vanilla.put("n" + std::to_string(i) + ".txt"));
    auto many = vanilla.add(paths);
    ASSERT_TRUE(many);
    EXPECT_EQ(many->added.size() + many->skipped.size(), 50u);
    EXPECT_EQ(many->skipped.back().first, "n49.txt");

    auto empty = vanilla.add({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(add_files_compact(*empty), R"({"added":[],"skipped":[]})");
    // An unknown id fails with the operating system's not-found text.
    EXPECT_EQ(add_files(vanilla.root.path(), "nothing", {}).error().text(),
              "instance not found: No such file or directory (os error 2)");
}

TEST(AddFiles, NamesThatAreNotUtf8AreStoredWithReplacements) {
    Drop d;
    // The 0xff byte makes the name invalid UTF-8. The copied file and the reported name both carry
    // U+FFFD in its place.
    const std::string path = d.put("mod\xff.jar", "m");
    auto got = d.add({path});
    ASSERT_TRUE(got);
    ASSERT_EQ(got->added.size(), 1u);
    EXPECT_EQ(got->added[0].name, "mod\uFFFD.jar");
    EXPECT_EQ(test::read_text(d.game / "mods/mod\uFFFD.jar"), "m");
}

}  // namespace
}  // namespace quillomere
