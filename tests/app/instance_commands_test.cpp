// The instance, world and screenshot commands end to end through the
// headless command runner, on a temporary data root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "image_fixtures.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using json = nlohmann::json;

// Runs qm-call with one command per element of `calls` ({"cmd":..,"args":..})
// and returns its output lines.
std::vector<json> run(const fs::path& root, const std::vector<json>& calls) {
    // Scratch folder for the runner's input, output and error files; it is removed when run
    // returns, after the output has been read.
    TempDir io;
    std::string input;
    // One JSON request per line. The answers are also one JSON value per line, but a call may
    // produce more than one line: open_instance_folder writes a spawn line before its ok.
    for (const json& c : calls) input += c.dump() + "\n";
    write_text(io / "in", input);
    // The runner at QM_CALL_PATH reads the input file and writes answers to out and diagnostics to
    // err; every path is wrapped in single quotes for the shell.
    std::string cmd = std::string("'") + QM_CALL_PATH + "' --root '" + root.string() + "' < '" + (io / "in").string() +
                      "' > '" + (io / "out").string() + "' 2> '" + (io / "err").string() + "'";
    int rc = std::system(cmd.c_str());
    // A runner that crashes or exits non-zero fails the test with its stderr shown, but the lines
    // it did write are still returned.
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_text(io / "err");
    std::vector<json> lines;
    std::istringstream out(read_text(io / "out"));
    std::string line;
    while (std::getline(out, line)) lines.push_back(json::parse(line));
    return lines;
}

// Builds one request envelope; args default to an empty object for commands that take none.
json call(std::string name, json args = json::object()) { return {{"cmd", std::move(name)}, {"args", std::move(args)}}; }
// Success lines are {"ok": value}; failures come back as {"error": text} instead.
json ok(json value) { return {{"ok", std::move(value)}}; }

TEST(InstanceCommands, CreateChangeCopyAndDelete) {
    TempDir root;
    write_bytes(root / "pic.png", png_bytes(100));
    fs::create_directories(root / "folder.png");
    auto out = run(root.path(), {
        call("list_instances"),
        call("create_instance", {{"name", "  Survival  "}, {"mcVersion", "1.20.1"}, {"loader", "fabric"}}),
        call("rename_instance", {{"id", "survival"}, {"name", " Welt "}}),
        call("set_instance_memory", {{"id", "survival"}, {"mb", 4096}}),
        call("set_instance_sync", {{"id", "survival"}, {"on", false}}),
        call("set_instance_icon", {{"id", "survival"}, {"path", (root / "pic.png").string()}}),
        call("duplicate_instance", {{"id", "survival"}}),
        call("list_instances"),
    });
    ASSERT_EQ(out.size(), 8u);
    // A fresh data root lists no instances.
    EXPECT_EQ(out[0], ok(json::array()));
    const json& made = out[1]["ok"];
    // The name is trimmed ("  Survival  " becomes "Survival"), and here the id is that name in
    // lower case.
    EXPECT_EQ(made["id"], "survival");
    EXPECT_EQ(made["name"], "Survival");
    EXPECT_EQ(made["loader"], "fabric");
    // A new instance starts with zero play time, settings sync on and no icon.
    EXPECT_EQ(made["playtime_secs"], 0);
    EXPECT_EQ(made["sync_settings"], true);
    EXPECT_EQ(made["icon"], nullptr);
    // Rename, memory, sync and icon each answer ok with null.
    for (int i = 2; i <= 5; ++i) EXPECT_EQ(out[i], ok(nullptr)) << i;
    const json& copy = out[6]["ok"];
    // The copy's name is the renamed, trimmed "Welt" plus " (Kopie)", and it carries the
    // original's memory, sync and icon settings.
    EXPECT_EQ(copy["name"], "Welt (Kopie)");
    EXPECT_EQ(copy["memory_mb"], 4096);
    EXPECT_EQ(copy["sync_settings"], false);
    // The stored icon gets a name starting with "icon-" rather than the source file's name,
    // pic.png.
    EXPECT_TRUE(copy["icon"].get<std::string>().starts_with("icon-"));
    ASSERT_EQ(out[7]["ok"].size(), 2u);
    // This test does not fix the list order, so the original is picked by id.
    const json& original = out[7]["ok"][0]["id"] == "survival" ? out[7]["ok"][0] : out[7]["ok"][1];
    EXPECT_EQ(original["name"], "Welt");
    EXPECT_EQ(original["memory_mb"], 4096);
    EXPECT_EQ(original["icon"], copy["icon"]);
    std::string copy_id = copy["id"];
    // Copy and original share the icon's file name, and the copy's own folder holds that file.
    EXPECT_TRUE(fs::exists(root / "instances" / copy_id / copy["icon"].get<std::string>()));

    // A second runner process on the same root sees the first one's changes, so every change above
    // reached the disk.
    auto later = run(root.path(), {
        call("set_instance_memory", {{"id", "survival"}, {"mb", nullptr}}),
        call("clear_instance_icon", {{"id", "survival"}}),
        call("delete_instance", {{"id", copy_id}}),
        call("list_instances"),
    });
    ASSERT_EQ(later.size(), 4u);
    EXPECT_EQ(later[0], ok(nullptr));
    EXPECT_EQ(later[1], ok(nullptr));
    EXPECT_EQ(later[2], ok(nullptr));
    ASSERT_EQ(later[3]["ok"].size(), 1u);
    EXPECT_EQ(later[3]["ok"][0]["memory_mb"], nullptr);
    EXPECT_EQ(later[3]["ok"][0]["icon"], nullptr);
    // Deleting the copy removes its whole folder, and clearing the icon removes the file from
    // survival's folder.
    EXPECT_FALSE(fs::exists(root / "instances" / copy_id));
    EXPECT_FALSE(fs::exists(root / "instances/survival" / copy["icon"].get<std::string>()));
}

