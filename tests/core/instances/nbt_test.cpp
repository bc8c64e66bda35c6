/*
 * Unit tests for the lossy UTF-8 cleaner and the server-list NBT reader. read_server_icons is fed
 * byte strings built with NbtBuilder or nbt_server_list, including truncated, malformed, deeply
 * nested and over-long inputs, and each case fixes which ip/icon pairs come back. skip_nbt_value
 * is driven directly through an NbtReader, checking both its success flag and how far pos moved.
 * One test reads real files found under realdata_dir.
 */
#include "instances/nbt.hpp"

#include <gtest/gtest.h>

#include "nbt_builder.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::NbtBuilder;
using test::nbt_server_list;

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
    struct Case {
        std::string in, out;
    };
    // Each invalid byte or sequence becomes one replacement sequence, so replacements are counted
    // per bad unit. The two-byte overlong form gives two, the six surrogate bytes give six and the
    // out-of-range four-byte form gives four. A valid four-byte character and non-ASCII text pass
    // through unchanged.
    const Case cases[] = {
        {"plain", "plain"},
        {"Minecraft 服务器", "Minecraft 服务器"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // the game's NUL encoding
        {"\xED\xA0\xBD\xED\xB8\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogates
        {"\xE2\x82", "\xEF\xBF\xBD"},                      // cut at the end: one replacement
        {"\xE2\x82x", "\xEF\xBF\xBDx"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
}

TEST(ServerIcons, ReadsTheGamesListInFileOrder) {
    // Pairs come back in file order, and an empty icon string still counts as present.
    auto bytes = nbt_server_list({{"a.example", "QUFB"}, {"b.example:25566", ""}, {"c.example", "Q0ND"}});
    EXPECT_EQ(read_server_icons(bytes),
              (std::vector<ServerIcon>{{"a.example", "QUFB"}, {"b.example:25566", ""}, {"c.example", "Q0ND"}}));
}

TEST(ServerIcons, DropsElementsWithoutBothStrings) {
    // An element lacking either its ip or its icon is dropped, while the complete element after it
    // is still kept.
    auto bytes = nbt_server_list({{"no-icon.example", std::nullopt}, {std::nullopt, "QUFB"}, {"ok.example", "QUFB"}});
    EXPECT_EQ(read_server_icons(bytes), (std::vector<ServerIcon>{{"ok.example", "QUFB"}}));
}

TEST(ServerIcons, SkipsOtherMembersAndNonStringValues) {
    NbtBuilder b;
    b.begin_compound("root").int_member("version", 1);
    // An ip inside an unrelated compound and a string member named servers are both ignored; only
    // list-typed servers members are searched.
    b.begin_compound("other").string_member("ip", "not.this").end();
    b.tag(8, "servers").str("a string, not a list");
    b.list("servers", 10, 3);
    // ip as a byte: skipped, so the element has no ip
    b.tag(1, "ip").u8(7).string_member("icon", "QUFB").end();
    // later members of the same name replace earlier ones; nested values skipped
    b.string_member("ip", "first").string_member("ip", "second").string_member("icon", "QkJC");
    // The nested compound and the long array inside the second element must be skipped whole, so
    // that parsing resumes at that element's end tag.
    b.begin_compound("nested").list("l", 3, 2).i32(1).i32(2).end();
    b.tag(12, "longs").i32(2).i32(0).i32(0).i32(0).i32(0);
    b.end();
    // A byte array with a negative length is skipped as empty, so this third element still yields
    // its pair.
    b.tag(7, "bytes").i32(-5).string_member("ip", "neg.example").string_member("icon", "").end();
    // A second servers list later in the root appends its elements after those of the first list.
    b.list("servers", 10, 1).string_member("ip", "second.list").string_member("icon", "Q0ND").end();
    b.end();
    // The first element is dropped because its byte-typed ip does not count. The second keeps the
    // last of its repeated ips.
    EXPECT_EQ(read_server_icons(b.bytes()), (std::vector<ServerIcon>{{"second", "QkJC"},
                                                                      {"neg.example", ""},
                                                                      {"second.list", "Q0ND"}}));
}

TEST(ServerIcons, MalformedInputGivesWhatWasCompleteBefore) {
    const std::string good = nbt_server_list({{"a.example", "QUFB"}, {"b.example", "QkJC"}});
    // Every truncation: never a crash, never more than the complete elements.
    for (std::size_t n = 0; n <= good.size(); ++n) {
        auto got = read_server_icons(std::string_view(good).substr(0, n));
        EXPECT_LE(got.size(), 2u);
        // Only the full input, or the input cut by its final byte, may give both pairs; every
        // shorter prefix gives at most one.
        if (n < good.size() - 1) {
            EXPECT_LE(got.size(), 1u) << n;
        }
    }

    struct Case {
        const char* what;
        std::string bytes;
        std::size_t pairs;
    };
    // Each malformed input gives no pairs, except the element-cut case, which keeps the one
    // element finished before the cut.
    const Case cases[] = {
        {"empty", "", 0},
        {"gzip instead of plain NBT", std::string("\x1f\x8b\x08\x00\x00\x00", 6), 0},
        {"root name cut", std::string("\x0a\x00\x05" "ab", 5), 0},
        {"root is a list", std::string("\x09\x00\x00", 3), 0},
        {"unknown type", NbtBuilder().begin_compound("").tag(13, "x").bytes() + good, 0},
        {"servers list of strings", NbtBuilder().begin_compound("").list("servers", 8, 2).str("a").str("b").end().bytes(), 0},
        {"negative list count", NbtBuilder().begin_compound("").list("servers", 10, -1).end().bytes(), 0},
        {"string longer than the data", NbtBuilder().begin_compound("").list("servers", 10, 1).tag(8, "ip").u16(500).raw("x").bytes(), 0},
        {"huge array length", NbtBuilder().begin_compound("").tag(12, "l").i32(0x7fffffff).bytes(), 0},
        {"element cut after a complete one",
         NbtBuilder().begin_compound("").list("servers", 10, 2).string_member("ip", "a").string_member("icon", "").end()
             .string_member("ip", "b").bytes(), 1},
        {"list element type 0 with a count", NbtBuilder().begin_compound("").list("x", 0, 3).bytes() + good.substr(3), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(read_server_icons(c.bytes).size(), c.pairs) << c.what;
}

TEST(ServerIcons, NestingIsLimitedToThirteenLevels) {
    // nbt_nested_lists(n): the innermost list sits n + 1 levels deep.
    EXPECT_EQ(read_server_icons(test::nbt_nested_lists(11)).size(), 1u);
    EXPECT_EQ(read_server_icons(test::nbt_nested_lists(12)).size(), 0u);
    EXPECT_EQ(read_server_icons(test::nbt_nested_lists(5000)).size(), 0u);  // no deep recursion
}

TEST(ServerIcons, LongListsAreConsumedOnlyUpToTheirLimit) {
    // Six hundred elements each have an ip and an empty icon. Only the first 500 are read, so
    // index 499 is the last one returned and index 500 never appears.
    std::vector<test::NbtServer> many(600, {"x.example", "", std::nullopt});
    many[499].ip = "last.read";
    many[500].ip = "never.read";
    auto got = read_server_icons(nbt_server_list(many));
    ASSERT_EQ(got.size(), 500u);
    EXPECT_EQ(got.back().ip, "last.read");
}

TEST(ServerIcons, SkipStepsCheckEveryLength) {
    struct Case {
        std::uint8_t type;
        std::string payload;
        bool ok;
        std::uint64_t consumed;
    };
    // Payloads are bare values without tag headers, and consumed is the expected reader position
    // after a successful skip. For example, type 7 with length prefix 2 takes 4 + 2 = 6 bytes. A
    // skip fails when the payload is shorter than its declared length or the type code is unknown.
    const Case cases[] = {
        {1, "x", true, 1},
        {4, "1234567", false, 0},
        {6, "12345678", true, 8},
        {7, std::string("\x00\x00\x00\x02" "ab", 6), true, 6},
        {7, std::string("\xff\xff\xff\xff", 4), true, 4},  // negative length counts as 0
        {11, std::string("\x00\x00\x00\x01" "abc", 7), false, 0},
        {12, std::string("\x40\x00\x00\x00", 4), false, 0},
        {9, std::string("\x01\x00\x00\x00\x02" "ab", 7), true, 7},
        {9, std::string("\x00\x80\x00\x00\x00", 5), true, 5},  // negative count: nothing more
        {10, std::string("\x01\x00\x01" "a" "\x05\x00", 6), true, 6},
        {10, std::string("\x01\x00\x01" "a" "\x05", 5), false, 0},
        {0, "", false, 0},
        {13, "", false, 0},
    };
    for (const Case& c : cases) {
        NbtReader r{c.payload, 0};
        EXPECT_EQ(skip_nbt_value(r, c.type, 1), c.ok) << int(c.type) << " " << c.payload.size();
        // The position is checked only when the skip succeeds.
        if (c.ok) {
            EXPECT_EQ(r.pos, c.consumed);
        }
    }
    // Even a one-byte value is refused when the third argument is 13.
    NbtReader r{"x", 0};
    EXPECT_FALSE(skip_nbt_value(r, 1, 13));
}

TEST(ServerIcons, ReadsTheRealServerList) {
    QM_REQUIRE_REALDATA();
    auto bytes = test::read_text(test::realdata_dir() / "nbt" / "servers.dat");
    auto got = read_server_icons(bytes);
    ASSERT_EQ(got.size(), 6u);  // seven servers, one without an icon
    EXPECT_EQ(got[0].ip, "mc.nyaacat.com");
    for (const ServerIcon& s : got) EXPECT_TRUE(s.icon.starts_with("iVBORw0KGgo")) << s.ip;

    // A server list from another data set holds no complete pairs and must give an empty result.
    auto empty = test::read_text(test::realdata_dir() / "nbt" / "some-hunters-1.18" / "servers.dat");
    EXPECT_TRUE(read_server_icons(empty).empty());
}

}  // namespace
}  // namespace quillomere
