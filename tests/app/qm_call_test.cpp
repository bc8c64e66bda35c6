// The headless command runner: commands from standard input, one JSON line
// per reply, event and would-be program start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <unistd.h>
#include <sstream>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "catalogue_fixtures.hpp"
#include "instances/instance.hpp"
#include "packs/pack_install.hpp"
#include "mock_https.hpp"
#include "qm_call_run.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

namespace fx = test::fx;

// Seven input lines go in and six replies come out, because the blank fourth line produces no
// reply at all.
TEST(QmCall, AnswersCommandsOnePerLine) {
    TempDir root;
    RunResult run = run_qm_call(root.path(),
                          "{\"cmd\":\"app_version\"}\n"
                          "{\"cmd\":\"get_settings\",\"args\":{}}\n"
                          "{\"cmd\":\"save_settings\",\"args\":{\"settings\":{\"language\":\"en\",\"pixel_scale\":0}}}\n"
                          "\n"
                          "{\"cmd\":\"get_settings\"}\n"
                          "{\"cmd\":\"no_such_command\"}\n"
                          "{\"cmd\":\"save_settings\",\"args\":{}}\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 6u);
    EXPECT_EQ(run.lines[0], nlohmann::json({{"ok", "0.17.6"}}));
    // A fresh data root with no settings file reports "de" as the language.
    EXPECT_EQ(run.lines[1]["ok"]["language"], "de");
    EXPECT_EQ(run.lines[2]["ok"]["language"], "en");
    // The saved pixel_scale of 0 comes back as 1, so the reply shows the stored value rather than
    // the input as sent.
    EXPECT_EQ(run.lines[2]["ok"]["pixel_scale"], 1);
    // Reading the settings right after saving them must give the same object that the save replied
    // with.
    EXPECT_EQ(run.lines[3], run.lines[2]);
    // An unknown command is answered with an error line, and the following command still runs.
    EXPECT_EQ(run.lines[4], nlohmann::json({{"error", "Command no_such_command not found"}}));
    // Empty args for save_settings fail on the missing required key "settings" rather than being
    // treated as an empty settings object.
    EXPECT_EQ(run.lines[5]["error"],
              "invalid args `settings` for command `save_settings`: command save_settings missing required key "
              "settings");
    // The data folders exist and the settings were stored.
    EXPECT_TRUE(fs::is_directory(root / "instances"));
    // The search depends on the stored file's exact spacing, with a blank after the colon, so
    // changing the JSON indentation breaks it.
    EXPECT_NE(read_text(root / "settings.json").find("\"language\": \"en\""), std::string::npos);

    // A second run starts from the stored settings.
    RunResult again = run_qm_call(root.path(), "{\"cmd\":\"get_settings\"}\n");
    // A new process reads settings.json back, so "en" here shows that the save persisted across
    // runs.
    ASSERT_EQ(again.lines.size(), 1u);
    EXPECT_EQ(again.lines[0]["ok"]["language"], "en");
}

// Two launcher processes on one data root: each write goes through a
// temporary file of its own, so neither tears the other's "instance.json" or
// "settings.json", and a reader never finds a record empty or missing.
TEST(QmCall, TwoProcessesOnOneDataRootNeverTearARecord) {
    TempDir root;
    RunResult made = run_qm_call(
        root.path(), R"({"cmd":"create_instance","args":{"name":"Shared","mcVersion":"1.20.1","loader":"vanilla"}})" "\n");
    ASSERT_EQ(made.lines.size(), 1u);
    ASSERT_TRUE(made.lines[0].contains("ok")) << made.lines[0];
    // Both concurrent scripts rename this one instance, so any torn or missing instance.json would
    // show up in their list replies.
    const std::string id = made.lines[0]["ok"]["id"];
    // Each of the 600 rounds sends a save and a rename, and every tenth round (i = 0, 10, …, 590)
    // adds a list, giving 1200 + 60 = 1260 replies.
    auto script = [&](const std::string& who) {
        std::string input;
        for (int i = 0; i < 600; ++i) {
            // The language alternates by parity. The last round, i = 599, is odd and writes "en",
            // which the final check depends on.
            input += R"({"cmd":"save_settings","args":{"settings":{"language":")" + std::string(i % 2 ? "en" : "de") +
                     R"("}}})" "\n";
            input += R"({"cmd":"rename_instance","args":{"id":")" + id + R"(","name":")" + who + " " +
                     std::to_string(i) + R"("}})" "\n";
            if (i % 10 == 0) input += R"({"cmd":"list_instances"})" "\n";
        }
        return input;
    };
    // std::launch::async forces both runners onto their own threads, so the two qm-call processes
    // really overlap on the same root.
    auto a = std::async(std::launch::async, [&] { return run_qm_call(root.path(), script("A")); });
    auto b = std::async(std::launch::async, [&] { return run_qm_call(root.path(), script("B")); });
    // get() blocks until each process has finished, so the checks below see both complete outputs.
    for (RunResult run : {a.get(), b.get()}) {
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 1260u);
        for (const auto& line : run.lines) {
            ASSERT_TRUE(line.contains("ok")) << line;
            // Only list_instances replies are arrays. A size other than 1 would mean a reader saw
            // the record missing or unreadable.
            if (line["ok"].is_array()) {
                ASSERT_EQ(line["ok"].size(), 1u) << line;  // the instance never vanished from the list
            }
        }
    }
    RunResult after = run_qm_call(root.path(), R"({"cmd":"list_instances"})" "\n" R"({"cmd":"get_settings"})" "\n");
    ASSERT_EQ(after.lines.size(), 2u);
    ASSERT_EQ(after.lines[0]["ok"].size(), 1u);
    // Both scripts end with round 599, so whichever process wrote last, the name ends in " 599".
    EXPECT_TRUE(after.lines[0]["ok"][0]["name"].get<std::string>().ends_with(" 599"));
    EXPECT_EQ(after.lines[1]["ok"]["language"], "en");
    // After both runs, temp_files_of must find no write files left for either record.
    EXPECT_TRUE(temp_files_of(root / "instances" / id / "instance.json.tmp").empty());
    EXPECT_TRUE(temp_files_of(root / "settings.json.tmp").empty());
}

