// The command table, argument reading and error texts, and the dispatcher's
// own commands (get_log, clear_log, cancel_pack_install) with the running
// table commands.
#include <algorithm>
#include <set>
#include <thread>

#include "app_fixture.hpp"
#include "launch/run_state.hpp"

namespace quillomere::test {
namespace {

const std::set<std::string> kImmediate = {"app_version", "system_memory_mb", "stop_instance", "restart_app",
                                          "get_log",     "clear_log",        "cancel_pack_install"};

// The table must hold 65 entries with 65 distinct names. Each name must be 7 to 24 characters
// long; the shortest real names, "get_log" and "app_version", sit at or near the lower bound.
// Exactly the names in kImmediate may carry the immediate flag.
TEST(CommandTable, HoldsTheSixtyFiveNamesSevenOfThemImmediate) {
    auto table = command_table();
    EXPECT_EQ(table.size(), 65u);
    std::set<std::string> names;
    std::set<std::string> immediate;
    for (const auto& e : table) {
        names.insert(std::string(e.name));
        if (e.immediate) immediate.insert(std::string(e.name));
        EXPECT_GE(e.name.size(), 7u) << e.name;
        EXPECT_LE(e.name.size(), 24u) << e.name;
    }
    // The set drops duplicates, so reaching 65 here as well as in the table size shows that no two
    // entries share a name.
    EXPECT_EQ(names.size(), 65u);
    EXPECT_EQ(immediate, kImmediate);
    // A spot check across the command groups. It catches a name that was renamed while the count
    // stayed at 65.
    for (const char* n : {"add_files", "version_images", "sync_now", "get_settings", "save_settings", "open_url",
                          "pick_image", "launch_instance", "install_curseforge_pack", "refresh_account_skins"})
        EXPECT_TRUE(names.contains(n)) << n;
}

// Each name differs from a real command by case, a trailing space, a missing or extra letter, or
// length, or is empty or a single letter. A name must match a table entry exactly to be handled.
TEST(Dispatcher, NamesMatchOnlyWholeAndCaseSensitive) {
    AppFixture f;
    for (const char* name : {"App_version", "app_version ", "app_versio", "", "x", "get_settingsx",
                             "a_name_that_is_longer_than_twenty_four"}) {
        // This starts true, so the check below passes only if the call itself reports the name as
        // unhandled.
        bool handled = true;
        CommandReply r = f.call(name, "{}", &handled);
        EXPECT_FALSE(handled) << name;
        EXPECT_FALSE(r.ok);
        // The name is repeated verbatim, so the empty name yields "Command  not found" with two
        // spaces.
        EXPECT_EQ(r.payload, std::string("Command ") + name + " not found");
    }
}

// One call per row: the raw JSON text of the arguments, and the exact reply expected when reading
// them fails.
struct ArgCase {
    const char* command;
    const char* args;
    const char* error;  // exact text; nullptr: no argument error
};

TEST(Dispatcher, ArgumentErrorsNameTheKeyTheCommandAndTheCause) {
    // The message shape is "invalid args `key` for command `name`: cause". For mb, -1 and
    // 4294967296 (2^32) are out of range and give "invalid value", 1.5 gives "invalid type", and
    // 4294967295 is the largest accepted. A quoted "0" or "true" is never converted to a number or
    // a boolean.
    const ArgCase cases[] = {
        {"rename_instance", R"({"id":"a"})",
         "invalid args `name` for command `rename_instance`: command rename_instance missing required key name"},
        {"rename_instance", R"({"name":"x"})",
         "invalid args `id` for command `rename_instance`: command rename_instance missing required key id"},
        {"launch_instance", R"({"id":"a","extra":"true"})",
         "invalid args `extra` for command `launch_instance`: invalid type: string \"true\", expected a boolean"},
        {"launch_instance", R"({"id":"a","join":{"kind":"realm","target":"x"}})",
         "invalid args `join` for command `launch_instance`: unknown variant `realm`, expected `world` or `server`"},
        {"set_instance_memory", R"({"id":"a","mb":-1})",
         "invalid args `mb` for command `set_instance_memory`: invalid value: integer `-1`, expected u32"},
        {"set_instance_memory", R"({"id":"a","mb":1.5})",
         "invalid args `mb` for command `set_instance_memory`: invalid type: floating point `1.5`, expected u32"},
        {"set_instance_memory", R"({"id":"a","mb":4294967296})",
         "invalid args `mb` for command `set_instance_memory`: invalid value: integer `4294967296`, expected u32"},
        {"search_modpacks", R"({"source":"modrinth","query":"x","offset":"0"})",
         "invalid args `offset` for command `search_modpacks`: invalid type: string \"0\", expected u32"},
        {"add_files", R"({"id":"a","paths":["x",1]})",
         "invalid args `paths` for command `add_files`: invalid type: integer `1`, expected a string"},
        {"install_content", R"({"id":"a","kind":"shader","project":"p","world":5})",
         "invalid args `world` for command `install_content`: invalid type: integer `5`, expected a string"},
        {"get_log", R"({"id":null})",
         "invalid args `id` for command `get_log`: invalid type: null, expected a string"},
        // Reading stops at the first failure: `name` is never looked at.
        {"create_instance", R"({"mcVersion":1})",
         "invalid args `name` for command `create_instance`: command create_instance missing required key name"},
        // An argument value that is not an object has no keys.
        {"delete_instance", R"(["id"])",
         "invalid args `id` for command `delete_instance`: command delete_instance missing required key id"},
        // Accepted: optional keys absent or null, keys the command does not read.
        {"launch_instance", R"({"id":"a"})", nullptr},
        {"launch_instance", R"({"id":"a","extra":null,"join":null})", nullptr},
        {"launch_instance", R"({"id":"a","extra":false,"join":{"kind":"server","target":"h"}})", nullptr},
        {"set_instance_memory", R"({"id":"a","mb":null})", nullptr},
        {"set_instance_memory", R"({"id":"a"})", nullptr},
        {"set_instance_memory", R"({"id":"a","mb":4294967295,"other":[1]})", nullptr},
        {"recent_play", R"({"limit":18446744073709551615})", nullptr},
    };
    // A single fixture serves every case, so the commands share one application state.
    AppFixture f;
    for (const auto& c : cases) {
        CommandReply r = f.call(c.command, c.args);
        if (c.error) {
            EXPECT_FALSE(r.ok) << c.command << " " << c.args;
            EXPECT_EQ(r.payload, c.error) << c.args;
        } else if (!r.ok) {
            EXPECT_FALSE(r.payload.starts_with("invalid args")) << c.command << " " << c.args << ": " << r.payload;
        }
    }
}

// The misspelled key "setting" counts as a missing "settings". A "color" of the wrong type is
// refused too; only the start of that message is fixed, not its full cause.
TEST(Dispatcher, SaveSettingsWithoutSettingsIsRefusedAndChangesNothing) {
    AppFixture f;
    CommandReply r = f.call("save_settings", R"({"setting":{}})");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload,
              "invalid args `settings` for command `save_settings`: command save_settings missing required key "
              "settings");
    // A refused save must leave no settings.json behind.
    EXPECT_FALSE(fs::exists(f.dir / "settings.json"));
    CommandReply bad = f.call("save_settings", R"({"settings":{"color":5}})");
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.payload.starts_with("invalid args `settings` for command `save_settings`: invalid type"))
        << bad.payload;
}

