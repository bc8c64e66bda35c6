#include "content/metadata.hpp"

#include <gtest/gtest.h>

#include "base/fsutil.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

TEST(ModEntries, ReadingTable) {
    struct Case {
        const char* text;
        const char* compact;  // the map written again; nullptr when the text fails
    };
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
    EXPECT_LT(text.find("Z.jar"), text.find("a.jar"));
    EXPECT_LT(text.find("a.jar"), text.find("é.jar"));
    EXPECT_EQ(load_mod_entries(root.path(), "i"), entries);

    ASSERT_TRUE(save_mod_entries(root.path(), "i", {}));
    EXPECT_EQ(test::read_text(root / "instances/i/mods.json"), "{}");

    test::write_text(root / "instances/i/mods.json", "{\"a.jar\":");
    EXPECT_TRUE(load_mod_entries(root.path(), "i").empty());
    EXPECT_TRUE(load_mod_entries(root.path(), "missing").empty());
    EXPECT_TRUE(temp_files_of(json_tmp_path(root / "instances/i/mods.json")).empty());
}

TEST(BaseName, DropsOneDisabledSuffix) {
    EXPECT_EQ(content_base_name("a.jar.disabled"), "a.jar");
    EXPECT_EQ(content_base_name("a.jar.disabled.disabled"), "a.jar.disabled");
    EXPECT_EQ(content_base_name("a.jar.DISABLED"), "a.jar.DISABLED");
    EXPECT_EQ(content_base_name("a.jar"), "a.jar");
}

}  // namespace
}  // namespace quillomere