// The runner starts as the launcher does, all but the window: before the
// first command it removes an instance whose pack install a killed launcher
// left half-made, deletes the leftovers of an update beside its program file
// and, run as an AppImage, puts the desktop entry in place.
TEST(QmCall, StartsAsTheLauncherDoesWithoutTheWindow) {
    TempDir root, bin, desktop;
    // The child exits at once and waitpid reaps it, so the resulting pid names a process that has
    // already ended.
    pid_t gone = fork();  // a process id that no longer runs
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    waitpid(gone, nullptr, 0);
    // The last argument "mrpack" gives this instance a pack origin, while "Whole" below has none.
    ASSERT_TRUE(new_instance(root.path(), "Half Made", "1.20.1", Loader::vanilla, std::nullopt, "mrpack"));
    ASSERT_TRUE(new_instance(root.path(), "Whole", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt));
    // The unfinished-install mark holds the dead pid, which is what qualifies "half-made" for
    // removal at startup.
    write_text(instance_dir(root.path(), "half-made") / kUnfinishedInstallMark, std::to_string(gone));
    // The runner under a path of its own, so that its leftovers are the test's.
    const fs::path program = bin / "qm-call";
    std::error_code ec;
    // A hard link can fail, for example across filesystems, so the program is copied instead.
    // Either way it runs from bin, and its update leftovers are looked for there.
    fs::create_hard_link(QM_CALL_PATH, program, ec);
    if (ec) fs::copy_file(QM_CALL_PATH, program);
    for (const char* name : {"qm-call.old", "quillomere.exe.old", "WebView2Loader.dll.old"})
        write_text(bin / name, "left over");

    // APPIMAGE makes the runner act as an AppImage, and XDG_DATA_HOME redirects the desktop entry
    // into the test's own folder.
    RunResult run = run_qm_call(root.path(), R"({"cmd":"list_instances"})" "\n", "",
                                "APPIMAGE=/opt/Quillomere.AppImage XDG_DATA_HOME='" + desktop.path().string() + "'",
                                program.string());
    ASSERT_EQ(run.lines.size(), 1u) << run.raw;
    // Only "whole" is listed, so the removal happened before the first command was answered.
    ASSERT_EQ(run.lines[0]["ok"].size(), 1u) << run.raw;
    EXPECT_EQ(run.lines[0]["ok"][0]["id"], "whole");
    EXPECT_FALSE(fs::exists(instance_dir(root.path(), "half-made")));
    // Only the program itself remains in bin, so all three ".old" files were deleted.
    EXPECT_EQ(std::distance(fs::directory_iterator(bin.path()), fs::directory_iterator()), 1);
    // The Exec line must carry the AppImage path in double quotes.
    EXPECT_NE(read_text(desktop / "applications/de.pimvaro.quillomere.desktop").find("Exec=\"/opt/Quillomere.AppImage\""),
              std::string::npos);
}