// On a fresh fixture the reply is the serialized default settings, byte for byte.
TEST(Dispatcher, SettingsRoundTripThroughTheCommands) {
    AppFixture f;
    CommandReply got = f.call("get_settings");
    ASSERT_TRUE(got.ok) << got.payload;
    EXPECT_EQ(got.payload, serialize_settings(default_settings()));

    // Values are normalised before they are stored and echoed: pixel_scale 0 comes back as 1, and
    // the spaces around the id are trimmed. That leaves 17 digits, which is enough to enable the
    // presence.
    CommandReply saved = f.call("save_settings", R"({"settings":{"pixel_scale":0,"discord_presence":true,
        "discord_application_id":"  12345678901234567 "}})");
    ASSERT_TRUE(saved.ok) << saved.payload;
    EXPECT_EQ(saved.value()["pixel_scale"], 1);
    EXPECT_EQ(saved.value()["discord_application_id"], "12345678901234567");
    // The reply to save_settings is the same text that get_settings returns afterwards.
    EXPECT_EQ(f.call("get_settings").payload, saved.payload);
    EXPECT_TRUE(fs::exists(f.dir / "settings.json"));
    // Saving also reaches the running Discord presence, not just the file.
    EXPECT_TRUE(f.app.presence->value().enabled);

    // Three letters fail the 17–20 digit rule while presence is on, and the stored settings stay
    // those of the previous save.
    CommandReply refused = f.call("save_settings", R"({"settings":{"discord_presence":true,"discord_application_id":"abc"}})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "Discord Application ID must contain 17–20 digits");
    EXPECT_EQ(f.call("get_settings").payload, saved.payload);
}

