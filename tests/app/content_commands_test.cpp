// The content commands end to end through the headless command runner, on a
// temporary data root, with the catalogue and its file host on loopback mocks.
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

// Joins the calls as one JSON object per line, the form the headless runner reads.
std::string lines_of(const std::vector<json>& calls) {
    std::string input;
    for (const json& c : calls) input += c.dump() + "\n";
    return input;
}

// Builds one runner line: {"cmd": name, "args": args}.
json call(std::string name, json args) { return {{"cmd", std::move(name)}, {"args", std::move(args)}}; }

TEST(ContentCommands, SearchInstallAndAnInstalledProjectAsksNothing) {
    MockHttps mock;
    const std::string bytes = "shader pack";
    // Size and sha1 match the served bytes, so the download's checks pass; the version carries
    // only this file.
    fx::J file = fx::modrinth_file("Glow.zip");
    file["size"] = bytes.size();
    file["hashes"]["sha1"] = sha1_hex(bytes);
    fx::J version = fx::modrinth_version("v1");
    version["files"] = fx::array({file});
    // Four routes: search, the project's versions, the project, and the file on the CDN.
    mock.serve(fx::kModrinth + "/search", fx::json_reply(fx::modrinth_search({fx::modrinth_hit("SH")})));
    mock.serve(fx::kModrinth + "/project/SH/version", fx::json_reply(fx::array({version})));
    mock.serve(fx::kModrinth + "/project/SH", fx::json_reply(fx::modrinth_project("SH")));
    mock.serve("https://cdn.modrinth.com/data/AABBCCDD/versions/1/Glow.zip", {.body = bytes});

    TempDir root;
    // Nine commands in one run; each later command sees what the earlier ones left on disk.
    RunResult run = run_qm_call(
        root.path(),
        lines_of({call("create_instance", {{"name", "Box"}, {"mcVersion", "1.20.1"}, {"loader", "fabric"}}),
                  call("search_content", {{"id", "box"}, {"kind", "shader"}, {"query", "glow"}, {"offset", 0}}),
                  call("install_content", {{"id", "box"}, {"kind", "shader"}, {"project", "SH"}, {"world", nullptr}}),
                  call("install_content", {{"id", "box"}, {"kind", "shader"}, {"project", "SH"}}),
                  call("set_content_group", {{"id", "box"}, {"files", {"Glow.zip"}}, {"group", "Looks"}}),
                  call("toggle_content", {{"id", "box"}, {"kind", "shader"}, {"file", "Glow.zip"}, {"enabled", false}}),
                  call("list_content", {{"id", "box"}}),
                  call("remove_content", {{"id", "box"}, {"kind", "shader"}, {"file", "Glow.zip.disabled"}}),
                  call("list_content", {{"id", "box"}})}),
        mock_args(mock));
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 9u) << run.raw;
    EXPECT_EQ(run.lines[1]["ok"][0]["id"], "SH");
    // The first install reports the project's title and lists nothing under manual.
    EXPECT_EQ(run.lines[2], json({{"ok", {{"installed", {"Title SH"}}, {"manual", json::array()}}}}));
    // Installing the same project again installs nothing; the request count at the end shows it
    // asked nothing either.
    EXPECT_EQ(run.lines[3], json({{"ok", {{"installed", json::array()}, {"manual", json::array()}}}}));
    // Setting the group, the toggle and the removal each answer ok null.
    for (int i : {4, 5, 7}) EXPECT_EQ(run.lines[i], json({{"ok", nullptr}})) << i;
    // After the toggle the file carries the ".disabled" suffix; size 11 is the length of "shader
    // pack", and the group set earlier is listed.
    EXPECT_EQ(run.lines[6]["ok"], json::parse(
        R"([{"kind":"shader","file":"Glow.zip.disabled","world":null,"enabled":false,"size":11,"title":"Title SH",)"
        R"("project_id":"SH","icon":"https://cdn.modrinth.com/data/SH/icon.png","manual":true,"group":"Looks",)"
        R"("missing":false,"cf_id":null}])"));
    EXPECT_EQ(run.lines[8], json({{"ok", json::array()}}));
    // Removal leaves mods.json as an empty object, and no groups.json remains.
    EXPECT_EQ(read_text(root / "instances/box/mods.json"), "{}");
    EXPECT_FALSE(fs::exists(root / "instances/box/groups.json"));

    // The second install made no request: search, versions, file, project.
    EXPECT_EQ(mock.requests().size(), 4u);
}

