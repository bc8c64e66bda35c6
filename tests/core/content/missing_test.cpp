/*
 * Tests the per-instance list of files to fetch by hand, kept as compact JSON in "missing.json".
 * Loading drops entries whose file now exists in the instance's game folder and writes the shorter
 * list back. Once the list is empty the file is deleted, and a list that cannot be parsed loads as
 * empty and is left untouched.
 */
#include "content/missing.hpp"

#include <gtest/gtest.h>

#include "testutil.hpp"

namespace quillomere {
namespace {

TEST(MissingFiles, ArrivedFilesDropOutAndTheListShrinks) {
    test::TempDir root;
    const fs::path game = root / "instances/i/minecraft";
    fs::create_directories(game / "mods");
    test::write_instance_record(root.path(), "i");
    const fs::path file = root / "instances/i/missing.json";
    const std::vector<ManualFile> list{{"a.jar", 1, "mods"},
                                       {"b.jar", 2, "mods"},
                                       {"../x", 3, "mods"},
                                       {"c.zip", 4, "shaderpacks"}};
    save_missing_files(root.path(), "i", list);
    // The first 49 characters are the first object and its comma, which fixes the key order as
    // name, project_id, folder.
    EXPECT_EQ(test::read_text(file).substr(0, 49), R"([{"name":"a.jar","project_id":1,"folder":"mods"},)");
    EXPECT_EQ(load_missing_files(root.path(), "i"), list);

    // A file carrying the ".disabled" suffix also counts as present.
    test::write_text(game / "mods/b.jar.disabled", "x");
    test::write_text(game / "x", "unsafe names are never checked");
    const std::vector<ManualFile> left{{"a.jar", 1, "mods"}, {"../x", 3, "mods"}, {"c.zip", 4, "shaderpacks"}};
    EXPECT_EQ(load_missing_files(root.path(), "i"), left);
    // This shows that the load rewrote the file with the shortened list.
    EXPECT_EQ(parse_missing_files(test::read_text(file)).value(), left);

    // Dismissing a name that is not in the list still succeeds and changes nothing.
    ASSERT_TRUE(dismiss_missing(root.path(), "i", "nothing"));
    EXPECT_EQ(load_missing_files(root.path(), "i"), left);
    ASSERT_TRUE(dismiss_missing(root.path(), "i", "a.jar"));
    ASSERT_TRUE(dismiss_missing(root.path(), "i", "../x"));
    fs::create_directories(game / "shaderpacks/c.zip");  // anything of that name counts
    EXPECT_TRUE(load_missing_files(root.path(), "i").empty());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(dismiss_missing(root.path(), "../i", "a").error().text(), "bad instance id");
}

TEST(MissingFiles, UnreadableListIsEmptyAndStaysOnDisk) {
    test::TempDir root;
    fs::create_directories(root / "instances/i");
    const fs::path file = root / "instances/i/missing.json";
    EXPECT_TRUE(load_missing_files(root.path(), "i").empty());
    EXPECT_FALSE(fs::exists(file));
    // The missing "folder" key makes the whole list unparseable.
    const std::string damaged = R"([{"name":"a.jar","project_id":1}])";
    test::write_text(file, damaged);
    EXPECT_TRUE(load_missing_files(root.path(), "i").empty());
    EXPECT_EQ(test::read_text(file), damaged);
}

}  // namespace
}  // namespace quillomere