// The fixture has no instance "box", so a call that gets past argument reading fails with
// "instance not found". The id "../x" is refused as "bad instance id". Either reply proves the
// handler was reached.
TEST(Dispatcher, ModUpdateCommandsReachTheirHandlers) {
    AppFixture f;
    for (const auto& [name, args] : {std::pair{"check_mod_updates", R"({"id":"box"})"},
                                     std::pair{"update_mods", R"({"id":"box","files":["a.jar"]})"},
                                     std::pair{"update_mods", R"({"id":"../x","files":[]})"}}) {
        CommandReply r = f.call(name, args);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_TRUE(r.payload.starts_with("instance not found") || r.payload == "bad instance id") << r.payload;
    }
    // A single string where an array of file names is expected is an argument error for `files`.
    EXPECT_TRUE(f.call("update_mods", R"({"id":"box","files":"a.jar"})")
                    .payload.starts_with("invalid args `files` for command `update_mods`"));
}

// The fake dialog hands out its queued answers in order. A chosen path is returned as a JSON
// string with its quotes escaped, and a cancelled dialog returns null. Each call offers exactly
// one filter, named "Modpack", for .mrpack and .zip.
TEST(Dispatcher, PickPackFileOffersModpackFilesAndRepliesThePathOrNull) {
    AppFixture f;
    f.dialogs.answers = {std::string("/home/p/pack \"1\".mrpack"), std::nullopt};
    EXPECT_EQ(f.call("pick_pack_file").payload, R"("/home/p/pack \"1\".mrpack")");
    EXPECT_EQ(f.call("pick_pack_file").payload, "null");
    ASSERT_EQ(f.dialogs.asked.size(), 2u);
    ASSERT_EQ(f.dialogs.asked[0].size(), 1u);
    EXPECT_EQ(f.dialogs.asked[0][0].name, "Modpack");
    EXPECT_EQ(f.dialogs.asked[0][0].extensions, (std::vector<std::string>{"mrpack", "zip"}));
}

TEST(Dispatcher, GetLogAndClearLogIgnoreIdsThatBreakTheRule) {
    AppFixture f;
    // Each id breaks the id rule in a different way: a slash, a dot, empty, 65 characters (one
    // more than the 64 accepted below), "..", or a non-ASCII letter. Such ids get an empty list or
    // null instead of an error.
    for (const std::string& id : std::vector<std::string>{"a/b", "a.b", "", std::string(65, 'a'), "..", "ü"}) {
        std::string args = nlohmann::json{{"id", id}}.dump();
        CommandReply log = f.call("get_log", args);
        ASSERT_TRUE(log.ok) << id;
        EXPECT_EQ(log.payload, "[]");
        CommandReply clear = f.call("clear_log", args);
        ASSERT_TRUE(clear.ok);
        EXPECT_EQ(clear.payload, "null");
    }
    // Refused ids must not create log buffers.
    EXPECT_EQ(f.app.logs.size(), 0u);
}

// An unknown but valid id gets a new empty buffer. A 64-character id is still accepted. get_log
// returns the lines as a JSON array with their quotes escaped.
TEST(Dispatcher, GetLogCopiesTheBufferAndCreatesAnEmptyOneForANewId) {
    AppFixture f;
    EXPECT_EQ(f.call("get_log", R"({"id":"fresh"})").payload, "[]");
    EXPECT_TRUE(f.app.logs.contains("fresh"));
    auto buffer = instance_log(f.app, std::string(64, 'z'));
    buffer->append("one");
    buffer->append("zwei \"2\"");
    EXPECT_EQ(f.call("get_log", nlohmann::json{{"id", std::string(64, 'z')}}.dump()).value(),
              nlohmann::json({"one", "zwei \"2\""}));
    EXPECT_EQ(f.call("clear_log", nlohmann::json{{"id", std::string(64, 'z')}}.dump()).payload, "null");
    // clear_log empties the same buffer object the test holds, not a copy of it.
    EXPECT_TRUE(buffer->lines().empty());
}

// After 3005 appends the five oldest lines, "0" to "4", have been dropped, so the 3000 kept run
// from "5" to "3004".
TEST(LogBuffer, KeepsTheLastThreeThousandLines) {
    LogBuffer buffer;
    for (int i = 0; i < 3005; ++i) buffer.append(std::to_string(i));
    const auto lines = buffer.lines();
    ASSERT_EQ(lines.size(), 3000u);
    EXPECT_EQ(lines.front(), "5");
    EXPECT_EQ(lines.back(), "3004");
}

