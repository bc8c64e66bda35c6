/*
 * Checks how worlds are found and measured under instance saves folders, built from scratch in a
 * temporary root with test::make_world and write_text. The per-instance scan (scan_worlds) decides
 * which entries count as worlds, orders them and fills in modified time and size. folder_size
 * carries that size with a shared entry budget and a depth limit. list_worlds merges the scans of
 * every recorded instance. worlds_compact renders the result as JSON. Wherever times tie,
 * expectations come from listing_order, so they follow the real directory order.
 */
#include "instances/worlds.hpp"

#include <dirent.h>

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::make_world;
using test::TempDir;
using test::write_text;

using test::listing_order;

// Reduces a result to its folder names in returned order, so both selection and ordering can be
// checked with one vector comparison.
std::vector<std::string> folders(const std::vector<WorldInfo>& worlds) {
    std::vector<std::string> out;
    for (const WorldInfo& w : worlds) out.push_back(w.folder);
    return out;
}

// Needs no instance record: scan_worlds works on any id whose game folder holds a saves folder.
fs::path saves_of(const TempDir& dir, std::string_view id) { return instance_game_dir(dir.path(), id) / "saves"; }

TEST(Worlds, WhatCountsAsAWorld) {
    TempDir dir;
    // A missing saves folder yields an empty list, not an error.
    EXPECT_TRUE(scan_worlds(dir.path(), "none")->empty());  // no saves folder

    fs::path saves = saves_of(dir, "i");
    make_world(saves, "Real", 1000);
    fs::create_directories(saves / "NoLevel/region");
    fs::create_directories(saves / "LevelIsFolder/level.dat");
    write_text(saves / "loose-file", "x");
    make_world(dir / "elsewhere", "Linked", 2000);
    // A world folder reached through a directory link is left out of the expected result below,
    // while LinkedLevel, a real folder whose level.dat is a link, is kept.
    fs::create_directory_symlink(dir / "elsewhere/Linked", saves / "Linked");
    // level.dat may itself be a link to a file: it still counts.
    fs::create_directories(saves / "LinkedLevel");
    fs::create_symlink(dir / "elsewhere/Linked/level.dat", saves / "LinkedLevel/level.dat");

    auto worlds = scan_worlds(dir.path(), "i");
    ASSERT_TRUE(worlds);
    // LinkedLevel (2000) comes before Real (1000): newest first.
    EXPECT_EQ(folders(*worlds), (std::vector<std::string>{"LinkedLevel", "Real"}));
    // The time is read through the link, so LinkedLevel reports the 2000 of the linked target's
    // level.dat.
    EXPECT_EQ((*worlds)[0].modified, 2000u);
    EXPECT_EQ((*worlds)[1].instance_id, "i");
    EXPECT_TRUE(has_level_dat(saves / "Real"));
    EXPECT_FALSE(has_level_dat(saves / "LevelIsFolder"));
}

TEST(Worlds, NewestFirstWithStableTiesAndTimesBefore1970Last) {
    TempDir dir;
    fs::path saves = saves_of(dir, "i");
    make_world(saves, "old", -5000);  // before 1970: reported as 0
    for (std::string n : {"t1", "t2", "t3", "t4"}) make_world(saves, n, 500);
    make_world(saves, "newest", 900);
    std::vector<std::string> expected = {"newest"};
    // The four worlds at 500 tie, so their expected order is whatever order the directory is
    // listed in.
    for (const std::string& n : listing_order(saves))
        if (n.starts_with("t")) expected.push_back(n);
    expected.push_back("old");
    auto worlds = scan_worlds(dir.path(), "i");
    ASSERT_TRUE(worlds);
    EXPECT_EQ(folders(*worlds), expected);
    // A time before 1970 is clamped to 0, which sorts it after every real time.
    EXPECT_EQ(worlds->back().modified, 0u);
}

TEST(Worlds, SizeCountsFilesNotLinksDownToEightLevels) {
    TempDir dir;
    fs::path world = make_world(saves_of(dir, "i"), "W", 1, 10);
    write_text(world / "region/r.0.0.mca", std::string(100, 'r'));
    write_text(dir / "big-outside", std::string(5000, 'b'));
    fs::create_symlink(dir / "big-outside", world / "link-file");
    fs::create_directory_symlink(dir.path(), world / "link-dir");
    // Eight nested folders below the world: counted. Nine: not.
    fs::path eight = world;
    for (int i = 0; i < 8; ++i) eight /= "d";
    write_text(eight / "f8", std::string(1000, 'e'));
    write_text(eight / "d/f9", std::string(7, 'n'));

    auto worlds = scan_worlds(dir.path(), "i");
    ASSERT_TRUE(worlds);
    ASSERT_EQ(worlds->size(), 1u);
    // Folders add their own reported size only through their entries.
    EXPECT_EQ((*worlds)[0].size, 10u + 100u + 1000u);
}