TEST(InstanceCommands, BadInputGetsItsTextAndChangesNothing) {
    TempDir root;
    // The one real instance, "keep"; its instance.json must come through all the failing calls
    // unchanged.
    auto setup = run(root.path(), {call("create_instance", {{"name", "Keep"}, {"mcVersion", "1.20.1"}, {"loader", "vanilla"}})});
    ASSERT_EQ(setup.size(), 1u);
    ASSERT_TRUE(setup[0].contains("ok"));
    // A directory, an oversized PNG, a GIF and a folder without an instance are the bad inputs
    // that the icon and delete cases point at.
    fs::create_directories(root / "folder.png");
    write_bytes(root / "big.png", png_bytes(4 * 1024 * 1024));
    write_bytes(root / "anim.gif", gif_bytes());
    fs::create_directories(root / "instances/plain");
    // Byte copy of the record, compared at the end to show that no failing call rewrote it.
    const std::string before = read_text(root / "instances/keep/instance.json");

    struct Case {
        json call;
        std::string error;  // exact text, or a prefix when it ends in "*"
    };
    // The texts show the order of checks. The loader comes before the name and is case-sensitive
    // ("Fabric"), the name comes before the version, a new name before the instance's existence,
    // and the id's shape before any lookup. Memory must lie in 512..262144 MB (256 GB is 256 *
    // 1024 = 262144), so 511 and 262145 fail the range check, while -1 already fails decoding. A
    // malformed id given to open_instance_folder also answers "unknown folder".
    const Case cases[] = {
        {call("create_instance", {{"name", ""}, {"mcVersion", "1.20.1"}, {"loader", "Fabric"}}), "unknown loader"},
        {call("create_instance", {{"name", " "}, {"mcVersion", "a/b"}, {"loader", "fabric"}}), "invalid instance name"},
        {call("create_instance", {{"name", "X"}, {"mcVersion", "a/b"}, {"loader", "fabric"}}), "invalid Minecraft version"},
        {call("create_instance", {{"name", "X"}, {"loader", "fabric"}}),
         "invalid args `mcVersion` for command `create_instance`: command create_instance missing required key mcVersion"},
        {call("rename_instance", {{"id", "ghost"}, {"name", "   "}}), "invalid instance name"},
        {call("rename_instance", {{"id", "keep"}, {"name", std::string(61, 'x')}}), "invalid instance name"},
        {call("rename_instance", {{"id", "ghost"}, {"name", "Neu"}}), "instance not found: No such file or directory*"},
        {call("rename_instance", {{"id", "../keep"}, {"name", "Neu"}}), "bad instance id"},
        {call("set_instance_memory", {{"id", "keep"}, {"mb", 511}}), "memory must be between 512 MB and 256 GB"},
        {call("set_instance_memory", {{"id", "keep"}, {"mb", 262145}}), "memory must be between 512 MB and 256 GB"},
        {call("set_instance_memory", {{"id", "keep"}, {"mb", -1}}), "invalid args `mb` for command `set_instance_memory`: *"},
        {call("set_instance_sync", {{"id", "a b"}, {"on", true}}), "bad instance id"},
        {call("set_instance_icon", {{"id", "keep"}, {"path", (root / "folder.png").string()}}),
         "icon must be a file of at most 3 MB"},
        {call("set_instance_icon", {{"id", "keep"}, {"path", (root / "big.png").string()}}),
         "icon must be a file of at most 3 MB"},
        {call("set_instance_icon", {{"id", "keep"}, {"path", (root / "anim.gif").string()}}),
         "icon must be a PNG, JPEG or WebP image"},
        {call("set_instance_icon", {{"id", "keep"}, {"path", (root / "missing.png").string()}}),
         "No such file or directory (os error 2)"},
        {call("clear_instance_icon", {{"id", "ghost"}}), "instance not found: *"},
        {call("open_instance_folder", {{"id", "keep"}, {"folder", "Mods"}}), "unknown folder"},
        {call("open_instance_folder", {{"id", "keep"}, {"folder", "../../.."}}), "unknown folder"},
        {call("open_instance_folder", {{"id", "a b"}, {"folder", "mods"}}), "unknown folder"},
        {call("duplicate_instance", {{"id", "ghost"}}), "instance not found: *"},
        {call("duplicate_instance", {{"id", "x/y"}}), "bad instance id"},
        {call("delete_instance", {{"id", "plain"}}), "not an instance directory"},
        {call("delete_instance", {{"id", "a.b"}}), "bad instance id"},
        {call("list_worlds", {{"id", "../x"}}), "bad instance id"},
    };
    std::vector<json> calls;
    for (const Case& c : cases) calls.push_back(c.call);
    // All cases run in one runner process, so each failing call must leave it able to answer the
    // next.
    auto out = run(root.path(), calls);
    // Exactly one line per case: no failure here writes a spawn line.
    ASSERT_EQ(out.size(), std::size(cases));
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_TRUE(out[i].contains("error")) << cases[i].call << " -> " << out[i];
        std::string text = out[i]["error"];
        const std::string& want = cases[i].error;
        // A trailing "*" turns the expected text into a prefix, for errors that end in an OS
        // message.
        if (want.ends_with("*")) EXPECT_TRUE(text.starts_with(want.substr(0, want.size() - 1))) << text;
        else EXPECT_EQ(text, want) << cases[i].call;
    }
    // Nothing changed on disk: the record is byte-identical, "plain" was not deleted, and no
    // failing call created "ghost", "x" or a "Mods" folder.
    EXPECT_EQ(read_text(root / "instances/keep/instance.json"), before);
    EXPECT_TRUE(fs::is_directory(root / "instances/plain"));
    EXPECT_FALSE(fs::exists(root / "instances/ghost"));
    EXPECT_FALSE(fs::exists(root / "instances/x"));
    EXPECT_FALSE(fs::exists(root / "instances/keep/minecraft/Mods"));
}

