#include "content/mods.hpp"

#include <gtest/gtest.h>

#include "instances/instance.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

TEST(ModFileName, Rule) {
    struct Case {
        std::string name;
        bool ok;
    };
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
    for (const char* f : {"Zeta.jar", "alpha.jar.disabled", "Beta.jar", "c.jar.DISABLED", "d.zip", ".jar"})
        test::write_text(mods / f, "12345");
    fs::create_directories(mods / "e.jar");
    fs::create_symlink(mods / "Beta.jar", mods / "f.jar");

    auto got = scan_mods(root.path(), "inst");
    ASSERT_TRUE(got) << got.error().text();
    std::vector<std::string> files;
    for (const ModInfo& m : *got) files.push_back(m.file + (m.enabled ? "" : " (off)"));
    EXPECT_EQ(files, (std::vector<std::string>{"alpha.jar.disabled (off)", "Beta.jar", "Zeta.jar"}));
    EXPECT_EQ((*got)[1].size, 5u);

    auto none = scan_mods(root.path(), "other");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(scan_mods(root.path(), "../x").error().text(), "bad instance id");
}

}  // namespace
}  // namespace quillomere
