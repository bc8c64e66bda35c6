/*
 * Tests the list of recently played worlds and servers across instances. The fixture makes
 * instance game folders under a temporary data root. A world is faked as a saves folder with a
 * level.dat whose modification time stands for the play time, and a server join is faked through
 * record_played_server or an options.txt lastServer line. Each test calls recent_play_entries or
 * recent_entries_of and compares the entries, flattened to kind:instance:target strings, to check
 * order, the count cut, which pictures are read and the JSON shape.
 */
#include "instances/recent.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "nbt_builder.hpp"
#include "base/paths.hpp"
#include "instances/servers.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::TempDir;
using test::write_text;

class Recent : public ::testing::Test {
protected:
    TempDir dir;
    fs::path root;
    // a has an icon name and b has none, so the JSON output can be checked both with and without
    // an icon.
    Instance a, b;
    void SetUp() override {
        root = dir.path();
        a = make("alpha", "Alpha", "icon-1.png");
        b = make("beta", "Beta", std::nullopt);
    }
    // Builds the instance record in memory and creates only its game directory. No instance record
    // is stored, which is why the recent_play test uses new_instance instead.
    Instance make(std::string id, std::string name, std::optional<std::string> icon) {
        Instance i;
        i.id = std::move(id);
        i.name = std::move(name);
        i.mc_version = "1.20.1";
        i.loader = Loader::fabric;
        i.icon = std::move(icon);
        fs::create_directories(instance_game_dir(root, i.id));
        return i;
    }
    // Sets both access and modification time to secs seconds after the epoch. ASSERT_EQ inside a
    // void helper returns only from the helper, so a failure is recorded but the calling test
    // carries on.
    static void set_mtime(const fs::path& p, std::int64_t secs) {
        struct utimbuf t {static_cast<time_t>(secs), static_cast<time_t>(secs)};
        ASSERT_EQ(::utime(p.c_str(), &t), 0) << p;
    }
    // The level.dat mtime gives the entry's time. The world folder is returned so callers can put
    // an icon.png beside it.
    fs::path world(const Instance& i, const std::string& name, std::int64_t when) {
        fs::path w = instance_game_dir(root, i.id) / "saves" / name;
        fs::create_directories(w);
        write_text(w / "level.dat", "x");
        set_mtime(w / "level.dat", when);
        return w;
    }
    // Flattens each entry to kind:instance_id:target so a whole ordering compares in one
    // EXPECT_EQ.
    static std::vector<std::string> targets(const std::vector<RecentEntry>& list) {
        std::vector<std::string> out;
        for (const auto& e : list) out.push_back(e.kind + ":" + e.instance_id + ":" + e.target);
        return out;
    }
    using Names = std::vector<std::string>;
};

TEST_F(Recent, SortsNewestFirstKeepingCollectionOrderForEqualTimes) {
    world(a, "Old", 100);
    world(a, "Same", 500);
    // This join has the same time, 500, as the world Same. The expected list puts ties in
    // collection order: all of alpha before beta, and within alpha its world before its recorded
    // server.
    record_played_server(root, "alpha", "srv.example", 500);
    // Only the first lastServer line counts, and its value is trimmed, so opt.example appears and
    // other does not. That entry takes the file's mtime, 300.
    write_text(instance_game_dir(root, "alpha") / "options.txt", "fov:1\nlastServer: opt.example \nlastServer:other\n");
    set_mtime(instance_game_dir(root, "alpha") / "options.txt", 300);
    world(b, "BetaWorld", 500);
    // A save folder without a level.dat, and one whose level.dat is a directory, give no entries.
    fs::create_directories(instance_game_dir(root, "alpha") / "saves" / "NoLevel");
    fs::create_directories(instance_game_dir(root, "alpha") / "saves" / "DirLevel" / "level.dat");

    auto got = recent_play_entries(root, {a, b}, 100);
    EXPECT_EQ(targets(got), (Names{"world:alpha:Same", "server:alpha:srv.example", "world:beta:BetaWorld",
                                   "server:alpha:opt.example", "world:alpha:Old"}));
    EXPECT_EQ(got[3].when, 300u);
    // Key order is fixed. No servers.dat was written here, so the server has no picture and
    // picture serialises as null.
    EXPECT_EQ(to_compact(recent_entry_json(got[1])),
              R"({"kind":"server","instance_id":"alpha","instance_name":"Alpha","mc_version":"1.20.1",)"
              R"("loader":"fabric","icon":"icon-1.png","target":"srv.example","when":500,"picture":null})");
    // b was made without an icon, so icon is present as null rather than missing.
    EXPECT_TRUE(recent_entry_json(got[2])["icon"].is_null());
}

TEST_F(Recent, LimitCutsToAtMostTwelve) {
    for (int k = 0; k < 20; ++k) world(a, "w" + std::to_string(k), 1000 + k);
    // A limit of 0 gives an empty list, a limit above 12 is capped at 12, and the newest world,
    // w19 at time 1019, comes first.
    EXPECT_TRUE(recent_play_entries(root, {a}, 0).empty());
    EXPECT_EQ(recent_play_entries(root, {a}, 3).size(), 3u);
    EXPECT_EQ(recent_play_entries(root, {a}, 100).size(), 12u);
    EXPECT_EQ(recent_play_entries(root, {a}, 3)[0].target, "w19");
}

