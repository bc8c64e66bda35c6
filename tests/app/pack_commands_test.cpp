// The modpack commands end to end through the headless command runner: the
// catalogue and its file host on loopback mocks, the install frame around the
// App's pack slot, and its cancel.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"
#include "qm_call_run.hpp"
#include "testutil.hpp"
#include "zip_builder.hpp"

namespace quillomere::test {
namespace {

using json = nlohmann::json;

json call(std::string name, json args, bool async = false) {
    json c{{"cmd", std::move(name)}, {"args", std::move(args)}};
    if (async) c["async"] = true;
    return c;
}

TEST(PackCommands, InstallCancelInstallAgainAndImport) {
    MockHttps mock;
    const std::string mod = "mod bytes";
    const std::string index =
        json{{"name", "Pack"},
             {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.7"}}},
             {"files", {{{"path", "mods/a.jar"}, {"hashes", {{"sha1", sha1_hex(mod)}}},
                         {"downloads", {"https://cdn.modrinth.com/a.jar"}}, {"fileSize", mod.size()}}}}}
            .dump();
    ZipBuilder zip;
    zip.add("modrinth.index.json", index).add("overrides/options.txt", "fov:1");
    const std::string archive = zip.bytes();
    fx::J file = fx::modrinth_file("pack.mrpack");
    file["size"] = archive.size();
    file["hashes"]["sha1"] = sha1_hex(archive);
    mock.serve(fx::kModrinth + "/project/P/version",
               fx::json_reply(fx::array({fx::with(fx::modrinth_version("v1"), "files", fx::array({file}))})));
    mock.serve(file["url"].get<std::string>(), {.body = archive});
    // The mod's download is held during the first run (the cancel may also
    // come before the transfer starts).
    auto held = std::make_shared<Gate>();
    mock.serve("https://cdn.modrinth.com/a.jar", {.body = mod, .gate = held});
    TempDir root;
    write_text(root / "own.mrpack", archive);
    std::string input;
    for (const json& c : {call("install_modrinth_pack", {{"project", "P"}, {"version", "v1"}, {"icon", nullptr}}, true),
                          json{{"wait_event", "progress"}},
                          call("install_curseforge_pack", {{"project", "1"}, {"version", "2"}, {"icon", nullptr}}),
                          call("cancel_pack_install", json::object()),
                          call("cancel_pack_install", json::object())})
        input += c.dump() + "\n";
    RunResult first = run_qm_call(root.path(), input, mock_args(mock));
    std::vector<json> replies;
    for (const json& line : first.lines)
        if (!line.contains("event")) replies.push_back(line);
    ASSERT_EQ(replies.size(), 4u) << first.raw;
    EXPECT_EQ(replies[0], json({{"error", "Another installation is still running"}}));
    EXPECT_EQ(replies[1], json({{"ok", nullptr}}));
    EXPECT_EQ(replies[3], json({{"error", "cancelled"}, {"line", 1}}));
    EXPECT_TRUE(fs::exists(root / "cache/v1.mrpack"));
    held->open();

    input.clear();
    for (const json& c : {call("list_instances", json::object()),
                          call("install_modrinth_pack", {{"project", "P"}, {"version", "v1"}}),
                          call("import_pack_file", {{"path", (root / "own.mrpack").string()}}),
                          call("modpack_contents", {{"source", "other"}, {"project", "P"}})})
        input += c.dump() + "\n";
    RunResult second = run_qm_call(root.path(), input, mock_args(mock));
    replies.clear();
    for (const json& line : second.lines)
        if (!line.contains("event")) replies.push_back(line);
    ASSERT_EQ(replies.size(), 4u) << second.raw;
    EXPECT_EQ(replies[0], json({{"ok", json::array()}}));
    const json installed = replies[1]["ok"];
    EXPECT_EQ(installed["id"], "pack");
    EXPECT_EQ(installed["loader"], "fabric");
    EXPECT_EQ(installed["loader_version"], "0.15.7");
    EXPECT_EQ(installed["source"], "modrinth:P");
    EXPECT_EQ(read_text(root / "instances/pack/minecraft/mods/a.jar"), mod);
    EXPECT_EQ(read_text(root / "instances/pack/minecraft/options.txt"), "fov:1");
    EXPECT_EQ(replies[2]["ok"]["instance"]["id"], "pack-2");
    EXPECT_EQ(replies[2]["ok"]["instance"]["source"], "mrpack");
    EXPECT_EQ(replies[2]["ok"]["manual"], json::array());
    EXPECT_EQ(replies[3], json({{"error", "unknown source"}}));
    EXPECT_EQ(mock.count(file["url"].get<std::string>()), 1u);
    EXPECT_EQ(read_text(root / "own.mrpack"), archive);
    EXPECT_FALSE(fs::exists(root / "cache/v1.mrpack"));
}

}  // namespace
}  // namespace quillomere::test
