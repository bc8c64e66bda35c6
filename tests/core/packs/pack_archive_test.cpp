/*
 * Tests the unpacking side of pack archives: extract_zip_folder copies one folder of a zip into a
 * target, extract_mr_overrides merges client and common overrides, read_zip_entry reads a single
 * entry, and detect_pack_kind tells the pack formats apart. Archives are built in a temp folder
 * with ZipBuilder, which can set a declared size, CRC or Unix mode per entry. Targets are compared
 * through tree(), which lists links by their target text instead of following them.
 */
#include "packs/pack_archive.hpp"

#include <functional>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere {
namespace {

using test::TempDir;
using test::ZipBuilder;
using test::ZipFixtureEntry;

// Every path below `dir` (links as links) with its content, "->target" for a
// link and "/" for a folder.
std::map<std::string, std::string> tree(const fs::path& dir) {
    std::map<std::string, std::string> out;
    // symlink_status also counts a dangling link as existing; a missing path gives an empty map,
    // which the tests use to show that nothing was created.
    if (!fs::exists(fs::symlink_status(dir))) return out;
    // The iterator does not descend through directory links by default, so a linked folder appears
    // once as "->target" and its contents are not listed.
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(dir).string();
        if (it->is_symlink()) out[rel] = "->" + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "/";
        else out[rel] = test::read_text(it->path());
    }
    return out;
}

ZipFixtureEntry entry(std::string name, std::string content) { return {std::move(name), std::move(content)}; }

// Entries are handled in archive order and the first error stops the run, so earlier files stay
// (dot-dot keeps ok.txt). Backslashes count as separators, the prefix must match in case and as a
// whole path part, "." parts are dropped, and bare folder entries create nothing. A symlink-mode
// entry becomes a regular file holding the link text, and links already in the target are not
// followed; the OS error is returned instead.
TEST(PackArchive, HostileEntriesNeverWriteOutsideTheTarget) {
    struct Case {
        const char* what;
        std::vector<ZipFixtureEntry> entries;
        std::string error;  // prefix; empty: succeeds
        std::map<std::string, std::string> target;  // what the target holds afterwards
        std::function<void(const fs::path& target, const fs::path& outside)> setup = nullptr;
    };
    ZipFixtureEntry link = entry("overrides/link", "../outside/secret");
    link.unix_mode = S_IFLNK | 0777;
    // Declares 100 bytes but holds 5000; extraction fails once the output passes the declared
    // size, and the file it created is left empty.
    ZipFixtureEntry inflates = entry("overrides/big.txt", std::string(5000, 'z'));
    inflates.declared_size = 100;
    ZipFixtureEntry bad_crc = entry("overrides/crc.txt", "data");
    // A wrong CRC is detected only after the data is written: the file keeps its full content, yet
    // the call fails.
    bad_crc.crc = 1234;
    const Case cases[] = {
        {"dot-dot", {entry("overrides/ok.txt", "1"), entry("overrides/../x", "2")}, "unsafe path: ../x",
         {{"ok.txt", "1"}}},
        {"absolute", {entry("overrides//etc/x", "2")}, "unsafe path: /etc/x", {}},
        {"backslashes", {entry("overrides\\config\\a.txt", "A")}, "", {{"config", "/"}, {"config/a.txt", "A"}}},
        {"other case and prefix", {entry("Overrides/a.txt", "A"), entry("overridesx/b.txt", "B")}, "", {}},
        {"dot part", {entry("overrides/./a", "A")}, "", {{"a", "A"}}},
        {"folder entries", {entry("overrides", ""), entry("overrides/", ""), entry("overrides/sub/", "")}, "", {}},
        {"folder named like a file", {entry("overrides/a", "file"), entry("overrides/a/b", "B")}, "Not a directory",
         {{"a", "file"}}},
        {"symlink mode", {link}, "", {{"link", "../outside/secret"}}},
        {"existing link at the target", {entry("overrides/a.txt", "new")}, "Too many levels of symbolic links",
         {{"a.txt", "->../outside/secret"}},
         [](const fs::path& t, const fs::path&) { fs::create_symlink("../outside/secret", t / "a.txt"); }},
        {"existing link as a folder", {entry("overrides/d/x", "new")}, "Not a directory", {{"d", "->../outside"}},
         [](const fs::path& t, const fs::path&) { fs::create_directory_symlink("../outside", t / "d"); }},
        {"inflates past its size", {inflates}, "entry overrides/big.txt is larger than its declared size",
         {{"big.txt", ""}}},
        {"bad checksum", {bad_crc}, "Invalid checksum", {{"crc.txt", "data"}}},
        {"overwrites, keeps the rest", {entry("overrides/a.txt", "new")}, "", {{"a.txt", "new"}, {"b.txt", "keep"}},
         [](const fs::path& t, const fs::path&) {
             test::write_text(t / "a.txt", "old old old");
             test::write_text(t / "b.txt", "keep");
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path target = dir / "game", outside = dir / "outside";
        fs::create_directories(target);
        test::write_text(outside / "secret", "secret");
        if (c.setup) c.setup(target, outside);
        ZipBuilder zip;
        for (const auto& e : c.entries) zip.add(e);
        zip.write(dir / "p.zip");
        Status done = extract_zip_folder(dir / "p.zip", "overrides", target);
        if (c.error.empty()) {
            EXPECT_TRUE(done.has_value()) << c.what << ": " << done.error().text();
        } else {
            ASSERT_FALSE(done.has_value()) << c.what;
            EXPECT_TRUE(done.error().text().starts_with(c.error)) << c.what << ": " << done.error().text();
        }
        EXPECT_EQ(tree(target), c.target) << c.what;
        EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"secret", "secret"}})) << c.what;
        // The three extra paths are the game and outside folders themselves and p.zip, so nothing
        // was written anywhere else in the temp folder.
        EXPECT_EQ(tree(dir.path()).size(), tree(target).size() + tree(outside).size() + 3) << c.what;
    }
}