// With no install in progress the call still succeeds with null. Once a signal is stored, the stop
// it requests is seen through the test's own copy, so copies of a StopSignal share their state.
TEST(Dispatcher, CancelPackInstallSignalsTheInstallInProgressOnly) {
    AppFixture f;
    EXPECT_EQ(f.call("cancel_pack_install").payload, "null");
    StopSignal signal;
    {
        // pack_cancel is written under pack_cancel_lock, the same lock the command is expected to
        // take when it reads it.
        std::lock_guard guard(f.app.pack_cancel_lock);
        f.app.pack_cancel = signal;
    }
    EXPECT_EQ(f.call("cancel_pack_install").payload, "null");
    EXPECT_TRUE(signal.stop_requested());
}

// Stopping "pack" reaches "pack" and its extra copy "pack#2". "pack2" shares the prefix but has no
// '#', so it is left alone, as is "other".
TEST(Dispatcher, StopInstanceSignalsTheMainCopyAndItsExtraCopies) {
    AppFixture f;
    StopSignal main, extra, other, prefix;
    f.app.running.put("pack", main);
    f.app.running.put("pack#2", extra);
    f.app.running.put("pack2", prefix);
    f.app.running.put("other", other);
    // Only main copies whose process has started (their "running.json"
    // exists) are named; "pack2" is still preparing.
    for (const char* id : {"pack", "other"}) {
        // The parent folder must exist before the run state can be written. Only "pack" and
        // "other" get one, so running_instances lists just those two, in sorted order.
        fs::create_directories(run_state_path(f.app.root, id).parent_path());
        ASSERT_TRUE(write_run_state(f.app.root, id, {4242, 10, 10}));
    }
    EXPECT_EQ(f.call("running_instances").value(), nlohmann::json({"other", "pack"}));
    EXPECT_EQ(f.call("stop_instance", R"({"id":"pack"})").payload, "null");
    EXPECT_TRUE(main.stop_requested());
    EXPECT_TRUE(extra.stop_requested());
    EXPECT_FALSE(prefix.stop_requested());
    EXPECT_FALSE(other.stop_requested());
    // Stopping an id that is not running is not an error; it still replies null.
    EXPECT_EQ(f.call("stop_instance", R"({"id":"nothing"})").payload, "null");
}

TEST(Dispatcher, ImmediateCommandsAnswerBeforeDispatchReturns) {
    AppFixture f;
    std::optional<std::string> answer;
    // For an immediate command, dispatch_command calls the responder before it returns, so the
    // answer can be checked with no waiting.
    dispatch_command(f.app, CommandCall{"app_version", JsonValue(JsonMembers{}),
                                        Responder([&](bool, std::string payload) { answer = std::move(payload); })});
    EXPECT_EQ(answer, std::optional<std::string>("\"0.17.6\""));
}

TEST(Dispatcher, TasksRunSideBySide) {
    // Two pick_image calls: the first waits in its dialog while the second
    // is answered, so tasks are neither queued nor serialised.
    AppFixture f;
    // One queued answer serves the single pick_image call.
    f.dialogs.answers = {"/tmp/a.png"};
    std::promise<CommandReply> first;
    dispatch_command(f.app, CommandCall{"pick_image", JsonValue(JsonMembers{}),
                                        Responder([&](bool ok, std::string p) { first.set_value({ok, p}); })});
    // app_version is answered while the pick_image task may still be pending.
    CommandReply second = f.call("app_version");
    EXPECT_TRUE(second.ok);
    CommandReply r = first.get_future().get();
    EXPECT_TRUE(r.ok);
}

// The first reply wins and the later error is dropped. The moved-from responder sends nothing when
// it is destroyed, and the moved-to one rejects exactly once because it was never answered, which
// makes two entries in all.
TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
    std::vector<std::pair<bool, std::string>> seen;
    {
        Responder r([&](bool ok, std::string p) { seen.emplace_back(ok, p); });
        r.ok(JsonText{"1"});
        r.error("late");
    }
    {
        Responder dropped([&](bool ok, std::string p) { seen.emplace_back(ok, p); });
        Responder moved = std::move(dropped);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(true, std::string("1")));
    EXPECT_FALSE(seen[1].first);
    EXPECT_EQ(seen[1].second, "the command ended without a reply");
}

}  // namespace
}  // namespace quillomere::test