// These are four kinds of bad lines: not JSON, a non-string cmd, an array instead of an object,
// and an object with trailing text.
TEST(QmCall, AMalformedLineGetsAnErrorLineAndTheRunGoesOn) {
    TempDir root;
    RunResult run = run_qm_call(root.path(),
                          "not json\n"
                          "{\"cmd\":5}\n"
                          "[\"app_version\"]\n"
                          "{\"cmd\":\"app_version\"} trailing\n"
                          "{\"cmd\":\"app_version\"}");  // no final line break
    EXPECT_EQ(run.status, 0);
    // The last line lacks a final line break but is still read and answered, giving five replies.
    ASSERT_EQ(run.lines.size(), 5u);
    // Each of the first four lines gets an error with the "malformed input line: " prefix, and
    // none of them stops the run.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(run.lines[i].contains("error")) << run.lines[i];
        EXPECT_TRUE(run.lines[i]["error"].get<std::string>().starts_with("malformed input line: ")) << run.lines[i];
    }
    EXPECT_EQ(run.lines[4], nlohmann::json({{"ok", "0.17.6"}}));
}

// With --dialog-answer then --dialog-cancel, the first picker returns the path, and the second and
// third return null.
TEST(QmCall, DialogAnswersAndProgramStartsAreScripted) {
    TempDir root;
    RunResult run = run_qm_call(root.path(),
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"open_url\",\"args\":{\"url\":\"https://modrinth.com/\"}}\n",
                          "--dialog-answer /tmp/bild.png --dialog-cancel");
    EXPECT_EQ(run.status, 0);
    // Four commands give five lines, because open_url prints a spawn line before its own reply.
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0], nlohmann::json({{"ok", "/tmp/bild.png"}}));
    EXPECT_EQ(run.lines[1], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(run.lines[2], nlohmann::json({{"ok", nullptr}}));
    // Without --real-processes, the program start is only printed, with no "real" key.
    EXPECT_EQ(run.lines[3], nlohmann::json({{"spawn", {"xdg-open", "https://modrinth.com/"}}}));
    EXPECT_EQ(run.lines[4], nlohmann::json({{"ok", nullptr}}));
}

