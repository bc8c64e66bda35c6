// The modpack commands end to end through the headless command runner and
// the App's dispatcher: the catalogue and its file host on loopback mocks,
// the install frame around the App's pack slot, and its cancel.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <nlohmann/json.hpp>

#include "app_state.hpp"
#include "base/digest.hpp"
#include "base/tasks.hpp"
#include "commands/dispatcher.hpp"
#include "discord.hpp"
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

// Serves the version list of project "P": one version "v1" whose pack file
// is `archive`. Returns the pack file's address.
std::string serve_pack_version(MockHttps& mock, const std::string& archive) {
    fx::J file = fx::modrinth_file("pack.mrpack");
    file["size"] = archive.size();
    file["hashes"]["sha1"] = sha1_hex(archive);
    mock.serve(fx::kModrinth + "/project/P/version",
               fx::json_reply(fx::array({fx::with(fx::modrinth_version("v1"), "files", fx::array({file}))})));
    const std::string url = file["url"].get<std::string>();
    mock.serve(url, {.body = archive});
    return url;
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
    const std::string pack_url = serve_pack_version(mock, archive);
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
    EXPECT_EQ(mock.count(pack_url), 1u);
    EXPECT_EQ(read_text(root / "own.mrpack"), archive);
    EXPECT_FALSE(fs::exists(root / "cache/v1.mrpack"));
}

// A real App on a data root with the loopback services' client; commands go
// through the dispatcher as the page's calls do.
struct InProcess {
    TaskPool tasks;
    App app;
    InProcess(const fs::path& root, HttpClient client)
        : app(root, std::move(client), start_discord_presence(default_settings()), default_settings(),
              AppServices{&tasks, nullptr, nullptr, nullptr}) {}
    // {"ok": value} or {"error": text}, as qm-call prints a reply.
    json call(const std::string& name, const json& args = json::object()) {
        std::promise<json> reply;
        auto answer = reply.get_future();
        dispatch_command(app, CommandCall{name, parse_json(args.dump()).value(),
                                          Responder([&reply](bool ok, std::string payload) {
                                              reply.set_value(ok ? json{{"ok", json::parse(payload)}}
                                                                 : json{{"error", payload}});
                                          })});
        return answer.get();
    }
};

// While a pack install runs, the player makes instances of their own: a new
// one, a copy, and one through another launcher on the same data root (an
// import meanwhile is refused by the frame). A cancel removes the instance
// the install created and nothing else, whether the install is held while
// its files download (its steps then remove the instance themselves) or
// later, while its icon is fetched (the frame removes it).
TEST(PackCommands, ACancelRemovesOnlyTheInstanceTheInstallCreated) {
    const std::string mod_url = "https://cdn.modrinth.com/a.jar";
    const std::string icon_url = "https://cdn.modrinth.com/icon.png";
    for (const std::string& held : {mod_url, icon_url}) {
        SCOPED_TRACE(held);
        MockHttps mock;
        const std::string mod = "mod bytes";
        ZipBuilder zip;
        zip.add("modrinth.index.json",
                json{{"name", "Pack"},
                     {"dependencies", {{"minecraft", "1.20.1"}}},
                     {"files", {{{"path", "mods/a.jar"}, {"hashes", {{"sha1", sha1_hex(mod)}}},
                                 {"downloads", {mod_url}}, {"fileSize", mod.size()}}}}}
                    .dump());
        const std::string archive = zip.bytes();
        serve_pack_version(mock, archive);
        auto gate = std::make_shared<Gate>();
        mock.serve(mod_url, {.body = mod, .gate = held == mod_url ? gate : nullptr});
        mock.serve(icon_url, {.body = "not a picture", .gate = held == icon_url ? gate : nullptr});
        TempDir dir;
        const fs::path root = dir.path();
        InProcess f(root, mock.client());
        write_text(root / "own.mrpack", archive);
        auto ids = [&] {
            std::vector<std::string> listed;
            const json reply = f.call("list_instances");
            for (const json& i : reply.at("ok")) listed.push_back(i["id"]);
            std::sort(listed.begin(), listed.end());
            return listed;
        };
        auto vanilla = [](const char* name) { return json{{"name", name}, {"mcVersion", "1.20.1"}, {"loader", "vanilla"}}; };
        ASSERT_TRUE(f.call("create_instance", vanilla("Older")).contains("ok"));

        auto install = std::async(std::launch::async, [&] {
            return f.call("install_modrinth_pack", {{"project", "P"}, {"version", "v1"}, {"icon", icon_url}});
        });
        ASSERT_TRUE(mock.wait_for_requests(held, 1));
        EXPECT_EQ(f.call("create_instance", vanilla("Made Meanwhile"))["ok"]["id"], "made-meanwhile");
        EXPECT_TRUE(f.call("duplicate_instance", {{"id", "older"}}).contains("ok"));
        EXPECT_EQ(f.call("import_pack_file", {{"path", (root / "own.mrpack").string()}}),
                  json({{"error", "Another installation is still running"}}));
        RunResult other = run_qm_call(
            root, call("create_instance", vanilla("Other Launcher")).dump() + "\n");
        ASSERT_EQ(other.lines.size(), 1u) << other.raw;
        EXPECT_EQ(other.lines[0]["ok"]["id"], "other-launcher");
        std::vector<std::string> theirs = ids();
        ASSERT_EQ(std::erase(theirs, "pack"), 1u) << json(theirs);
        ASSERT_EQ(theirs.size(), 4u);

        EXPECT_EQ(f.call("cancel_pack_install"), json({{"ok", nullptr}}));
        gate->open();
        EXPECT_EQ(install.get(), json({{"error", "cancelled"}}));
        EXPECT_EQ(ids(), theirs);
        EXPECT_FALSE(fs::exists(root / "instances/pack"));
        EXPECT_TRUE(fs::exists(root / "instances/made-meanwhile/instance.json"));
        EXPECT_TRUE(fs::exists(root / "instances/other-launcher/instance.json"));
    }
}

}  // namespace
}  // namespace quillomere::test