TEST(PackArchive, EntryAndSizeLimits) {
    TempDir dir;
    {  // The entry count covers the whole archive and is checked before anything is written.
        ZipBuilder zip;
        zip.add("overrides/first.txt", "1");
        // With first.txt this makes exactly 50000 entries, which the limit admits; the 50001st is
        // refused, and entries outside overrides count too.
        for (int i = 0; i < 49999; ++i) zip.add("x/" + std::to_string(i), "");
        zip.write(dir / "50000.zip");
        zip.add("x/last", "");
        zip.write(dir / "50001.zip");
        EXPECT_TRUE(extract_zip_folder(dir / "50000.zip", "overrides", dir / "a").has_value());
        EXPECT_EQ(tree(dir / "a"), (std::map<std::string, std::string>{{"first.txt", "1"}}));
        auto refused = extract_zip_folder(dir / "50001.zip", "overrides", dir / "b");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), "archive has too many entries");
        EXPECT_FALSE(fs::exists(dir / "b"));
    }
    {  // The unpacked total may reach the limit; the file crossing it is not written.
        ZipBuilder zip;
        zip.add("overrides/a", "1234").add("other/big", "123456789").add("overrides/b", "123456").add("overrides/c", "x");
        zip.write(dir / "sizes.zip");
        // Only extracted entries count toward max_unpacked 10: a (4) plus b (6) reach exactly 10
        // and pass, other/big's 9 bytes are never counted, and c's one byte would make 11, so c is
        // refused and not written.
        auto crossed = extract_zip_folder(dir / "sizes.zip", "overrides", dir / "c", {}, {.max_unpacked = 10});
        ASSERT_FALSE(crossed);
        EXPECT_EQ(crossed.error().text(), "archive too large when unpacked");
        EXPECT_EQ(tree(dir / "c"), (std::map<std::string, std::string>{{"a", "1234"}, {"b", "123456"}}));
    }
    {  // A stop ends the extraction before the next entry.
        ZipBuilder zip;
        zip.add("overrides/a", "1");
        zip.write(dir / "stop.zip");
        std::stop_source stop;
        stop.request_stop();
        // The stop is requested before the call, so not even the target folder is created.
        auto stopped = extract_zip_folder(dir / "stop.zip", "overrides", dir / "d", stop.get_token());
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().text(), "cancelled");
        EXPECT_FALSE(fs::exists(dir / "d"));
    }
}