TEST(Worlds, EntryBudgetIsSharedByAllLevels) {
    TempDir dir;
    fs::path f = dir / "w";
    for (int i = 0; i < 10; ++i) write_text(f / ("top" + std::to_string(i)), "1");
    for (int i = 0; i < 10; ++i) write_text(f / "sub" / ("n" + std::to_string(i)), "22");
    std::uint64_t budget = 1000;
    EXPECT_EQ(folder_size(f, 0, budget), 10u + 20u);
    // Every entry examined costs one unit, folders included: 10 top files plus sub plus its 10
    // files is 21, while the sizes are 10×1 + 10×2 = 30.
    EXPECT_EQ(budget, 1000u - 21u);  // 10 files, the folder and its 10 files

    budget = 5;
    // With only 5 units the walk stops early and spends the budget down to 0.
    std::uint64_t partial = folder_size(f, 0, budget);
    EXPECT_EQ(budget, 0u);
    EXPECT_LE(partial, 10u);  // at most five entries examined, each at most 2 bytes
    budget = 0;
    EXPECT_EQ(folder_size(f, 0, budget), 0u);
    budget = 100;
    // At the depth limit nothing is read and no budget is spent; a missing folder also gives 0.
    EXPECT_EQ(folder_size(f, kWorldMaxDepth, budget), 0u);
    EXPECT_EQ(budget, 100u);
    EXPECT_EQ(folder_size(dir / "missing", 0, budget), 0u);
}

TEST(Worlds, OnlyTheFirstEntriesOfSavesAreExamined) {
    TempDir dir;
    fs::path saves = saves_of(dir, "i");
    for (int i = 0; i < 600; ++i) make_world(saves, "w" + std::to_string(i), 100);
    std::vector<std::string> order = listing_order(saves);
    order.resize(kSavesEntryLimit);
    // All 600 share time 100, so the result is exactly the first kSavesEntryLimit names in listing
    // order.
    auto worlds = scan_worlds(dir.path(), "i");
    ASSERT_TRUE(worlds);
    EXPECT_EQ(folders(*worlds), order);
}

TEST(Worlds, ListingAllInstancesAndBadIds) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Newer", "1.20.1", Loader::vanilla, {}, {}, 20));
    ASSERT_TRUE(new_instance(dir.path(), "Older", "1.20.1", Loader::vanilla, {}, {}, 10));
    make_world(saves_of(dir, "older"), "A", 300);
    make_world(saves_of(dir, "newer"), "B", 100);
    make_world(saves_of(dir, "older"), "C", 100);
    make_world(saves_of(dir, "stray"), "D", 999);  // no instance record: not listed

    // The saves of "stray" belong to no instance record and are skipped. A (300) leads; B and C
    // tie at 100 and follow the instance order, newer before older.
    auto all = list_worlds(dir.path(), std::nullopt);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].folder, "A");
    EXPECT_EQ((*all)[1].instance_id, "newer");  // equal times keep the instance order
    EXPECT_EQ((*all)[2].instance_id, "older");

    auto one = list_worlds(dir.path(), std::string("older"));
    ASSERT_TRUE(one);
    EXPECT_EQ(folders(*one), (std::vector<std::string>{"A", "C"}));
    // Ids that could leave the root, and the empty id, are refused by both entry points with the
    // same text.
    EXPECT_EQ(list_worlds(dir.path(), std::string("../x")).error().text(), "bad instance id");
    EXPECT_EQ(scan_worlds(dir.path(), "").error().text(), "bad instance id");
}

TEST(Worlds, JsonKeysInOrder) {
    WorldInfo w{"i", "Welt ä", 5, 7};
    // Keys come in declaration order, and non-ASCII text is written as is, not escaped.
    EXPECT_EQ(worlds_compact({w}), R"([{"instance_id":"i","folder":"Welt ä","modified":5,"size":7}])");
    EXPECT_EQ(worlds_compact({}), "[]");
}

}  // namespace
}  // namespace quillomere
