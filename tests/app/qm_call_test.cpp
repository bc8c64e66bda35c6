// The headless command runner: commands from standard input, one JSON line
// per reply, event and would-be program start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "qm_call_run.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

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
    EXPECT_EQ(run.lines[1]["ok"]["language"], "de");
    EXPECT_EQ(run.lines[2]["ok"]["language"], "en");
    EXPECT_EQ(run.lines[2]["ok"]["pixel_scale"], 1);
    EXPECT_EQ(run.lines[3], run.lines[2]);
    EXPECT_EQ(run.lines[4], nlohmann::json({{"error", "Command no_such_command not found"}}));
    EXPECT_EQ(run.lines[5]["error"],
              "invalid args `settings` for command `save_settings`: command save_settings missing required key "
              "settings");
    // The data folders exist and the settings were stored.
    EXPECT_TRUE(fs::is_directory(root / "instances"));
    EXPECT_NE(read_text(root / "settings.json").find("\"language\": \"en\""), std::string::npos);

    // A second run starts from the stored settings.
    RunResult again = run_qm_call(root.path(), "{\"cmd\":\"get_settings\"}\n");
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
    const std::string id = made.lines[0]["ok"]["id"];
    auto script = [&](const std::string& who) {
        std::string input;
        for (int i = 0; i < 600; ++i) {
            input += R"({"cmd":"save_settings","args":{"settings":{"language":")" + std::string(i % 2 ? "en" : "de") +
                     R"("}}})" "\n";
            input += R"({"cmd":"rename_instance","args":{"id":")" + id + R"(","name":")" + who + " " +
                     std::to_string(i) + R"("}})" "\n";
            if (i % 10 == 0) input += R"({"cmd":"list_instances"})" "\n";
        }
        return input;
    };
    auto a = std::async(std::launch::async, [&] { return run_qm_call(root.path(), script("A")); });
    auto b = std::async(std::launch::async, [&] { return run_qm_call(root.path(), script("B")); });
    for (RunResult run : {a.get(), b.get()}) {
        EXPECT_EQ(run.status, 0);
        ASSERT_EQ(run.lines.size(), 1260u);
        for (const auto& line : run.lines) {
            ASSERT_TRUE(line.contains("ok")) << line;
            if (line["ok"].is_array()) {
                ASSERT_EQ(line["ok"].size(), 1u) << line;  // the instance never vanished from the list
            }
        }
    }
    RunResult after = run_qm_call(root.path(), R"({"cmd":"list_instances"})" "\n" R"({"cmd":"get_settings"})" "\n");
    ASSERT_EQ(after.lines.size(), 2u);
    ASSERT_EQ(after.lines[0]["ok"].size(), 1u);
    EXPECT_TRUE(after.lines[0]["ok"][0]["name"].get<std::string>().ends_with(" 599"));
    EXPECT_EQ(after.lines[1]["ok"]["language"], "en");
    EXPECT_TRUE(temp_files_of(root / "instances" / id / "instance.json.tmp").empty());
    EXPECT_TRUE(temp_files_of(root / "settings.json.tmp").empty());
}

TEST(QmCall, AMalformedLineGetsAnErrorLineAndTheRunGoesOn) {
    TempDir root;
    RunResult run = run_qm_call(root.path(),
                          "not json\n"
                          "{\"cmd\":5}\n"
                          "[\"app_version\"]\n"
                          "{\"cmd\":\"app_version\"} trailing\n"
                          "{\"cmd\":\"app_version\"}");  // no final line break
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 5u);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(run.lines[i].contains("error")) << run.lines[i];
        EXPECT_TRUE(run.lines[i]["error"].get<std::string>().starts_with("malformed input line: ")) << run.lines[i];
    }
    EXPECT_EQ(run.lines[4], nlohmann::json({{"ok", "0.17.6"}}));
}

TEST(QmCall, DialogAnswersAndProgramStartsAreScripted) {
    TempDir root;
    RunResult run = run_qm_call(root.path(),
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"pick_image\"}\n"
                          "{\"cmd\":\"open_url\",\"args\":{\"url\":\"https://modrinth.com/\"}}\n",
                          "--dialog-answer /tmp/bild.png --dialog-cancel");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.lines.size(), 5u);
    EXPECT_EQ(run.lines[0], nlohmann::json({{"ok", "/tmp/bild.png"}}));
    EXPECT_EQ(run.lines[1], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(run.lines[2], nlohmann::json({{"ok", nullptr}}));
    EXPECT_EQ(run.lines[3], nlohmann::json({{"spawn", {"xdg-open", "https://modrinth.com/"}}}));
    EXPECT_EQ(run.lines[4], nlohmann::json({{"ok", nullptr}}));
}

}  // namespace
}  // namespace quillomere::test