TEST(InstanceCommands, OpenFolderStartsTheOpenerWithThePathAlone) {
    TempDir root;
    auto out = run(root.path(), {
        call("create_instance", {{"name", "Keep"}, {"mcVersion", "1.20.1"}, {"loader", "vanilla"}}),
        call("open_instance_folder", {{"id", "keep"}, {"folder", "screenshots"}}),
        call("open_instance_folder", {{"id", "keep"}, {"folder", ""}}),
        call("open_instance_folder", {{"id", "ghost"}, {"folder", "mods"}}),
    });
    // Four calls give six lines, since each successful open writes a spawn line before its ok.
    ASSERT_EQ(out.size(), 6u);
    fs::path game = root / "instances/keep/minecraft";
    EXPECT_EQ(out[0]["ok"]["id"], "keep");
    // The opener is xdg-open with the folder path as its only argument.
    EXPECT_EQ(out[1], json({{"spawn", {"xdg-open", (game / "screenshots").string()}}}));
    EXPECT_EQ(out[2], ok(nullptr));
    // An empty folder name opens the game folder itself.
    EXPECT_EQ(out[3], json({{"spawn", {"xdg-open", game.string()}}}));
    EXPECT_EQ(out[4], ok(nullptr));
    // Opening screenshots created that folder, which the new instance did not have before.
    EXPECT_TRUE(fs::is_directory(game / "screenshots"));
    // An id without an instance gets no folder, and no opener starts.
    EXPECT_EQ(out[5], json({{"error", "instance not found: ghost"}}));
    EXPECT_FALSE(fs::exists(root / "instances/ghost"));
}

