/*
 * Tests mod file naming, listing of the mods folder with its metadata and groups, switching mods
 * on and off by rename, and removal. Each test builds a temporary root holding an instance's mods
 * folder, then checks the files, "mods.json" and "groups.json" on disk directly.
 */
#include "content/mods.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.hpp"

#include "content/groups.hpp"
#include "content/metadata.hpp"
#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

TEST(ModFileName, Rule) {
    struct Case {
        std::string name;
        bool ok;
    };
    // ".jar" may be in any case, at most one lowercase ".disabled" may follow, and path parts are
    // refused. 196 letters plus ".jar" makes 200 characters and passes; 201 fails.
    const Case cases[] = {
        {"a.jar", true},        {"A.JAR", true},          {"a.Jar.disabled", true}, {"b.Jar.disabled", true},
        {".jar", false},        {"a.jarx", false},        {"a.zip", false},         {"a.jar.disabled.disabled", false},
        {"c.jar.DISABLED", false}, {".disabled", false},  {"..", false},            {"a/b.jar", false},
        {std::string(196, 'a') + ".jar", true},            {std::string(197, 'a') + ".jar", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_mod_file_name(c.name), c.ok) << c.name;
}

TEST(ScanMods, ListsModFilesSortedByBaseName) {
    test::TempDir root;
    const fs::path mods = mods_dir(root.path(), "inst");
    // Of these, only names that pass the rule count; "c.jar.DISABLED", "d.zip" and ".jar" are
    // skipped.
    for (const char* f : {"Zeta.jar", "alpha.jar.disabled", "Beta.jar", "c.jar.DISABLED", "d.zip", ".jar"})
        test::write_text(mods / f, "12345");
    // A folder with a valid name is not listed.
    fs::create_directories(mods / "e.jar");
    // A symlink to a listed file is not listed either.
    fs::create_symlink(mods / "Beta.jar", mods / "f.jar");

    auto got = scan_mods(root.path(), "inst");
    ASSERT_TRUE(got) << got.error().text();
    std::vector<std::string> files;
    for (const ModInfo& m : *got) files.push_back(m.file + (m.enabled ? "" : " (off)"));
    // The order ignores letter case and uses the name without ".disabled".
    EXPECT_EQ(files, (std::vector<std::string>{"alpha.jar.disabled (off)", "Beta.jar", "Zeta.jar"}));
    // Beta.jar holds "12345", so its size is 5 bytes.
    EXPECT_EQ((*got)[1].size, 5u);

    // An instance without a mods folder lists nothing rather than failing.
    auto none = scan_mods(root.path(), "other");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(scan_mods(root.path(), "../x").error().text(), "bad instance id");
}

TEST(ScanMods, MetadataAndGroupFollowTheBaseName) {
    test::TempDir root;
    const fs::path mods = mods_dir(root.path(), "inst");
    test::write_instance_record(root.path(), "inst");
    test::write_text(mods / "g.jar.disabled", "x");
    test::write_text(mods / "h.jar", "x");
    // Metadata and group are stored under "g.jar" yet apply to g.jar.disabled.
    ASSERT_TRUE(save_mod_entries(root.path(), "inst", {{"g.jar", {"P", "Gee", "https://i/g.png", true}}}));
    ASSERT_TRUE(set_content_group(root.path(), "inst", {"g.jar"}, "Tools"));

    auto got = scan_mods(root.path(), "inst");
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ(to_compact(mod_info_json((*got)[0])),
              R"({"file":"g.jar.disabled","enabled":false,"size":1,"title":"Gee","project_id":"P",)"
              R"("icon":"https://i/g.png","manual":true,"group":"Tools"})");
    // A file without an entry gets nulls and manual false.
    EXPECT_EQ(to_compact(mod_info_json((*got)[1])),
              R"({"file":"h.jar","enabled":true,"size":1,"title":null,"project_id":null,"icon":null,)"
              R"("manual":false,"group":null})");
}

TEST(ScanMods, DamagedMetadataListsFilesAndIsNotOverwritten) {
    test::TempDir root;
    test::write_text(mods_dir(root.path(), "inst") / "a.jar", "x");
    // Covers an array, an entry missing fields, and truncated JSON.
    for (const char* damaged : {"[]", R"({"a.jar":{"project_id":"P"}})", "{\"a.jar\""}) {
        test::write_text(mods_json_path(root.path(), "inst"), damaged);
        auto got = scan_mods(root.path(), "inst");
        ASSERT_TRUE(got);
        ASSERT_EQ(got->size(), 1u);
        EXPECT_FALSE((*got)[0].title);
        EXPECT_FALSE((*got)[0].project_id);
        EXPECT_FALSE((*got)[0].manual);
        // Scanning leaves the damaged file exactly as it was.
        EXPECT_EQ(test::read_text(mods_json_path(root.path(), "inst")), damaged);
    }
}

TEST(ToggleMod, RenamesWithoutEverReplacingAFile) {
    test::TempDir root;
    const fs::path mods = mods_dir(root.path(), "inst");
    test::write_instance_record(root.path(), "inst");
    test::write_text(mods / "h.jar", "h");
    ASSERT_TRUE(save_mod_entries(root.path(), "inst", {{"h.jar", {"P", "H", std::nullopt, false}}}));
    const std::string meta = test::read_text(mods_json_path(root.path(), "inst"));

    // Switching on a mod that is already on succeeds without renaming.
    ASSERT_TRUE(toggle_mod_file(root.path(), "inst", "h.jar", true));  // already on
    EXPECT_TRUE(fs::exists(mods / "h.jar"));
    ASSERT_TRUE(toggle_mod_file(root.path(), "inst", "h.jar", false));
    EXPECT_EQ(test::read_text(mods / "h.jar.disabled"), "h");
    ASSERT_TRUE(toggle_mod_file(root.path(), "inst", "h.jar.disabled", true));
    EXPECT_EQ(test::read_text(mods / "h.jar"), "h");
    // Entries are keyed by base name, so toggling never rewrites mods.json.
    EXPECT_EQ(test::read_text(mods_json_path(root.path(), "inst")), meta);

    // Both forms present: switching either way fails and loses nothing.
    test::write_text(mods / "x.jar", "on");
    test::write_text(mods / "x.jar.disabled", "off");
    auto off = toggle_mod_file(root.path(), "inst", "x.jar", false);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text(), "x.jar.disabled already exists");
    auto on = toggle_mod_file(root.path(), "inst", "x.jar.disabled", true);
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().text(), "x.jar already exists");
    EXPECT_EQ(test::read_text(mods / "x.jar"), "on");
    EXPECT_EQ(test::read_text(mods / "x.jar.disabled"), "off");
}