TEST(QmCall, RecordsWindowActionsAndStartsRealProcessesOnlyWhenAsked) {
    TempDir root, bin;
    // A stand-in for the desktop's opener: writes its arguments to a file.
    write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QM_TEST_MARK\"\n");
    // owner_all sets the execute bit, which the shell needs to run the script.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // bin is placed first on PATH, so the runner finds this xdg-open before the system's.
    std::string env = "PATH='" + bin.path().string() + "':\"$PATH\" QM_TEST_MARK='" + (bin / "mark").string() + "'";
    const std::string input =
        R"({"cmd":"__test_window","args":{"action":"open","label":"console-a","page":"console.html?id=a","title":"Konsole · A","width":900,"height":560,"min_width":480,"min_height":320}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"open","label":"console-a","page":"console.html?id=a"}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"open_or_focus","label":"console-a","page":"console.html?id=a"}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"open","label":"msa","url":"https://login.example/x","title":"Microsoft-Anmeldung","width":520,"height":700}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"minimize","label":"console-a"}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"restore","label":"console-a"}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"close","label":"console-a"}})" "\n"
        R"({"cmd":"__test_window","args":{"action":"minimize","label":"console-a"}})" "\n"
        R"({"cmd":"open_url","args":{"url":"https://example.com/a"}})" "\n"
        R"({"cmd":"__test_emit","args":{"event":"ping","payload":1},"async":true})" "\n"
        R"({"wait_event":"ping"})" "\n"
        R"({"sleep_ms":1})" "\n"
        R"({"sleep_ms":"x"})" "\n";
    // --real-processes makes open_url actually start xdg-open and mark the spawn line with "real":
    // true.
    RunResult run = run_qm_call(root.path(), input, "--real-processes", env);
    EXPECT_EQ(run.status, 0);
    using J = nlohmann::json;
    // Window actions print their own line before the reply. A duplicate open prints only an error,
    // open_or_focus on an existing label prints focus, and the line after the async emit's event,
    // {"ok":null,"line":10}, is its reply carrying the input line number. wait_event and sleep_ms
    // add no lines of their own.
    std::vector<J> expected = {
        J::parse(R"({"window":"open","label":"console-a","page":"console.html?id=a","title":"Konsole · A","width":900,"height":560,"min_width":480,"min_height":320})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"error":"a window with label `console-a` already exists"})"),
        J::parse(R"({"window":"focus","label":"console-a"})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"window":"open","label":"msa","url":"https://login.example/x","title":"Microsoft-Anmeldung","width":520,"height":700})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"window":"minimize","label":"console-a"})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"window":"restore","label":"console-a"})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"window":"close","label":"console-a"})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"ok":null})"),  // a closed window: nothing recorded
        J::parse(R"({"spawn":["xdg-open","https://example.com/a"],"real":true})"),
        J::parse(R"({"ok":null})"),
        J::parse(R"({"event":"ping","payload":1})"),
        J::parse(R"({"ok":null,"line":10})"),
    };
    // GE rather than EQ lets anything after the error line pass unchecked.
    ASSERT_GE(run.lines.size(), expected.size() + 1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.lines[i], expected[i]) << i;
    // A sleep_ms whose value is a string counts as a malformed line.
    EXPECT_TRUE(run.lines[expected.size()]["error"].get<std::string>().starts_with("malformed input line: "));
    // The opener really ran (it is started without waiting for it).
    bool ran = false;
    // The opener is started without waiting, so this polls up to 2000 × 5 ms = 10 s for its output
    // file.
    for (int i = 0; i < 2000 && !ran; ++i) {
        ran = fs::exists(bin / "mark") && read_text(bin / "mark") == "https://example.com/a\n";
        if (!ran) usleep(5000);
    }
    EXPECT_TRUE(ran);

    // Without the flag the start is printed and nothing runs.
    fs::remove(bin / "mark");
    RunResult dry = run_qm_call(root.path(), R"({"cmd":"open_url","args":{"url":"https://example.com/b"}})" "\n", "", env);
    // Two lines: the printed start and the open_url reply.
    ASSERT_EQ(dry.lines.size(), 2u);
    EXPECT_EQ(dry.lines[0], J::parse(R"({"spawn":["xdg-open","https://example.com/b"]})"));
    // No mark file means the dry run really started nothing, even though PATH would have found the
    // script.
    EXPECT_FALSE(fs::exists(bin / "mark"));
}

TEST(QmCall, HelpNamesEveryFlag) {
    std::string out = QM_CALL_PATH;
    TempDir io;
    // Besides every flag, the help must also name the input keys "async", "sleep_ms" and
    // "wait_event".
    ASSERT_EQ(std::system(("'" + out + "' --help > '" + (io / "help").string() + "'").c_str()), 0);
    std::string help = read_text(io / "help");
    for (const char* flag : {"--root", "--connect-to", "--ca", "--dialog-answer", "--dialog-cancel",
                             "--real-processes", "--timing-divisor", "--help", "\"async\"", "\"sleep_ms\"",
                             "\"wait_event\""})
        EXPECT_NE(help.find(flag), std::string::npos) << flag;
}

TEST(QmCall, SearchesAndShowsProjectsOfBothCatalogues) {
    // The mock answers the catalogue endpoints, and every request it receives is recorded for the
    // check at the end.
    MockHttps mock;
    mock.serve(fx::kModrinth + "/search", fx::json_reply(fx::modrinth_search({fx::modrinth_hit("AA")})));
    mock.serve(fx::kModrinth + "/project/AA", fx::json_reply(fx::modrinth_project_page("AA")));
    mock.serve(fx::kModrinth + "/project/AA/version", fx::json_reply(fx::array({fx::modrinth_version("v1")})));
    mock.serve(fx::kCfProxy + "/mods/search", fx::json_reply(fx::cf_data({fx::cf_mod(42)})));
    mock.serve(fx::kCfProxy + "/mods/42", fx::json_reply(fx::J{{"data", fx::cf_mod_page(42)}}));
    mock.serve(fx::kCfProxy + "/mods/42/description", fx::json_reply(fx::J{{"data", "<p>Hi</p>"}}));
    mock.serve(fx::kCfProxy + "/mods/42/files", fx::json_reply(fx::cf_data({fx::cf_file(9)})));
    // The client flags are built by hand here, and the connect-to values are passed without
    // quotes, unlike mock_args.
    std::string transport = "--ca '" + MockHttps::ca_file().string() + "'";
    for (const auto& c : mock.connect_to()) transport += " --connect-to " + c;

    TempDir root;
    RunResult run = run_qm_call(
        root.path(),
        R"({"cmd":"search_modpacks","args":{"source":"modrinth","query":"sky block","offset":0}})" "\n"
        R"({"cmd":"search_modpacks","args":{"source":"curseforge","query":"sky block","offset":20}})" "\n"
        R"({"cmd":"project_details","args":{"source":"modrinth","id":"AA"}})" "\n"
        R"({"cmd":"project_details","args":{"source":"curseforge","id":"42"}})" "\n"
        R"({"cmd":"modrinth_pack_versions","args":{"project":"AA"}})" "\n"
        R"({"cmd":"curseforge_pack_versions","args":{"project":"42"}})" "\n"
        R"({"cmd":"search_modpacks","args":{"source":"Modrinth","query":"","offset":0}})" "\n"
        R"({"cmd":"save_settings","args":{"settings":{"curseforge_enabled":false}}})" "\n"
        R"({"cmd":"search_modpacks","args":{"source":"curseforge","query":"x","offset":0}})" "\n"
        R"({"cmd":"project_details","args":{"source":"curseforge","id":"abc"}})" "\n"
        R"({"cmd":"curseforge_pack_versions","args":{"project":"42"}})" "\n"
        R"({"cmd":"search_modpacks","args":{"source":"modrinth","query":"","offset":0}})" "\n",
        transport);
    EXPECT_EQ(run.status, 0);
    // Twelve commands give twelve replies, including the error replies.
    ASSERT_EQ(run.lines.size(), 12u);
    EXPECT_EQ(run.lines[0]["ok"], nlohmann::json::parse(
        R"([{"source":"modrinth","id":"AA","title":"Title AA","description":"About AA",)"
        R"("icon":"https://cdn.modrinth.com/data/AA/icon.png","downloads":1234,"author":"someone"}])"));
    // The numeric catalogue id 42 comes back as the string "42".
    EXPECT_EQ(run.lines[1]["ok"][0]["id"], "42");
    // CurseForge hits get an empty author string rather than a missing key.
    EXPECT_EQ(run.lines[1]["ok"][0]["author"], "");
    EXPECT_EQ(run.lines[2]["ok"]["page_url"], "https://modrinth.com/modpack/slug-AA");
    EXPECT_EQ(run.lines[2]["ok"]["body_format"], "markdown");
    EXPECT_EQ(run.lines[3]["ok"]["body"], "<p>Hi</p>");
    EXPECT_EQ(run.lines[3]["ok"]["loaders"], nlohmann::json({"fabric", "forge"}));
    EXPECT_EQ(run.lines[4]["ok"][0]["name"], "1.0.v1");
    EXPECT_EQ(run.lines[5]["ok"], nlohmann::json::parse(
        R"([{"id":"9","name":"pack-9.zip","game_versions":["1.20.1"],"loaders":["Forge"]}])"));
    // Source names are matched exactly, so "Modrinth" with a capital letter is rejected and sends
    // no request.
    EXPECT_EQ(run.lines[6], nlohmann::json({{"error", "unknown source"}}));
    ASSERT_TRUE(run.lines[7].contains("ok")) << run.lines[7];
    // After the switch-off, all three CurseForge commands, including the bad id "abc", get the
    // same switched-off error.
    for (int i = 8; i <= 10; ++i)
        EXPECT_EQ(run.lines[i], nlohmann::json({{"error", "CurseForge is switched off (Options)"}})) << i;
    // Modrinth search still works after CurseForge is switched off.
    EXPECT_TRUE(run.lines[11].contains("ok")) << run.lines[11];  // Modrinth needs no CurseForge

    // The proxy was asked without a key, and nothing went out while switched off.
    std::vector<std::string> lines;
    for (const auto& r : mock.requests()) {
        // No request may carry an x-api-key header.
        EXPECT_FALSE(r.header("x-api-key")) << r.path;
        lines.push_back(r.host + r.path);
    }
    // Exactly nine requests arrive, in command order. The space is encoded as "+", offset 20
    // becomes index=20 on the proxy, and file lists ask for pageSize=50. Nothing is sent for the
    // rejected source or the three switched-off commands.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "api.modrinth.com/v2/search?query=sky+block&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D"
                         "&limit=20&offset=0",
                         "cf-proxy.pimvaro.net/v1/mods/search?gameId=432&classId=4471&searchFilter=sky+block&index=20"
                         "&pageSize=20&sortField=2&sortOrder=desc",
                         "api.modrinth.com/v2/project/AA", "cf-proxy.pimvaro.net/v1/mods/42",
                         "cf-proxy.pimvaro.net/v1/mods/42/description", "api.modrinth.com/v2/project/AA/version",
                         "cf-proxy.pimvaro.net/v1/mods/42/files?pageSize=50",
                         "api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D"
                         "&limit=20&offset=0"}));
}

}  // namespace
}  // namespace quillomere::test