TEST(InstanceCommands, WorldsAndScreenshots) {
    TempDir root;
    auto setup = run(root.path(), {
        call("create_instance", {{"name", "Alpha"}, {"mcVersion", "1.20.1"}, {"loader", "vanilla"}}),
        call("create_instance", {{"name", "Beta"}, {"mcVersion", "1.20.1"}, {"loader", "quilt"}}),
    });
    ASSERT_EQ(setup.size(), 2u);
    fs::path alpha = root / "instances/alpha/minecraft";
    fs::path beta = root / "instances/beta/minecraft";
    // The numbers given to make_world come back as the world's modified time and size in the
    // listing below.
    make_world(alpha / "saves", "Old", 100, 10);
    make_world(beta / "saves", "New", 300, 20);
    // A folder in saves without a world's data is left out of the listing.
    fs::create_directories(alpha / "saves/not-a-world");
    write_bytes(alpha / "screenshots/a.png", png_bytes(30));
    set_mtime(alpha / "screenshots/a.png", 200);
    // An upper-case .JPG still counts as a screenshot, while readme.txt is not listed.
    write_bytes(beta / "screenshots/b.JPG", jpeg_bytes(40));
    set_mtime(beta / "screenshots/b.JPG", 400);
    write_text(beta / "screenshots/readme.txt", "x");

    auto out = run(root.path(), {
        call("list_worlds"),
        call("list_worlds", {{"id", nullptr}}),
        call("list_worlds", {{"id", "alpha"}}),
        call("list_worlds", {{"id", "nothing-here"}}),
        call("list_screenshots"),
    });
    ASSERT_EQ(out.size(), 5u);
    // Worlds of every instance together, newest modified first: beta's 300 comes before alpha's
    // 100.
    json all = json::array({{{"instance_id", "beta"}, {"folder", "New"}, {"modified", 300}, {"size", 20}},
                            {{"instance_id", "alpha"}, {"folder", "Old"}, {"modified", 100}, {"size", 10}}});
    EXPECT_EQ(out[0], ok(all));
    // An id of null lists every instance's worlds, the same as giving no id at all.
    EXPECT_EQ(out[1], ok(all));
    EXPECT_EQ(out[2], ok(json::array({all[1]})));
    // An id without an instance lists nothing rather than failing, unlike a malformed id such as
    // "../x".
    EXPECT_EQ(out[3], ok(json::array()));
    // Screenshots likewise span all instances, newest first: 400 comes before 200.
    EXPECT_EQ(out[4], ok(json::array({{{"instance_id", "beta"}, {"file", "b.JPG"}, {"modified", 400}, {"size", 40}},
                                      {{"instance_id", "alpha"}, {"file", "a.png"}, {"modified", 200}, {"size", 30}}})));
}

}  // namespace
}  // namespace quillomere::test
