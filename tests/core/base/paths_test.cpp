/*
 * Tests the path helpers. data_dir picks the data root, with the environment and the home from the
 * password database injected as functions. is_safe_file_name bounds a single name. safe_join
 * normalises a relative path under a root and refuses escapes from it.
 */
#include <gtest/gtest.h>

#include <map>

#include "base/paths.hpp"

using namespace quillomere;

namespace {

// The map is captured by value, so the getter outlives the case it came from. An absent name gives
// nullopt, which is distinct from a name set to "".
EnvGetter env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}
// Stands for the password-database home lookup: nullopt when there is no entry, otherwise the
// given string.
PasswdHome pw_of(std::optional<std::string> home) {
    return [home] { return home; };
}

}  // namespace

TEST(DataRoot, ChoosesXdgThenHomeThenPasswdThenWorkingFolder) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> pw;
        std::string root;
    };
    // XDG_DATA_HOME counts only when it is absolute and not empty. Failing that, data_dir uses
    // HOME/.local/share, then the password home, then the relative ./quillomere. A password home
    // of "" falls through just as a missing one does.
    const Case cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/a"}}, "/pw", "/data/quillomere"},
        {{{"XDG_DATA_HOME", "rel/data"}, {"HOME", "/home/a"}}, "/pw", "/home/a/.local/share/quillomere"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/a"}}, "/pw", "/home/a/.local/share/quillomere"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", ""}}, "/pw", "/pw/.local/share/quillomere"},
        {{}, "/pw", "/pw/.local/share/quillomere"},
        {{}, "", "./quillomere"},
        {{}, std::nullopt, "./quillomere"},
    };
    for (const auto& c : cases) EXPECT_EQ(data_dir(env_of(c.env), pw_of(c.pw)).string(), c.root) << c.root;
}

TEST(SafeNames, SingleComponentOfOneTo200Bytes) {
    std::string two_byte_100, two_byte_101;
    for (int i = 0; i < 100; ++i) two_byte_100 += "ä";
    two_byte_101 = two_byte_100 + "ä";
    struct Case {
        std::string name;
        bool safe;
    };
    // The limit of 200 counts bytes, not characters. 100 copies of the two-byte "ä" make 200 bytes
    // and pass; 101 copies make 202 and fail. A backslash is an ordinary character here, while a
    // slash, ".", ".." and an embedded NUL are refused.
    const Case cases[] = {
        {"", false},
        {std::string(200, 'a'), true},
        {std::string(201, 'a'), false},
        {two_byte_100, true},
        {two_byte_101, false},
        {"a/b", false},
        {"a/", false},
        {"/", false},
        {".", false},
        {"..", false},
        {".hidden", true},
        {"a\\b", true},
        {"with space", true},
        {"...", true},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_file_name(c.name), c.safe) << c.name;
}

TEST(SafeJoin, JoinsPlainPartsAndRefusesEscapes) {
    const fs::path root = "/r";
    struct Case {
        std::string rel;
        std::string result;  // empty: an error with `error`
        std::string error;
    };
    // Backslashes count as separators, so "..\\x" is reported as "../x". "." parts and doubled
    // slashes drop out, and a path that reduces to nothing is "empty path" rather than unsafe. Any
    // ".." is refused, even one that would stay under the root, such as "a/../b".
    const Case cases[] = {
        {"a/./b//c", "/r/a/b/c", ""},
        {"a\\b", "/r/a/b", ""},
        {"./x", "/r/x", ""},
        {"x/", "/r/x", ""},
        {"../x", "", "unsafe path: ../x"},
        {"..\\x", "", "unsafe path: ../x"},
        {"/etc/x", "", "unsafe path: /etc/x"},
        {"\\etc\\x", "", "unsafe path: /etc/x"},
        {"a/../b", "", "unsafe path: a/../b"},
        {"a/..", "", "unsafe path: a/.."},
        {"", "", "empty path"},
        {".", "", "empty path"},
        {"./", "", "empty path"},
        {".//./", "", "empty path"},
        {std::string("a\0b", 3), "", std::string("unsafe path: a\0b", 16)},
    };
    for (const auto& c : cases) {
        auto r = safe_join(root, c.rel);
        if (c.result.empty()) {
            ASSERT_FALSE(r) << c.rel;
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            ASSERT_TRUE(r) << c.rel << ": " << r.error().text();
            EXPECT_EQ(r->string(), c.result);
        }
    }
}
