/*
 * Tests server addresses and each instance's list of played servers. It covers which addresses are
 * valid, pulling an address out of a log's connecting line, treating two spellings as one server,
 * recording joins newest first, and picking a server's icon out of an NBT servers.dat.
 * Played-server files are JSON arrays of [address, time] pairs, read back as raw text to pin their
 * exact form. servers.dat fixtures come from test::nbt_server_list, and one test reads a real file
 * when real data is present.
 */
#include "instances/servers.hpp"

#include <gtest/gtest.h>
#include <thread>

#include "base/text.hpp"
#include "instances/instance.hpp"
#include "nbt_builder.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::TempDir;

TEST(ServerAddress, FollowsTheAddressRule) {
    struct Case {
        std::string address;
        bool ok;
    };
    // Passing cases: up to 255 characters made of letters, digits, dots, dashes, underscores, a
    // port colon, or a bracketed IPv6 form. Failing cases: empty, 256 characters, a leading dash
    // or dot, a blank, a slash, or a non-ASCII letter.
    const Case cases[] = {
        {"10.0.0.5", true},
        {"play.example.com:25566", true},
        {"[2001:db8::1]", true},
        {"under_score-1", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {"", false},
        {"-lead", false},
        {".lead", false},
        {"with blank", false},
        {"a/b", false},
        {"ümlaut.de", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_valid_server_address(c.address), c.ok) << c.address;
}

TEST(ServerAddress, ComesFromTheConnectingLine) {
    struct Case {
        std::string line;
        std::optional<std::string> address;
    };
    // The port after ", " is read from its leading digits. 25565 is dropped and any other port is
    // appended; a port with no digits leaves the host alone. Blanks around both parts are trimmed,
    // and only the first "Connecting to" on a line counts. A missing comma, an empty host or an
    // invalid host gives no address.
    const Case cases[] = {
        {"[12:00:01] [Render thread/INFO]: Connecting to 10.0.0.5, 25565", "10.0.0.5"},
        {"[12:00:01] [Render thread/INFO]: Connecting to 10.0.0.5, 25566", "10.0.0.5:25566"},
        {"Connecting to 10.0.0.5", std::nullopt},
        {"Connecting to 10.0.0.5, 25565abc", "10.0.0.5"},
        {"Connecting to 10.0.0.5, 25566abc", "10.0.0.5:25566"},
        {"Connecting to 10.0.0.5, x", "10.0.0.5"},
        {"Connecting to 10.0.0.5, ", std::nullopt},  // trimmed before the split: no ", " left
        {"Connecting to  lobby.example , 1234  ", "lobby.example:1234"},
        {"Connecting to a.example, 1 Connecting to b.example, 2", "a.example:1"},
        {"Connecting to , 25565", std::nullopt},
        {"Connecting to bad host, 25565", std::nullopt},
        {"Connectingto x, 1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(server_from_log_line(c.line), c.address) << c.line;
}

TEST(ServerAddress, SameServerIgnoresCaseBlanksAndTheDefaultPort) {
    struct Case {
        std::string a, b;
        bool same;
    };
    // Before comparing, blanks are trimmed, case is folded beyond ASCII, and :25565 is dropped, so
    // even lobby:25565:25565 equals lobby. Any other port keeps two addresses apart.
    const Case cases[] = {
        {"Lobby:25565", " lobby ", true},
        {"lobby:25565:25565", "lobby", true},
        {"lobby:25566", "lobby", false},
        {"LOBBY.Example", "lobby.example", true},
        {"ÄRGER.de", "ärger.de", true},
        {"ΟΔΟΣ", "οδος", true},
    };
    for (const Case& c : cases) EXPECT_EQ(same_server(c.a, c.b), c.same) << c.a << " / " << c.b;
    // The two-byte İ lowercases to a three-byte result, so lowercasing can change the byte length.
    EXPECT_EQ(unicode_lower("İ"), "i\xCC\x87");
}

class PlayedServers : public ::testing::Test {
protected:
    TempDir root;
    // Only the instance folder is created, so the played-servers file can be written there. file()
    // reads it back verbatim.
    void SetUp() override { fs::create_directories(instance_dir(root.path(), "inst")); }
    std::string file() { return test::read_text(played_servers_path(root.path(), "inst")); }
};

TEST_F(PlayedServers, NewestFirstWithoutRepeatsAndAtMostFive) {
    record_played_server(root.path(), "inst", "a.example", 100);
    EXPECT_EQ(file(), R"([["a.example",100]])");
    record_played_server(root.path(), "inst", "b.example", 200);
    // Recording a.example again moves it to the front with its new time; it does not add a second
    // row.
    record_played_server(root.path(), "inst", "a.example", 300);
    EXPECT_EQ(file(), R"([["a.example",300],["b.example",200]])");
    for (int k = 0; k < 4; ++k) record_played_server(root.path(), "inst", "s" + std::to_string(k), 400 + k);
    // After four more joins the list is capped at five, and b.example, the oldest, falls off.
    EXPECT_EQ(file(), R"([["s3",403],["s2",402],["s1",401],["s0",400],["a.example",300]])");
    EXPECT_EQ(read_played_servers(root.path(), "inst").front(), (PlayedServer{"s3", 403}));
}

TEST_F(PlayedServers, GarbageIsReplacedAndBadInputWritesNothing) {
    const auto path = played_servers_path(root.path(), "inst");
    // Each text is unusable: not JSON, a row of three, a negative time, an object, a fractional
    // time. Reading gives an empty list, and the next record replaces the file with a fresh
    // one-row list.
    for (const char* garbage : {"not json", R"([["a",1,2]])", R"([["a",-1]])", R"({"a":1})", R"([["a",1.5]])"}) {
        test::write_text(path, garbage);
        EXPECT_TRUE(read_played_servers(root.path(), "inst").empty()) << garbage;
        record_played_server(root.path(), "inst", "fresh.example", 7);
        EXPECT_EQ(file(), R"([["fresh.example",7]])");
    }
    fs::remove(path);
    // An invalid address, an id that climbs out with .., and a 65-character id are each refused,
    // and no file is written.
    record_played_server(root.path(), "inst", "bad address", 1);
    record_played_server(root.path(), "../x", "ok.example", 1);
    record_played_server(root.path(), std::string(65, 'a'), "ok.example", 1);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(root.path() / "instances" / "x"));
    // No instance folder: the write fails quietly.
    record_played_server(root.path(), "missing", "ok.example", 1);
    EXPECT_FALSE(fs::exists(instance_dir(root.path(), "missing")));
}

TEST_F(PlayedServers, JoinsAtTheSameMomentAreAllKept) {
    for (int round = 0; round < 20; ++round) {
        fs::remove(played_servers_path(root.path(), "inst"));
        std::vector<std::thread> threads;
        for (int k = 0; k < 5; ++k)
            threads.emplace_back([&, k] { record_played_server(root.path(), "inst", "s" + std::to_string(k), 1); });
        for (auto& t : threads) t.join();
        ASSERT_EQ(read_played_servers(root.path(), "inst").size(), 5u) << file();
    }
}

class ServerPicture : public ::testing::Test {
protected:
    TempDir root;
    fs::path dat() { return instance_game_dir(root.path(), "inst") / "servers.dat"; }
    void SetUp() override { fs::create_directories(instance_game_dir(root.path(), "inst")); }
    std::optional<std::string> picture(std::string_view address) {
        // Looks up the icon for an address in this instance's servers.dat.
        return server_picture(root.path(), "inst", address);
    }
};

TEST_F(ServerPicture, TakesTheFirstEntryOfTheSameServer) {
    // Lobby:25565 and lobby both match lobby. The first matching entry's icon is used, as a data
    // URL, and a different port matches nothing.
    test::write_text(dat(), test::nbt_server_list({{"other", "T1RI"}, {"Lobby:25565", "QUFB"}, {"lobby", "QkJC"}}));
    EXPECT_EQ(picture("lobby"), "data:image/png;base64,QUFB");
    EXPECT_EQ(picture("LOBBY:25565"), "data:image/png;base64,QUFB");
    EXPECT_EQ(picture("lobby:25566"), std::nullopt);
}

TEST_F(ServerPicture, RefusesUnusableIcons) {
    struct Case {
        std::string icon;
        bool shown;
    };
    // An empty icon still counts as shown, and so does one of 65535 characters. A line break, or a
    // character outside the base64 alphabet, hides it.
    const Case cases[] = {
        {"", true},
        {std::string(65535, 'A'), true},  // the longest string NBT can hold
        {"QUFB\nQkJC", false},
        {"QUFB-", false},
    };
    for (const Case& c : cases) {
        test::write_text(dat(), test::nbt_server_list({{"s", c.icon}}));
        EXPECT_EQ(picture("s").has_value(), c.shown) << c.icon.size();
    }
}

TEST_F(ServerPicture, ReadsFilesUpToFourMebibytes) {
    // Pad the list with a byte array after the servers to reach the exact size.
    auto sized = [](std::size_t total) {
        std::string head = test::nbt_server_list({{"s", "QUFB"}});
        head.pop_back();  // reopen the root
        test::NbtBuilder b;
        b.raw(head).tag(7, "pad");
        const std::size_t fixed = b.bytes().size() + 4 + 1;
        b.i32(static_cast<std::int32_t>(total - fixed)).raw(std::string(total - fixed, 'x')).end();
        return b.bytes();
    };
    // At 4194304 bytes (4 MiB) the file is read. One byte more and it is skipped, as is a
    // directory standing in its place.
    test::write_text(dat(), sized(4194304));
    EXPECT_TRUE(picture("s").has_value());
    test::write_text(dat(), sized(4194305));
    EXPECT_FALSE(picture("s").has_value());
    fs::remove(dat());
    fs::create_directory(dat());
    EXPECT_FALSE(picture("s").has_value());
}

TEST_F(ServerPicture, FindsTheRealListsIcons) {
    QM_REQUIRE_REALDATA();
    fs::copy_file(test::realdata_dir() / "nbt" / "servers.dat", dat());
    // The first two icons were written with line breaks and are not shown.
    EXPECT_FALSE(picture("MC.NYAACAT.COM").has_value());
    // Counts the addresses whose icon comes back as a PNG data URL; addresses without a picture
    // are skipped.
    int shown = 0;
    for (const char* ip : {"mc.nyaacat.com", "play.yck-network.org", "play.minecraft.jp", "crafter.me",
                           "mc.cloudgap.net", "play.mcndsj.com", "dx1.mcplay.cn"}) {
        auto got = picture(ip);
        if (!got) continue;
        ++shown;
        EXPECT_TRUE(got->starts_with("data:image/png;base64,iVBORw0KGgo")) << ip;
    }
    EXPECT_EQ(shown, 4);
}

}  // namespace
}  // namespace quillomere