TEST(ModReferences, ErrorsTable) {
    test::TempDir root;
    const fs::path mods = mods_dir(root.path(), "inst");
    fs::create_directories(mods / "dir.jar");
    struct Case {
        std::string id, file, error;
    };
    // Bad ids, names or paths fail as "bad mod reference" before the file is looked up; a folder
    // counts as not found.
    const Case cases[] = {
        {"../inst", "a.jar", "bad mod reference"},
        {"inst", "e.zip", "bad mod reference"},
        {"inst", "../a.jar", "bad mod reference"},
        {"inst", "none.jar", "mod file not found"},
        {"inst", "dir.jar", "mod file not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toggle_mod_file(root.path(), c.id, c.file, false).error().text(), c.error) << c.file;
        EXPECT_EQ(remove_mod_file(root.path(), c.id, c.file).error().text(), c.error) << c.file;
    }
}

TEST(RemoveMod, ForgetsMetadataAndGroupOnlyWhenThereWereAny) {
    test::TempDir root;
    const fs::path mods = mods_dir(root.path(), "inst");
    test::write_instance_record(root.path(), "inst");
    for (const char* f : {"a.jar.disabled", "b.jar", "c.jar"}) test::write_text(mods / f, "x");
    ASSERT_TRUE(save_mod_entries(root.path(), "inst",
                                 {{"a.jar", {"A", "a", std::nullopt, false}}, {"c.jar", {"C", "c", std::nullopt, false}}}));
    ASSERT_TRUE(set_content_group(root.path(), "inst", {"a.jar"}, "G"));
    const fs::path meta = mods_json_path(root.path(), "inst");
    // A rewrite renames a new file into place: the inode tells.
    auto inode = [&] {
        // Zeroed, so a failed stat yields inode 0.
        struct stat st {};
        ::stat(meta.c_str(), &st);
        return st.st_ino;
    };
    const auto written = inode();

    ASSERT_TRUE(remove_mod_file(root.path(), "inst", "b.jar"));
    EXPECT_FALSE(fs::exists(mods / "b.jar"));
    // b.jar had neither entry nor group, so mods.json is not rewritten.
    EXPECT_EQ(inode(), written);

    ASSERT_TRUE(remove_mod_file(root.path(), "inst", "a.jar.disabled"));
    EXPECT_EQ(test::read_text(meta), R"({"c.jar":{"project_id":"C","title":"c","icon":null,"manual":false}})");
    // a.jar was the only grouped mod, so no groups.json remains.
    EXPECT_FALSE(fs::exists(groups_json_path(root.path(), "inst")));
}

}  // namespace
}  // namespace quillomere