// No mock here: none of these commands needs the network.
TEST(ContentCommands, DroppedFilesModsAndMissingFiles) {
    TempDir root, src;
    write_text(src / "a.jar", "mod");
    // A zip holding pack.mcmeta is classed as a resource pack, as the added list below shows.
    write_text(src / "r.zip", ZipBuilder().add("pack.mcmeta", "{}").bytes());
    // The instance is made in an earlier run, so the second run finds it only on disk.
    ASSERT_EQ(run_qm_call(root.path(), lines_of({call("create_instance", {{"name", "Box"}, {"mcVersion", "1.20.1"},
                                                                          {"loader", "quilt"}})}))
                  .status,
              0);
    // A missing-file entry with a numeric project id, which list_content reports as cf_id 5.
    write_text(root / "instances/box/missing.json", R"([{"name":"m.jar","project_id":5,"folder":"mods"}])");
    RunResult run = run_qm_call(
        root.path(),
        lines_of({call("list_content", {{"id", "box"}}),
                  call("add_files", {{"id", "box"}, {"paths", {(src / "a.jar").string(), (src / "r.zip").string(),
                                                              (src / "a.jar").string()}}}),
                  call("toggle_mod", {{"id", "box"}, {"file", "a.jar"}, {"enabled", false}}),
                  call("list_mods", {{"id", "box"}}),
                  call("dismiss_missing", {{"id", "box"}, {"name", "m.jar"}}),
                  call("remove_mod", {{"id", "box"}, {"file", "a.jar"}}),
                  call("list_content", {{"id", "box"}})}));
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 7u) << run.raw;
    // The first listed row is the missing-file entry, carrying the numeric project id as cf_id.
    EXPECT_EQ(run.lines[0]["ok"][0]["cf_id"], 5);
    // The second a.jar in the path list is skipped with "already there" rather than overwriting
    // the first.
    EXPECT_EQ(run.lines[1]["ok"], json::parse(
        R"({"added":[{"name":"a.jar","kind":"mod","world":null},{"name":"r.zip","kind":"resourcepack","world":null}],)"
        R"("skipped":[["a.jar","already there"]]})"));
    EXPECT_EQ(run.lines[2], json({{"ok", nullptr}}));
    EXPECT_EQ(run.lines[3]["ok"], json::parse(
        R"([{"file":"a.jar.disabled","enabled":false,"size":3,"title":null,"project_id":null,"icon":null,)"
        R"("manual":false,"group":null}])"));
    // remove_mod names "a.jar", but the toggle renamed it to "a.jar.disabled", so the removal
    // fails.
    EXPECT_EQ(run.lines[5]["error"], "mod file not found");
    // What remains is the disabled a.jar and r.zip; the missing entry is gone after
    // dismiss_missing.
    ASSERT_EQ(run.lines[6]["ok"].size(), 2u);
    EXPECT_EQ(run.lines[6]["ok"][1]["file"], "r.zip");
    // Dismissing the only missing entry deletes missing.json itself.
    EXPECT_FALSE(fs::exists(root / "instances/box/missing.json"));
}