// client-overrides is applied over overrides, so a file in both ends up with the client content,
// while files only in overrides still arrive. A pack with neither folder succeeds without creating
// the target.
TEST(PackArchive, ClientOverridesWinAndAPackWithoutOverridesIsFine) {
    TempDir dir;
    ZipBuilder zip;
    zip.add("client-overrides/config/a.txt", "client").add("overrides/config/a.txt", "common").add("overrides/b", "b");
    zip.write(dir / "p.mrpack");
    ASSERT_TRUE(extract_mr_overrides(dir / "p.mrpack", dir / "game").has_value());
    EXPECT_EQ(test::read_text(dir / "game/config/a.txt"), "client");
    EXPECT_EQ(test::read_text(dir / "game/b"), "b");
    ZipBuilder empty;
    empty.add("modrinth.index.json", "{}");
    empty.write(dir / "none.mrpack");
    EXPECT_TRUE(extract_mr_overrides(dir / "none.mrpack", dir / "none").has_value());
    EXPECT_FALSE(fs::exists(dir / "none"));
}

TEST(PackArchive, ReadsOneEntryByItsExactName) {
    TempDir dir;
    // kMaxPackEntryBytes is inclusive: an entry of exactly that size reads, and one byte more is
    // refused. The name must match exactly, with no folder prefix and no case folding.
    const std::string exact(kMaxPackEntryBytes, 'a');
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        std::string error;  // empty: reads the content of "modrinth.index.json"
    };
    const Case cases[] = {
        {{{"modrinth.index.json", exact}}, ""},
        {{{"modrinth.index.json", exact + "a"}}, "modrinth.index.json too large"},
        {{{"pack/modrinth.index.json", "{}"}}, "modrinth.index.json missing in archive: "},
        {{{"Modrinth.index.json", "{}"}}, "modrinth.index.json missing in archive: "},
    };
    for (const Case& c : cases) {
        ZipBuilder zip;
        for (const auto& [name, content] : c.entries) zip.add(name, content);
        zip.write(dir / "p.mrpack");
        auto read = read_zip_entry(dir / "p.mrpack", "modrinth.index.json");
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().text();
            EXPECT_EQ(read->size(), c.entries[0].second.size());
        } else {
            ASSERT_FALSE(read);
            EXPECT_TRUE(read.error().text().starts_with(c.error)) << read.error().text();
        }
    }
    auto missing_file = read_zip_entry(dir / "nothing.mrpack", "modrinth.index.json");
    ASSERT_FALSE(missing_file);
    // A missing archive gives the OS error text along with its number.
    EXPECT_EQ(missing_file.error().text(), "No such file or directory (os error 2)");
}

TEST(PackArchive, DetectsThePackKindByItsIndex) {
    TempDir dir;
    // modrinth.index.json wins when both index files are present, and only names at the archive
    // root count.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"manifest.json", "modrinth.index.json"}, "mrpack"},
        {{"modrinth.index.json"}, "mrpack"},
        {{"manifest.json"}, "curseforge"},
        {{"sub/manifest.json"}, "error: not a Modrinth or CurseForge modpack"},
    };
    for (const auto& [names, want] : cases) {
        ZipBuilder zip;
        for (const auto& n : names) zip.add(n, "{}");
        zip.write(dir / "pack.zip");
        auto kind = detect_pack_kind(dir / "pack.zip");
        EXPECT_EQ(kind ? *kind : "error: " + kind.error().text(), want);
    }
    // A path with an embedded NUL is refused with its own message, and a file that is not a zip
    // fails as well.
    EXPECT_EQ(detect_pack_kind(fs::path((dir / "pack.zip").string() + std::string(1, '\0') + "x")).error().text(),
              "file name contained an unexpected NUL byte");
    test::write_text(dir / "plain.mrpack", "not a zip");
    EXPECT_FALSE(detect_pack_kind(dir / "plain.mrpack").has_value());
}

}  // namespace
}  // namespace quillomere
