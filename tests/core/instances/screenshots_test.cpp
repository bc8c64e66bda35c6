/*
 * Tests finding the screenshots of every instance under a data root. It covers the file-name rule,
 * the checked path to one screenshot, listing every instance's screenshots folder newest first,
 * and the compact JSON form. Fixture image bytes are written with chosen mtimes so order, size and
 * time fields can be compared. The folder and symlink cases show that entries are described by
 * their own lstat data.
 */
#include "instances/screenshots.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "image_fixtures.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::TempDir;
using test::write_text;

TEST(Screenshots, NameRule) {
    // Accepted: png, jpg and webp endings in any letter case, even a bare .png, up to 200
    // characters in all (196 plus 4).
    for (std::string good : std::vector<std::string>{"2024-05-01_12.00.00.png", "SHOT.PNG", "a.webp", ".png", "x.JpG", std::string(196, 'a') + ".png"})
        EXPECT_TRUE(is_screenshot_name(good)) << good;
    // Rejected: jpeg and gif, a different final extension, no extension, the empty name, 201
    // characters, a slash, and the .. name.
    for (std::string bad : std::vector<std::string>{"a.jpeg", "a.png.txt", "png", "", std::string(197, 'a') + ".png", "a/b.png", "..",
                            "../x.png", "a.gif"})
        EXPECT_FALSE(is_screenshot_name(bad)) << bad;
}

TEST(Screenshots, PathChecks) {
    TempDir dir;
    auto ok = screenshot_path(dir.path(), "inst", "SHOT.PNG");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, dir.path() / "instances/inst/minecraft/screenshots/SHOT.PNG");
    const std::pair<std::string, std::string> bad[] = {
        {"inst", "../x.png"}, {"inst", "a/b.png"}, {"a b", "x.png"}, {"..", "x.png"}, {"inst", "x.txt"}};
    for (const auto& [id, file] : bad)
        EXPECT_EQ(screenshot_path(dir.path(), id, file).error().text(), "bad screenshot reference") << id << " " << file;
}

TEST(Screenshots, ListsEveryInstanceNewestFirst) {
    TempDir dir;
    // Ids come out lowercased (First becomes first), and the instance_game_dir calls below rely on
    // that.
    ASSERT_TRUE(new_instance(dir.path(), "First", "1.20.1", Loader::vanilla, {}, {}, 20));
    ASSERT_TRUE(new_instance(dir.path(), "Second", "1.20.1", Loader::vanilla, {}, {}, 10));
    ASSERT_TRUE(new_instance(dir.path(), "Empty", "1.20.1", Loader::vanilla, {}, {}, 5));  // no screenshots folder
    fs::path first = instance_game_dir(dir.path(), "first") / "screenshots";
    fs::path second = instance_game_dir(dir.path(), "second") / "screenshots";
    test::write_bytes(first / "a.png", test::png_bytes(30));
    test::set_mtime(first / "a.png", 100);
    test::write_bytes(first / "NEW.JPG", test::jpeg_bytes(40));
    test::set_mtime(first / "NEW.JPG", 500);
    test::write_bytes(second / "b.webp", test::webp_bytes(50));
    test::set_mtime(second / "b.webp", 100);
    test::write_bytes(second / "old.png", test::png_bytes(5));
    // A negative mtime is reported as 0 and sorts last.
    test::set_mtime(second / "old.png", -100);
    // notes.txt fails the name rule and is skipped.
    write_text(second / "notes.txt", "skip");
    fs::create_directories(second / "x.png");  // a folder with a screenshot name is listed
    test::set_mtime(second / "x.png", 50);

    auto shots = list_screenshots(dir.path());
    ASSERT_TRUE(shots);
    std::vector<std::string> got;
    for (const auto& s : *shots) got.push_back(s.instance_id + "/" + s.file);
    // Newest first across instances: NEW.JPG at 500, then a.png and b.webp tied at 100 in instance
    // order, then the folder at 50, then old.png.
    EXPECT_EQ(got, (std::vector<std::string>{"first/NEW.JPG", "first/a.png", "second/b.webp", "second/x.png",
                                             "second/old.png"}));
    EXPECT_EQ((*shots)[0].size, 40u);
    EXPECT_EQ((*shots)[0].modified, 500u);
    struct stat folder_stat {};
    ASSERT_EQ(::lstat((second / "x.png").c_str(), &folder_stat), 0);
    // The folder's size is the directory's own st_size from lstat, not the total of any contents.
    EXPECT_EQ((*shots)[3].size, static_cast<std::uint64_t>(folder_stat.st_size));
    EXPECT_EQ((*shots)[4].modified, 0u);
}

TEST(Screenshots, EqualTimesKeepDirectoryOrder) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "I", "1.20.1", Loader::vanilla, {}, {}, 1));
    fs::path folder = instance_game_dir(dir.path(), "i") / "screenshots";
    // All five names get mtime 42, and the expected order is read with readdir. Ties must
    // therefore keep raw directory order and not be sorted by name.
    for (std::string n : {"q.png", "c.png", "m.png", "a.png", "z.png"}) {
        test::write_bytes(folder / n, test::png_bytes());
        test::set_mtime(folder / n, 42);
    }
    std::vector<std::string> expected;
    DIR* d = ::opendir(folder.c_str());
    while (dirent* e = ::readdir(d))
        if (std::string(e->d_name).ends_with(".png")) expected.push_back(e->d_name);
    ::closedir(d);
    auto shots = list_screenshots(dir.path());
    ASSERT_TRUE(shots);
    std::vector<std::string> got;
    for (const auto& s : *shots) got.push_back(s.file);
    EXPECT_EQ(got, expected);
}

TEST(Screenshots, LinksAreDescribedNotFollowed) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "I", "1.20.1", Loader::vanilla, {}, {}, 1));
    fs::path folder = instance_game_dir(dir.path(), "i") / "screenshots";
    test::write_bytes(dir / "big.bin", std::string(10000, 'x'));
    fs::create_directories(folder);
    // The link points at a 10000-byte file. A symlink's own size is the length of its target path,
    // and that is what the listing must report.
    fs::create_symlink(dir / "big.bin", folder / "link.png");
    auto shots = list_screenshots(dir.path());
    ASSERT_TRUE(shots);
    ASSERT_EQ(shots->size(), 1u);
    EXPECT_EQ((*shots)[0].size, (dir / "big.bin").string().size());  // the link's own size
}

TEST(Screenshots, JsonKeysInOrderAndEmptyRoot) {
    TempDir dir;
    // A root with no instances lists nothing and serialises as []. Keys come in the fixed order
    // instance_id, file, modified, size.
    EXPECT_EQ(screenshots_compact(*list_screenshots(dir.path())), "[]");
    EXPECT_EQ(screenshots_compact({ScreenshotInfo{"i", "a.png", 3, 4}}),
              R"([{"instance_id":"i","file":"a.png","modified":3,"size":4}])");
}

}  // namespace
}  // namespace quillomere