TEST(ContentCommands, ModInstallDependenciesAndIdentification) {
    MockHttps mock;
    const std::string bytes = "mod jar";
    fx::J file = fx::modrinth_file("lib.jar");
    file["url"] = "https://cdn.modrinth.com/data/LIB/lib.jar";
    file["size"] = bytes.size();
    file["hashes"]["sha1"] = sha1_hex(bytes);
    fx::J version = fx::modrinth_version("v1");
    version["files"] = fx::array({file});
    // No dependencies, so mod_dependencies answers an empty list.
    version["dependencies"] = fx::J::array();
    mock.serve(fx::kModrinth + "/project/LIB/version", fx::json_reply(fx::array({version})));
    mock.serve(fx::kModrinth + "/project/LIB", fx::json_reply(fx::modrinth_project("LIB")));
    mock.serve(file["url"], {.body = bytes});
    // The hash lookup maps the sha1 of "dropped" to a version of project DROP; /projects supplies
    // its title and icon.
    mock.serve(fx::kModrinth + "/version_files",
               fx::json_reply(fx::J{{sha1_hex("dropped"), fx::with(fx::modrinth_version("v2"), "project_id", "DROP")}}));
    mock.serve(fx::kModrinth + "/projects", fx::json_reply(fx::array({fx::modrinth_project("DROP")})));

    TempDir root;
    // Writing into instances/box first means create_instance of "Box" gets the id "box-2".
    write_text(root / "instances/box/minecraft/mods/dropped.jar", "dropped");
    RunResult run = run_qm_call(
        root.path(),
        lines_of({call("create_instance", {{"name", "Box"}, {"mcVersion", "1.20.1"}, {"loader", "fabric"}}),
                  call("install_mod", {{"id", "box-2"}, {"project", "LIB"}, {"source", "modrinth"}, {"deps", true}}),
                  call("mod_dependencies", {{"id", "box-2"}, {"project", "LIB"}, {"source", "modrinth"}}),
                  call("identify_mods", {{"id", "box-2"}}),
                  call("search_mods", {{"id", "box-2"}, {"query", ""}, {"offset", 0}, {"source", "nowhere"}})}),
        mock_args(mock));
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 5u) << run.raw;
    EXPECT_EQ(run.lines[1], json({{"ok", {{"installed", {"Title LIB"}}, {"manual", json::array()}}}}));
    EXPECT_EQ(run.lines[2], json({{"ok", json::array()}}));
    EXPECT_EQ(run.lines[3], json({{"ok", 0}}));  // the dropped file lies in another instance
    // An unrecognised source answers an error line instead of ending the run.
    EXPECT_EQ(run.lines[4], json({{"error", "unknown source"}}));
    EXPECT_TRUE(fs::exists(root / "instances/box-2/minecraft/mods/lib.jar"));

    // With dropped.jar now in box-2, identify_mods recognises one file.
    write_text(root / "instances/box-2/minecraft/mods/dropped.jar", "dropped");
    RunResult again = run_qm_call(root.path(), lines_of({call("identify_mods", {{"id", "box-2"}})}), mock_args(mock));
    ASSERT_EQ(again.lines.size(), 1u) << again.raw;
    EXPECT_EQ(again.lines[0], json({{"ok", 1}}));
    // The stored metadata marks the identified file as not manual and the installed one as manual.
    EXPECT_EQ(read_text(root / "instances/box-2/mods.json"),
              R"({"dropped.jar":{"project_id":"DROP","title":"Title DROP","icon":"https://cdn.modrinth.com/data/DROP/icon.png","manual":false},)"
              R"("lib.jar":{"project_id":"LIB","title":"Title LIB","icon":"https://cdn.modrinth.com/data/LIB/icon.png","manual":true}})");
}

TEST(ContentCommands, ModUpdateCheckAndUpdate) {
    MockHttps mock;
    const std::string bytes = "new mod";
    fx::J file = fx::modrinth_file("new.jar");
    file["url"] = "https://cdn.modrinth.com/data/NEW/new.jar";
    file["size"] = bytes.size();
    file["hashes"]["sha1"] = sha1_hex(bytes);
    fx::J version = fx::with(fx::modrinth_version("v2"), "files", fx::array({file}));
    // The update lookup maps the sha1 of the old bytes to version v2 carrying new.jar.
    mock.serve(fx::kModrinth + "/version_files/update", fx::json_reply(fx::J{{sha1_hex("old mod"), version}}));
    mock.serve(file["url"], {.body = bytes});

    TempDir root;
    ASSERT_EQ(run_qm_call(root.path(), lines_of({call("create_instance", {{"name", "Box"}, {"mcVersion", "1.20.1"},
                                                                          {"loader", "fabric"}})}))
                  .status,
              0);
    // The old mod is disabled, yet the update check still finds it by its hash.
    write_text(root / "instances/box/minecraft/mods/old.jar.disabled", "old mod");
    RunResult run = run_qm_call(root.path(),
                                lines_of({call("check_mod_updates", {{"id", "box"}}),
                                          call("update_mods", {{"id", "box"}, {"files", {"old.jar.disabled"}}}),
                                          call("check_mod_updates", {{"id", "box"}})}),
                                mock_args(mock));
    ASSERT_EQ(run.lines.size(), 3u) << run.raw;
    // No stored metadata for the file, so its title is null.
    EXPECT_EQ(run.lines[0]["ok"], json::parse(R"([{"file":"old.jar.disabled","title":null,"version":"1.0.v2"}])"));
    // The reply names the updated mod without the ".disabled" suffix.
    EXPECT_EQ(run.lines[1]["ok"], json::parse(R"(["old.jar"])"));
    // Once the new file is in place, the check finds no further update.
    EXPECT_EQ(run.lines[2]["ok"], json::array());
    // The replacement keeps the disabled state: it is written as new.jar.disabled.
    EXPECT_EQ(read_text(root / "instances/box/minecraft/mods/new.jar.disabled"), bytes);
}

}  // namespace
}  // namespace quillomere::test
