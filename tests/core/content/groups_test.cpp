/*
 * Tests group names and groups.json, the per-instance map from a content file's base name to its
 * group. validate_group_name trims the name and checks its length and characters.
 * set_content_group puts files into a group or takes them out, validating everything before it
 * writes. parse_groups and load_groups read the map back, and a damaged file loads as an empty
 * map.
 */
#include "content/groups.hpp"

#include <gtest/gtest.h>

#include "testutil.hpp"

namespace quillomere {
namespace {

// Every refused name gives this one error text, whatever the cause.
constexpr const char* kBadName = "invalid group name (1 to 40 characters)";

TEST(GroupName, Rule) {
    struct Case {
        std::string name;
        std::optional<std::string> want;  // none: refused
    };
    // 40 two-byte "é" make 80 bytes yet pass, while 41 characters fail, so the limit counts
    // characters, not bytes.
    const std::string accents40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "é";
        return s;
    }();
    // White space at either end, including U+3000 and a newline, is trimmed. A tab or C1 control
    // inside is refused, while a no-break space inside is kept. Names that are empty after
    // trimming are refused.
    const Case cases[] = {
        {"  Performance \u3000", "Performance"},
        {accents40, accents40},
        {accents40 + "e", std::nullopt},
        {std::string(40, 'a'), std::string(40, 'a')},
        {std::string(41, 'a'), std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"a\tb", std::nullopt},
        {"Tools\n", "Tools"},
        {"a\u0085b", std::nullopt},  // a C1 control character
        {"a\u00a0b", "a\u00a0b"},  // white space inside stays
    };
    for (const Case& c : cases) {
        auto got = validate_group_name(c.name);
        if (!c.want) {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().text(), kBadName);
        } else {
            ASSERT_TRUE(got) << c.name;
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(SetContentGroup, KeysAreBaseNamesAndAnEmptyMapDeletesTheFile) {
    test::TempDir root;
    test::write_instance_record(root.path(), "i");
    const fs::path file = root / "instances/i/groups.json";
    // "x.jar.disabled" and "x.jar" share the key "x.jar", so the map gets two keys, written in key
    // order with the trimmed group name.
    ASSERT_TRUE(set_content_group(root.path(), "i", {"x.jar.disabled", "x.jar", "b.zip"}, " Perf "));
    EXPECT_EQ(test::read_text(file), R"({"b.zip":"Perf","x.jar":"Perf"})");
    EXPECT_EQ(load_groups(root.path(), "i").at("x.jar"), "Perf");

    ASSERT_TRUE(set_content_group(root.path(), "i", {"b.zip"}, "Looks"));
    EXPECT_EQ(test::read_text(file), R"({"b.zip":"Looks","x.jar":"Perf"})");
    // Taking a file out that has no entry leaves the file byte for byte as it was.
    ASSERT_TRUE(set_content_group(root.path(), "i", {"nothing.jar"}, std::nullopt));
    EXPECT_EQ(test::read_text(file), R"({"b.zip":"Looks","x.jar":"Perf"})");

    ASSERT_TRUE(forget_group_entry(root.path(), "i", "x.jar.disabled"));
    // After x.jar's entry is dropped through its disabled name, removing b.zip empties the map,
    // which deletes the file instead of writing "{}".
    ASSERT_TRUE(set_content_group(root.path(), "i", {"b.zip"}, std::nullopt));
    EXPECT_FALSE(fs::exists(file));
    // Nothing to take out and nothing there: still a success.
    EXPECT_TRUE(set_content_group(root.path(), "i", {"b.zip"}, std::nullopt));
}

TEST(SetContentGroup, RefusesBeforeWritingAnything) {
    test::TempDir root;
    test::write_instance_record(root.path(), "i");
    const fs::path file = root / "instances/i/groups.json";
    test::write_text(file, R"({"a.jar":"G"})");
    struct Case {
        std::string id;
        std::vector<std::string> files;
        std::optional<std::string> group;
        const char* error;
    };
    // A traversal in the id or a file name, a 201-character name, 5001 files and a bad group name
    // each fail with their own text, and the file is never touched.
    const Case cases[] = {
        {"../i", {"a.jar"}, "G", "bad instance id"},
        {"i", {"a.jar", "../x"}, "G", "bad file reference"},
        {"i", {std::string(201, 'a')}, "G", "bad file reference"},
        {"i", std::vector<std::string>(5001, "a.jar"), "G", "bad file reference"},
        {"i", {"a.jar"}, "\t", kBadName},
    };
    for (const Case& c : cases) {
        auto got = set_content_group(root.path(), c.id, c.files, c.group);
        ASSERT_FALSE(got) << c.error;
        EXPECT_EQ(got.error().text(), c.error);
        EXPECT_EQ(test::read_text(file), R"({"a.jar":"G"})");
    }
    // 5000 files, even all duplicates, are accepted.
    EXPECT_TRUE(set_content_group(root.path(), "i", std::vector<std::string>(5000, "a.jar"), "H"));
}

TEST(Groups, DamagedFileReadsEmpty) {
    // A null value, a top-level array, trailing text and empty text each fail to parse. A repeated
    // key is accepted, and the later value wins.
    for (const char* text : {R"({"a.jar":null})", "[]", R"({"a.jar":"G"} [])", ""}) {
        auto parsed = parse_groups(text);
        EXPECT_FALSE(parsed) << text;
    }
    auto later = parse_groups(R"({"a.jar":"G","a.jar":"H"})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->at("a.jar"), "H");
    test::TempDir root;
    test::write_instance_record(root.path(), "i");
    test::write_text(root / "instances/i/groups.json", R"({"a.jar":null})");
    // load_groups turns the parse failure into an empty map instead of an error.
    EXPECT_TRUE(load_groups(root.path(), "i").empty());
}

}  // namespace
}  // namespace quillomere