TEST_F(Recent, PicturesAreReadOnlyForTheCardsLeftAfterTheCut) {
    // Thirty worlds with icons, then five beta servers at 2000 to 2004, newer than every world.
    // The callback records each picture file that is read.
    for (int k = 0; k < 30; ++k) write_text(world(a, "w" + std::to_string(k), 1000 + k) / "icon.png", "png");
    for (int k = 0; k < 5; ++k) record_played_server(root, "beta", "s" + std::to_string(k), 2000 + k);
    std::vector<fs::path> reads;
    auto got = recent_play_entries(root, {a, b}, 4, [&](const fs::path& p) { reads.push_back(p); });
    ASSERT_EQ(got.size(), 4u);
    // One read per kept entry, servers included, so a limit of 4 gives 4 reads and not 35.
    EXPECT_EQ(reads.size(), 4u);
    reads.clear();
    got = recent_play_entries(root, {a, b}, 7, [&](const fs::path& p) { reads.push_back(p); });
    EXPECT_EQ(reads.size(), 7u);
    // The five servers come first, then w29 and w28, so index 6 is w28 and its icon comes back as
    // a base64 data URL.
    EXPECT_EQ(got[6].target, "w28");
    EXPECT_EQ(got[6].picture, "data:image/png;base64," + base64_encode("png"));
}

TEST_F(Recent, WorldIconsUpTo200KiB) {
    // The cut is at 204800 bytes: exactly 200 KiB gets a picture and one byte more gets none. The
    // times 2, 1 and 0 fix the order.
    write_text(world(a, "Fits", 2) / "icon.png", std::string(204800, 'p'));
    write_text(world(a, "TooBig", 1) / "icon.png", std::string(204801, 'p'));
    world(a, "None", 0);
    auto got = recent_play_entries(root, {a}, 12);
    ASSERT_EQ(targets(got), (Names{"world:alpha:Fits", "world:alpha:TooBig", "world:alpha:None"}));
    EXPECT_TRUE(got[0].picture.has_value());
    EXPECT_FALSE(got[1].picture.has_value());
    EXPECT_FALSE(got[2].picture.has_value());
}

TEST_F(Recent, LastServerOfTheOptionsFile) {
    struct Case {
        std::string options;
        Names expected;
    };
    // Each options text gets mtime 5, older than the recorded join at 10. A valid new address adds
    // a second entry. A trailing CR is dropped, and a match with the recorded server is not
    // repeated. An empty first lastServer hides later lines. An invalid address, or a file that is
    // not UTF-8, adds nothing. A missing final newline does not matter.
    const Case cases[] = {
        {"lastServer:10.0.0.5\n", {"server:alpha:known.example", "server:alpha:10.0.0.5"}},
        {"lastServer:known.example\r\n", {"server:alpha:known.example"}},
        {"lastServer:\nlastServer:10.0.0.5\n", {"server:alpha:known.example"}},
        {"lastServer:bad address\n", {"server:alpha:known.example"}},
        {"fov:1\nlastServer:10.0.0.5", {"server:alpha:known.example", "server:alpha:10.0.0.5"}},
        {"lastServer:10.0.0.5\n\xFF\n", {"server:alpha:known.example"}},  // not UTF-8: not read
    };
    record_played_server(root, "alpha", "known.example", 10);
    for (const Case& c : cases) {
        write_text(instance_game_dir(root, "alpha") / "options.txt", c.options);
        set_mtime(instance_game_dir(root, "alpha") / "options.txt", 5);
        EXPECT_EQ(targets(recent_entries_of(root, a)), c.expected) << c.options;
    }
}

TEST_F(Recent, StoredAddressesAreShownAsTheyAre) {
    // The stored list holds an address that fails the address rule, and it is still shown
    // verbatim.
    write_text(played_servers_path(root, "alpha"), R"([["Not Valid!",3],["lobby",2]])");
    test::write_text(instance_game_dir(root, "alpha") / "servers.dat",
                     test::nbt_server_list({{"LOBBY:25565", "QUFB"}, {"other", "QkJC"}}));
    auto got = recent_play_entries(root, {a}, 12);
    ASSERT_EQ(targets(got), (Names{"server:alpha:Not Valid!", "server:alpha:lobby"}));
    EXPECT_FALSE(got[0].picture.has_value());
    // lobby matches the servers.dat entry LOBBY:25565, so that entry's icon becomes its picture.
    // Not Valid! matches nothing and has none.
    EXPECT_EQ(got[1].picture, "data:image/png;base64,QUFB");
}

TEST_F(Recent, OnlyTheFirst200SavesEntriesAreExamined) {
    for (int k = 0; k < 250; ++k) world(a, "w" + std::to_string(k), k);
    // The worlds have mtimes 0 to 249, yet only 200 entries come back.
    EXPECT_EQ(recent_entries_of(root, a).size(), 200u);
}

TEST_F(Recent, CommandLoadsTheStoredInstances) {
    // new_instance stores the instance record that recent_play reads back from root. The id is
    // taken from the created instance rather than assumed.
    auto created = new_instance(root, "Gamma", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt, 50);
    ASSERT_TRUE(created) << created.error().text();
    world(*created, "G", 7);
    auto got = recent_play(root, 5);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(targets(*got), (Names{"world:" + created->id + ":G"}));
}

}  // namespace
}  // namespace quillomere
