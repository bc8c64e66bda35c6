/*
 * Tests for resolving the folders of mods and packs inside an instance's game folder, the
 * file-name rule for packs, and the listing, toggling and removal of content. The Game fixture
 * writes the record of instance "i", a world "W" with "level.dat" and a world folder "NoLevel"
 * without it, so world checks can fail on both missing and invalid worlds. Listing is checked for
 * its order, for skipped entries, for metadata and groups shared by files of one name, and for
 * missing files recorded apart from the folders. Toggling is checked to rename in place and to
 * refuse to replace an existing file.
 */
#include "content/content.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

// A game folder with one world "W" (and a world folder without "level.dat").
struct Game {
    test::TempDir root;
    // Initialized after root, whose path it needs.
    fs::path game = instance_game_dir(root.path(), "i");
    Game() {
        test::write_instance_record(root.path(), "i");
        test::write_text(game / "saves/W/level.dat", "");
        fs::create_directories(game / "saves/NoLevel");
    }
    void file(const std::string& rel, const std::string& text = "x") { test::write_text(game / rel, text); }
};

TEST(ContentDir, KindAndWorldTable) {
    Game g;
    struct Case {
        std::string id, kind;
        std::optional<std::string> world;
        // One column holds either the folder relative to the game folder or the error text, so a
        // single comparison covers both outcomes.
        std::string want;  // folder below the game folder, or the error
    };
    const Case cases[] = {
        {"i", "resourcepack", "ignored", "resourcepacks"},
        {"i", "shader", std::nullopt, "shaderpacks"},
        {"i", "datapack", "W", "saves/W/datapacks"},
        {"i", "datapack", std::nullopt, "a data pack needs a world"},
        {"i", "datapack", "..", "a data pack needs a world"},
        {"i", "datapack", "a/b", "a data pack needs a world"},
        {"i", "datapack", "NoLevel", "world not found"},
        {"i", "datapack", "Gone", "world not found"},
        {"i", "mod", std::nullopt, "unknown content type"},
        {"i", "Datapack", "W", "unknown content type"},
        {"bad id", "shader", std::nullopt, "bad instance id"},
    };
    for (const Case& c : cases) {
        auto got = content_dir(g.root.path(), c.id, c.kind, c.world);
        EXPECT_EQ(got ? got->lexically_relative(g.game).string() : got.error().text(), c.want) << c.kind;
    }
}

TEST(ContentFileName, RuleAndResolveOrder) {
    // A name must end in ".zip" in any case, optionally followed by one lowercase ".disabled";
    // ".zip" alone, other extensions and a doubled suffix fail.
    for (const char* ok : {"a.zip", "A.ZIP", "b.Zip.disabled"}) EXPECT_TRUE(is_valid_content_file_name(ok)) << ok;
    for (const char* bad : {".zip", "a.jar", "a.zipx", "a.zip.DISABLED", "a.zip.disabled.disabled", "pack.rar", ".."})
        EXPECT_FALSE(is_valid_content_file_name(bad)) << bad;

    Game g;
    g.file("saves/W/datapacks/d.zip");
    struct Case {
        std::string kind, file;
        std::optional<std::string> world;
        std::string want;
    };
    const Case cases[] = {
        {"Datapack", "d.jar", "W", "bad file reference"},  // the name is checked first
        {"Datapack", "d.zip", "W", "unknown content type"},
        {"datapack", "d.zip", std::nullopt, "a data pack needs a world"},
        {"datapack", "d.zip", "NoLevel", "world not found"},
        {"datapack", "e.zip", "W", "file not found"},
        {"datapack", "d.zip", "W", "saves/W/datapacks/d.zip"},
    };
    for (const Case& c : cases) {
        auto got = resolve_content_file(g.root.path(), "i", c.kind, c.world, c.file);
        EXPECT_EQ(got ? got->lexically_relative(g.game).string() : got.error().text(), c.want) << c.kind << c.file;
        // Toggling resolves the file the same way and must fail with the same text.
        auto toggled = toggle_content(g.root.path(), "i", c.kind, c.file, c.world, false);
        if (!got) {
            EXPECT_EQ(toggled.error().text(), c.want);
        }
    }
    // For the kind "mod" a ".zip" name fails with its own error text.
    EXPECT_EQ(toggle_content(g.root.path(), "i", "mod", "e.zip", std::nullopt, true).error().text(),
              "bad mod reference");
}

TEST(ListContent, ThreeBlocksSortedWithSharedMetadata) {
    Game g;
    g.file("mods/Zeta.jar");
    g.file("mods/alpha.jar.disabled");
    g.file("resourcepacks/c.zip", "12345");
    g.file("resourcepacks/B.zip");
    g.file("resourcepacks/pack.rar");
    // A directory named like a pack, a ".rar" file and data packs of a world without "level.dat"
    // must not be listed.
    fs::create_directories(g.game / "resourcepacks/folder.zip");
    g.file("shaderpacks/b.zip.disabled");
    g.file("saves/W/datapacks/c.zip");
    g.file("saves/NoLevel/datapacks/n.zip");
    // Entries and groups are keyed by the name without ".disabled", so "b.zip" also covers
    // "b.zip.disabled".
    ASSERT_TRUE(save_mod_entries(g.root.path(), "i", {{"c.zip", {"P", "Cee", std::nullopt, true}},
                                                      {"b.zip", {"cf:9", "Bee", "https://i", false}}}));
    ASSERT_TRUE(set_content_group(g.root.path(), "i", {"c.zip", "b.zip.disabled"}, "G"));
    // Recorded missing files are listed after the files on disk, in the order saved.
    save_missing_files(g.root.path(), "i", {{"m.jar.jar", 77, "mods"}, {"s.zip", 78, "shaderpacks"},
                                            {"r.zip", 79, "resourcepacks"}, {"d.zip", 80, "datapacks"}});

    auto rows = list_content(g.root.path(), "i");
    ASSERT_TRUE(rows) << rows.error().text();
    std::vector<std::string> got;
    for (const ContentItem& r : *rows) got.push_back(r.kind + " " + r.file + (r.world ? " @" + *r.world : ""));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "mod alpha.jar.disabled", "mod Zeta.jar",
                       // B.zip (resource pack) before b.zip.disabled (shader): equal keys keep the kind order.
                       "resourcepack B.zip", "shader b.zip.disabled", "resourcepack c.zip", "datapack c.zip @W",
                       "mod m.jar.jar", "shader s.zip", "resourcepack r.zip", "mod d.zip"}));
    // Size 5 is the byte count of "12345"; title and project id come from the shared "c.zip"
    // entry.
    EXPECT_EQ(to_compact(content_item_json((*rows)[4])),
              R"({"kind":"resourcepack","file":"c.zip","world":null,"enabled":true,"size":5,"title":"Cee",)"
              R"("project_id":"P","icon":null,"manual":true,"group":"G","missing":false,"cf_id":null})");
    EXPECT_EQ((*rows)[5].title, "Cee");
    EXPECT_EQ((*rows)[3].group, "G");
    EXPECT_EQ(to_compact(content_item_json((*rows)[6])),
              R"({"kind":"mod","file":"m.jar.jar","world":null,"enabled":false,"size":0,"title":"m",)"
              R"("project_id":null,"icon":null,"manual":false,"group":null,"missing":true,"cf_id":77})");

    // Removing either c.zip drops the metadata and group both share.
    ASSERT_TRUE(remove_content(g.root.path(), "i", "datapack", "c.zip", "W"));
    EXPECT_FALSE(fs::exists(g.game / "saves/W/datapacks/c.zip"));
    EXPECT_FALSE(load_mod_entries(g.root.path(), "i").contains("c.zip"));
    EXPECT_FALSE(load_groups(g.root.path(), "i").contains("c.zip"));
    EXPECT_TRUE(load_groups(g.root.path(), "i").contains("b.zip"));

    // A malformed id is an error, but an unknown well-formed id yields an empty list.
    EXPECT_EQ(list_content(g.root.path(), "x/y").error().text(), "bad instance id");
    auto empty = list_content(g.root.path(), "nothing");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ListContent, ReplyTextEqualsTheCompactWriter) {
    // Quotes, backslash, control characters, non-ASCII text and the largest 64-bit size stress the
    // string escaping and number writing.
    ContentItem odd{"datapack", "q\"b\\s\x01\x1f\x7f\u00fc\U0001F600.zip", "W\t\n\r\b\f", false, 18446744073709551615ull,
                    "T", std::nullopt, "https://i", true, "G", false, std::nullopt};
    ContentItem missing{"mod", "m.jar", std::nullopt, false, 0, "m", std::nullopt, std::nullopt, false, std::nullopt,
                        true, 4294967295u};
    // Both the empty list and a filled one must match the generic compact writer byte for byte.
    for (const auto& rows : {std::vector<ContentItem>{}, std::vector<ContentItem>{odd, missing}}) {
        nlohmann::ordered_json tree = nlohmann::ordered_json::array();
        for (const ContentItem& r : rows) tree.push_back(content_item_json(r));
        EXPECT_EQ(content_list_compact(rows), to_compact(tree));
    }
}

TEST(ListContent, ReadsTheDataPacksOfAtMostOneHundredWorlds) {
    Game g;
    fs::remove_all(g.game / "saves");
    for (int w = 0; w < 150; ++w) g.file("saves/w" + std::to_string(w) + "/level.dat", "");
    // 150 valid worlds each hold one pack, yet only 100 rows come back.
    for (int w = 0; w < 150; ++w) g.file("saves/w" + std::to_string(w) + "/datapacks/p.zip");
    g.file("saves/" + std::string(201, 'l') + "/level.dat", "");
    auto rows = list_content(g.root.path(), "i");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 100u);
}

TEST(TogglePacks, SwitchInPlaceAndNeverReplace) {
    Game g;
    g.file("shaderpacks/b.zip", "on");
    // Disabling renames in place and keeps the contents.
    ASSERT_TRUE(toggle_content(g.root.path(), "i", "shader", "b.zip", std::nullopt, false));
    EXPECT_EQ(test::read_text(g.game / "shaderpacks/b.zip.disabled"), "on");
    g.file("shaderpacks/b.zip", "other");
    // Enabling would overwrite the new "b.zip", so it fails and leaves both files untouched.
    auto clash = toggle_content(g.root.path(), "i", "shader", "b.zip.disabled", std::nullopt, true);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().text(), "b.zip already exists");
    EXPECT_EQ(test::read_text(g.game / "shaderpacks/b.zip"), "other");
    EXPECT_EQ(test::read_text(g.game / "shaderpacks/b.zip.disabled"), "on");
}

}  // namespace
}  // namespace quillomere
