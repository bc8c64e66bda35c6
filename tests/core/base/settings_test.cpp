/*
 * Checks the settings record end to end: parse_settings reads JSON text into a Settings value,
 * normalize_settings clamps and cleans it, and serialize_settings and settings_pretty_text write
 * it back in a compact and a pretty form. load_settings, write_settings and the commands
 * save_settings, get_settings, set_active_account and clear_active_account work on a data root
 * holding settings.json. They share a SettingsState whose value is the in-memory record. The
 * commands merge into whatever the file holds at save time, under a lock file, so two processes on
 * one root lose no change. A last test covers reading the MemTotal line of a meminfo text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

#include "base/fsutil.hpp"
#include "base/settings.hpp"
#include "no_hang.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

using namespace quillomere;
using quillomere::test::TempDir;
using quillomere::test::without_hanging;
using quillomere::test::read_text;
using quillomere::test::write_text;

namespace {

// Records a failed read as a test failure with its error text, but still returns
// default-constructed Settings so the calling test can go on; error() is only asked for when the
// result holds no value.
Settings parse_ok(std::string_view text) {
    auto r = parse_settings(text);
    EXPECT_TRUE(r) << text << " -> " << (r ? "" : r.error().text());
    return r ? *r : Settings{};
}

Settings normalized(std::string_view text) { return normalize_settings(parse_ok(text)); }

}  // namespace

// default_settings must be a fixed point of normalisation, otherwise every save would rewrite
// fields the user never touched.
TEST(SettingsRecord, EmptyObjectReadsAsDefaultsAndDefaultsAreAFixedPoint) {
    EXPECT_EQ(parse_ok("{}"), default_settings());
    EXPECT_EQ(normalize_settings(default_settings()), default_settings());
    EXPECT_EQ(default_settings().ms_client_id.size(), 16u);
}

// Reading is strict about types and ranges but never clamps. Numbers given as strings, fractions
// and out-of-range values fail. default_memory_mb takes 4294967295 (2^32−1) but not 4294967296.
// null is accepted only for java_path and active_account. A repeated top-level key fails, while a
// repeated key inside modules is accepted. The top level must be an object with nothing after it.
// Unknown keys are skipped even when repeated or nested.
TEST(SettingsRecord, ReadingRules) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {R"({"pixel_scale":"2"})", false},
        {R"({"pixel_scale":300})", false},
        {R"({"pixel_scale":2.5})", false},
        {R"({"default_memory_mb":-1})", false},
        {R"({"default_memory_mb":4294967296})", false},
        {R"({"default_memory_mb":4294967295})", true},
        {R"({"pixel_scale":9})", true},
        {R"({"java_path":null,"active_account":null})", true},
        {R"({"extra_jvm_args":null})", false},
        {R"({"setup_done":null})", false},
        {R"({"modules":{"discover":1}})", false},
        {R"({"color":"red","color":"blue"})", false},
        {R"({"modules":{"x":true,"x":false}})", true},
        {R"({"unknown":[1,2,{"deep":null}],"unknown":1})", true},
        {R"([])", false},
        {R"({} x)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(bool(parse_settings(c.text)), c.ok) << c.text;

    // Inside modules the last of two equal keys wins: {"x":true,"x":false} reads as x=false.
    EXPECT_EQ(parse_ok(R"({"modules":{"x":true,"x":false}})").modules, (std::map<std::string, bool>{{"x", false}}));
    // A present map is taken whole: the other default names are not added.
    EXPECT_EQ(parse_ok(R"({"modules":{"discover":false}})").modules,
              (std::map<std::string, bool>{{"discover", false}}));
    EXPECT_EQ(parse_ok(R"({"pixel_scale":9})").pixel_scale, 9);  // reading never normalises
    // The duplicate-key error names the field in backticks.
    EXPECT_EQ(parse_settings(R"({"color":"red","color":"blue"})").error().text(), "duplicate field `color`");

    // Keys outside the table are dropped by the next write.
    EXPECT_EQ(serialize_settings(parse_ok(R"({"unknown":1})")), serialize_settings(default_settings()));
}

// Each case reads text, normalises it and checks one field. Numbers are clamped: pixel_scale to
// 1..4, default_memory_mb to 512..65536 with 0 going to 512, parallel_downloads to 1..32, and
// home_recent to at most 6 with 0 kept. Unknown choice values fall back (color "Blue" to "auto",
// language to "de"), but season "halloween" is kept. close_on_launch is always cleared. When
// after_start is "keep" it becomes "close"; "minimize" stays. ms_client_id drops the characters
// shown: " a-b.c!d e " loses the spaces, '.' and '!' and becomes "a-bcde".
TEST(SettingsRecord, NormalisationTable) {
    struct Case {
        const char* text;
        std::function<bool(const Settings&)> check;
        const char* what;
    };
    // Module names are kept up to 32 bytes; a 33-byte name is dropped, not shortened.
    const std::string name32(32, 'm'), name33(33, 'm');
    const Case cases[] = {
        {R"({"pixel_scale":0})", [](auto& s) { return s.pixel_scale == 1; }, "pixel_scale 0 -> 1"},
        {R"({"pixel_scale":9})", [](auto& s) { return s.pixel_scale == 4; }, "pixel_scale 9 -> 4"},
        {R"({"default_memory_mb":0})", [](auto& s) { return s.default_memory_mb == 512; }, "memory 0 -> 512"},
        {R"({"default_memory_mb":100000})", [](auto& s) { return s.default_memory_mb == 65536; }, "memory cap"},
        {R"({"parallel_downloads":0})", [](auto& s) { return s.parallel_downloads == 1; }, "downloads 0 -> 1"},
        {R"({"parallel_downloads":64})", [](auto& s) { return s.parallel_downloads == 32; }, "downloads cap"},
        {R"({"home_recent":7})", [](auto& s) { return s.home_recent == 6; }, "home_recent 7 -> 6"},
        {R"({"home_recent":0})", [](auto& s) { return s.home_recent == 0; }, "home_recent 0 stays"},
        {R"({"color":"Blue"})", [](auto& s) { return s.color == "auto"; }, "color case-sensitive"},
        {R"({"season":"halloween"})", [](auto& s) { return s.season == "halloween"; }, "season kept"},
        {R"({"language":"fr"})", [](auto& s) { return s.language == "de"; }, "language fallback"},
        {R"({"version_picker":""})", [](auto& s) { return s.version_picker == "fancy"; }, "picker fallback"},
        {R"({"close_on_launch":true,"after_start":"keep"})",
         [](auto& s) { return s.after_start == "close" && !s.close_on_launch; }, "close_on_launch folds into close"},
        {R"({"close_on_launch":true,"after_start":"minimize"})",
         [](auto& s) { return s.after_start == "minimize" && !s.close_on_launch; }, "minimize kept"},
        {R"({"after_start":"explode"})", [](auto& s) { return s.after_start == "keep"; }, "after_start fallback"},
        {R"({"ms_client_id":" a-b.c!d e "})", [](auto& s) { return s.ms_client_id == "a-bcde"; }, "client id chars"},
        {R"({"ms_client_id":""})", [](auto& s) { return s.ms_client_id.empty(); }, "empty client id stays"},
    };
    for (const auto& c : cases) EXPECT_TRUE(c.check(normalized(c.text))) << c.what;

    Settings s = default_settings();
    s.modules = {{name32, true}, {name33, true}};
    EXPECT_EQ(normalize_settings(s).modules, (std::map<std::string, bool>{{name32, true}}));

    // An over-long client id is cut to its first 64 characters rather than emptied.
    s = default_settings();
    s.ms_client_id = std::string(100, 'a');
    EXPECT_EQ(normalize_settings(s).ms_client_id, std::string(64, 'a'));
}

// Text fields are cut by byte count but never inside a UTF-8 sequence. extra_jvm_args allows 2000
// bytes: after 1999 'a's the two-byte "ä" would end at byte 2001, so the whole character goes and
// 1999 bytes remain. Plain ASCII is cut to exactly 2000. curseforge_key allows 200: the three-byte
// "€" after 199 'k's would reach byte 202, so the key keeps 199 bytes.
TEST(SettingsRecord, TextsAreCutOnCharacterBoundaries) {
    Settings s = default_settings();
    s.extra_jvm_args = std::string(1999, 'a') + "ä" + "more";
    EXPECT_EQ(normalize_settings(s).extra_jvm_args, std::string(1999, 'a'));
    s.extra_jvm_args = std::string(2500, 'a');
    EXPECT_EQ(normalize_settings(s).extra_jvm_args.size(), 2000u);
    s.curseforge_key = std::string(199, 'k') + "€";
    EXPECT_EQ(normalize_settings(s).curseforge_key, std::string(199, 'k'));
}

// The id is trimmed of white space, including U+00A0 and U+3000. It is kept only if it has 17 to
// 20 digits, is not zero and fits in an unsigned 64-bit value: 18446744073709551615 passes,
// 18446744073709551616 and twenty nines do not. A rejected id is stored empty and discord_presence
// is switched off.
TEST(SettingsRecord, DiscordApplicationId) {
    struct Case {
        std::string id;
        std::string stored;
        bool presence_kept;
    };
    const Case cases[] = {
        {"  123456789012345678 \t", "123456789012345678", true},
        {"\u00a0123456789012345678\u3000", "123456789012345678", true},  // Unicode white space
        {"1234567890123456", "", false},                                  // 16 digits
        {"123456789012345678901", "", false},                             // 21 digits
        {"00000000000000000", "", false},                                 // zero
        {"18446744073709551615", "18446744073709551615", true},           // u64 max
        {"18446744073709551616", "", false},                              // one more
        {"99999999999999999999", "", false},
        {"12345678901234567a", "", false},
    };
    for (const auto& c : cases) {
        // Presence is set on for every case, so the check can tell whether normalisation had to
        // switch it off.
        Settings s = default_settings();
        s.discord_presence = true;
        s.discord_application_id = c.id;
        Settings n = normalize_settings(s);
        EXPECT_EQ(n.discord_application_id, c.stored) << c.id;
        EXPECT_EQ(n.discord_presence, c.presence_kept) << c.id;
    }
}

// The compact form fixes field order, spacing and defaults byte for byte; any change to it changes
// the stored file.
TEST(SettingsRecord, GoldenForms) {
    const std::string compact =
        R"({"modules":{"console":true,"discover":true,"screenshots":true,"worlds":true},"color":"auto","season":"auto",)"
        R"("language":"de","setup_done":false,"scene":true,"seasonal":true,"effects":true,"sync_options":true,)"
        R"("mod_updates":true,"mod_updates_autofilter":true,"multi_start":true,"crash_help":true,"content_groups":true,)"
        R"("groups_as_folders":true,"skin_figure":true,"show_playtime":true,"pixel_scale":2,"animations":true,)"
        R"("compact_lists":false,"close_on_launch":false,"after_start":"keep","console_window":false,"home_recent":3,)"
        R"("home_modpacks":true,"home_actions":false,"home_compact":false,"show_snapshots":false,)"
        R"("show_experimental":false,"show_april_fools":false,"version_pictures":true,"curseforge_proxy":true,)"
        R"("version_picker":"fancy","default_memory_mb":4096,"java_path":null,"extra_jvm_args":"",)"
        R"("parallel_downloads":16,"curseforge_enabled":true,"modrinth_enabled":true,"curseforge_key":"",)"
        R"("ms_client_id":"5d1f0c6a9b3e7248","active_account":null,"auto_update_check":true,)"
        R"("discord_presence":false,"discord_application_id":""})";
    EXPECT_EQ(serialize_settings(default_settings()), compact);

    // The pretty form indents members by two spaces and the modules entries by four, with each
    // member on its own line.
    const std::string pretty = settings_pretty_text(default_settings());
    EXPECT_TRUE(pretty.starts_with("{\n  \"modules\": {\n    \"console\": true,\n    \"discover\": true,\n"));
    EXPECT_NE(pretty.find("\n  \"java_path\": null,\n"), std::string::npos);
    EXPECT_TRUE(pretty.ends_with("\n  \"discord_application_id\": \"\"\n}"));
    EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 51);  // 52 lines: 44 members, modules over 6, two braces

    Settings empty_modules = default_settings();
    empty_modules.modules.clear();
    // An empty modules map is written as {} on the same line, not as an opened and closed block.
    EXPECT_TRUE(settings_pretty_text(empty_modules).starts_with("{\n  \"modules\": {},\n"));

    // Texts: escapes of the two forms, non-ASCII as UTF-8.
    Settings s = default_settings();
    s.extra_jvm_args = "-Dx=\"ä\"\\\x7f\x1f\b";
    EXPECT_NE(serialize_settings(s).find(R"("extra_jvm_args":"-Dx=\"ä\"\\)" "\x7f" R"(\u001f\b")"), std::string::npos);
    // Both forms read back to the same record.
    EXPECT_EQ(parse_ok(settings_pretty_text(s)), s);
    EXPECT_EQ(parse_ok(serialize_settings(s)), s);
}

// load_settings never creates or repairs the file. Any failure to read it, whether trailing text,
// a wrongly typed field, empty text, a leading UTF-8 byte order mark, or a folder at the name,
// gives the whole default record. Valid fields in the same text are not kept. A readable file is
// still normalised: pixel_scale 0 loads as 1.
TEST(SettingsFile, LoadFallsBackToDefaultsAndNeverWrites) {
    TempDir dir;
    EXPECT_EQ(load_settings(dir.path()), default_settings());
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

    struct Case {
        std::string text;
        std::function<bool(const Settings&)> check;
    };
    Settings scale1 = default_settings();
    scale1.pixel_scale = 1;
    const Case cases[] = {
        {"{}", [](auto& s) { return s == default_settings(); }},
        {R"({"pixel_scale":0})", [&](auto& s) { return s == scale1; }},
        {R"({"language":"en"} x)", [](auto& s) { return s == default_settings(); }},
        {R"({"language":"en","color":5})", [](auto& s) { return s == default_settings(); }},
        {"", [](auto& s) { return s == default_settings(); }},
        {"\xEF\xBB\xBF{\"language\":\"en\"}", [](auto& s) { return s == default_settings(); }},
    };
    for (const auto& c : cases) {
        write_text(dir / "settings.json", c.text);
        EXPECT_TRUE(c.check(load_settings(dir.path()))) << c.text;
        EXPECT_EQ(read_text(dir / "settings.json"), c.text) << "a damaged file is never changed by loading";
    }
    std::filesystem::remove(dir / "settings.json");
    std::filesystem::create_directory(dir / "settings.json");
    EXPECT_EQ(load_settings(dir.path()), default_settings());
}

// write_settings creates missing folders ("deep/root"), writes the pretty form, and leaves no
// temporary file beside settings.json. The permission bits are exactly 0600, readable and writable
// by the owner alone, since the record can hold a curseforge_key.
TEST(SettingsFile, WriteIsAtomicPrivateAndCreatesTheRoot) {
    TempDir dir;
    auto root = dir / "deep/root";
    Settings s = default_settings();
    s.curseforge_key = "secret";
    ASSERT_TRUE(write_settings(root, s));
    EXPECT_EQ(read_text(root / "settings.json"), settings_pretty_text(s));
    EXPECT_TRUE(temp_files_of(root / "settings.json.tmp").empty());
    struct stat st {};
    ASSERT_EQ(::stat((root / "settings.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(load_settings(root), s);
}

// save_settings normalises its input, stores it, updates state.value and calls apply once with the
// stored record. It replies with the compact form, which get_settings then also returns. Here
// pixel_scale 0 becomes 1 and close_on_launch turns after_start into "close".
TEST(SettingsCommands, SaveNormalisesStoresAndReplies) {
    TempDir dir;
    SettingsState state;
    state.value = default_settings();
    int presence_calls = 0;
    Settings applied;
    auto apply = [&](const Settings& s) {
        ++presence_calls;
        applied = s;
    };

    Settings in = default_settings();
    in.pixel_scale = 0;
    in.close_on_launch = true;
    auto reply = save_settings(dir.path(), state, in, apply);
    ASSERT_TRUE(reply) << reply.error().text();
    Settings expected = normalize_settings(in);
    EXPECT_EQ(expected.pixel_scale, 1);
    EXPECT_EQ(expected.after_start, "close");
    EXPECT_EQ(*reply, serialize_settings(expected));
    EXPECT_EQ(state.value, expected);
    EXPECT_EQ(get_settings(state), serialize_settings(expected));
    EXPECT_EQ(load_settings(dir.path()), expected);
    EXPECT_EQ(presence_calls, 1);

    // Presence on with an invalid id: refused, nothing changes.
    Settings bad = expected;
    bad.discord_presence = true;
    bad.discord_application_id = "letters";
    auto refused = save_settings(dir.path(), state, bad, apply);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Discord Application ID must contain 17–20 digits");
    EXPECT_EQ(state.value, expected);
    EXPECT_EQ(presence_calls, 1);

    // The same record with presence off is stored with the id emptied.
    bad.discord_presence = false;
    auto stored = save_settings(dir.path(), state, bad, apply);
    ASSERT_TRUE(stored);
    EXPECT_EQ(state.value.discord_application_id, "");

    // A valid id with spaces: trimmed, presence on.
    Settings good = expected;
    good.discord_presence = true;
    good.discord_application_id = " 123456789012345678 ";
    ASSERT_TRUE(save_settings(dir.path(), state, good, apply));
    EXPECT_EQ(applied.discord_application_id, "123456789012345678");
    EXPECT_TRUE(applied.discord_presence);
}

// Failed saves leave state.value unchanged. When the data root is a regular file, the error text
// contains "os error". When settings.json is a folder, the folder and its contents survive and
// get_settings still answers with the old record.
TEST(SettingsCommands, StoreFailureLeavesMemoryAndFileUntouched) {
    TempDir dir;
    SettingsState state;
    state.value = default_settings();
    Settings changed = default_settings();
    changed.language = "en";

    // The data root is a file.
    write_text(dir / "rootfile", "x");
    auto r1 = save_settings(dir / "rootfile", state, changed, {});
    ASSERT_FALSE(r1);
    EXPECT_NE(r1.error().text().find("os error"), std::string::npos);
    EXPECT_EQ(state.value, default_settings());

    // "settings.json" is a folder: the rename fails and it stays as it was.
    auto root = dir / "root";
    std::filesystem::create_directories(root / "settings.json");
    write_text(root / "settings.json/before", "before");
    const std::string before = "before";
    auto r2 = save_settings(root, state, changed, {});
    ASSERT_FALSE(r2);
    EXPECT_EQ(state.value, default_settings());
    EXPECT_EQ(read_text(root / "settings.json/before"), before);
    EXPECT_EQ(get_settings(state), serialize_settings(default_settings()));
}

// The start-up read: a pipe or an oversized file at the name reads as
// missing, at once, and stays as it is; a later save replaces it.
TEST(SettingsFile, APipeOrAnOversizedFileReadsAsMissingWithoutWaiting) {
    TempDir dir;
    const fs::path file = dir / "settings.json";
    Settings english = default_settings();
    english.language = "en";
    // A valid record padded past the limit with white space.
    std::string big = R"({"language":"en")";
    big.append(kMaxSettingsFileBytes, ' ');
    big += "}";
    write_text(file, big);
    EXPECT_EQ(load_settings(dir.path()), default_settings());
    EXPECT_EQ(fs::file_size(file), big.size());
    // Cut to kMaxSettingsFileBytes − 1 and closed with "}", the text is exactly at the limit and
    // parses as the English record.
    big.resize(kMaxSettingsFileBytes - 1);
    big += "}";
    write_text(file, big);
    EXPECT_EQ(load_settings(dir.path()), english);  // at the limit it is still read

    fs::remove(file);
    // Loading from a FIFO must return defaults without blocking for a writer. symlink_status
    // checks the name itself, so it proves the pipe is left in place. A save then replaces it with
    // a regular file.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(without_hanging("load from a pipe", [&] { return load_settings(dir.path()); }), default_settings());
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file)));
    SettingsState state;
    state.value = default_settings();
    auto saved = without_hanging("save over a pipe", [&] { return save_settings(dir.path(), state, english, {}); });
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(load_settings(dir.path()), english);
}

// Another launcher process on the same data root saved meanwhile: a save
// here stores what this process changed over the file as it is now, so the
// other's change stays; a field changed here wins.
TEST(SettingsCommands, ASaveKeepsWhatAnotherProcessStoredMeanwhile) {
    TempDir dir;
    SettingsState state;
    // The data root is empty here, so state.value starts as the defaults.
    state.value = load_settings(dir.path());
    Settings theirs = state.value;  // the other process's save
    theirs.language = "en";
    theirs.modules["console"] = false;
    theirs.modules["theirs"] = true;
    ASSERT_TRUE(write_settings(dir.path(), theirs));

    Settings mine = state.value;  // what this process's page sends
    mine.color = "gold";
    mine.modules["mine"] = true;
    mine.modules.erase("worlds");
    auto reply = save_settings(dir.path(), state, mine, {});
    ASSERT_TRUE(reply) << reply.error().text();
    // The saved record is the file's current content plus this process's differences from
    // state.value: color, the added "mine" and the erased "worlds". The other process's language,
    // "console"=false and "theirs" survive, which shows modules are merged key by key.
    Settings expected = theirs;
    expected.color = "gold";
    expected.modules["mine"] = true;
    expected.modules.erase("worlds");
    EXPECT_EQ(load_settings(dir.path()), expected);
    EXPECT_EQ(state.value, expected);
    EXPECT_EQ(*reply, serialize_settings(expected));

    // Changing a field the other process changed: this save wins there.
    Settings again = state.value;
    again.language = "de";
    ASSERT_TRUE(save_settings(dir.path(), state, again, {}));
    EXPECT_EQ(load_settings(dir.path()).language, "de");
    EXPECT_EQ(load_settings(dir.path()).color, "gold");
}

// ms_login and remove_account change the active account alone: in memory,
// and in the file as another process left it.
TEST(SettingsCommands, SignInAndRemovalChangeOnlyTheActiveAccount) {
    TempDir dir;
    SettingsState state;
    state.value = default_settings();
    Settings theirs = default_settings();
    theirs.language = "en";
    theirs.active_account = "u3";
    ASSERT_TRUE(write_settings(dir.path(), theirs));

    // On disk only active_account changes over the other process's record. In memory only
    // active_account changes too: the file's language "en" is not taken over.
    ASSERT_TRUE(set_active_account(dir.path(), state, "u1"));
    Settings on_disk = theirs;
    on_disk.active_account = "u1";
    EXPECT_EQ(load_settings(dir.path()), on_disk);
    Settings in_memory = default_settings();
    in_memory.active_account = "u1";
    EXPECT_EQ(state.value, in_memory);

    // The other process signs in "u3" again; this process removes "u3".
    ASSERT_TRUE(write_settings(dir.path(), theirs));
    // Clearing "u3" clears the file's account because it is "u3". The in-memory "u1" is a
    // different account and stays.
    ASSERT_TRUE(clear_active_account(dir.path(), state, "u3"));
    on_disk.active_account.reset();
    EXPECT_EQ(load_settings(dir.path()), on_disk);
    EXPECT_EQ(state.value, in_memory);  // "u1" stays active here
    // Clearing "u1" empties the in-memory account. The file already holds none, so it stays as
    // before.
    ASSERT_TRUE(clear_active_account(dir.path(), state, "u1"));
    EXPECT_EQ(state.value, default_settings());
    EXPECT_EQ(load_settings(dir.path()), on_disk);

    // A damaged file: the in-memory record is stored, as before.
    write_text(dir / "settings.json", "{broken");
    ASSERT_TRUE(set_active_account(dir.path(), state, "u4"));
    EXPECT_EQ(load_settings(dir.path()), state.value);
    EXPECT_EQ(state.value.active_account, "u4");
}

// Two real processes save and sign in at once on one data root: every
// module switch each saved, the last memory arguments of one and the last
// sign-in of the other are in the file.
TEST(SettingsFile, TwoProcessesLoseNoChange) {
    TempDir dir;
    const int rounds = 40;
    ASSERT_TRUE(write_settings(dir.path(), default_settings()));
    // Each of the two processes makes its changes over 40 rounds. lost counts every missing "a-i"
    // and "b-i" module key, plus a wrong final extra_jvm_args ("a-39") or active_account ("b-39"):
    // 2·40 + 2 = 82 checks.
    auto raced = test::race_two_processes("settings", dir.path(), rounds);
    ASSERT_TRUE(raced) << raced.error().text();
    const Settings s = load_settings(dir.path());
    int lost = 0;
    for (const char* tag : {"a", "b"})
        for (int i = 0; i < rounds; ++i) lost += !s.modules.contains(std::string(tag) + "-" + std::to_string(i));
    lost += s.extra_jvm_args != "a-" + std::to_string(rounds - 1);
    lost += s.active_account != "b-" + std::to_string(rounds - 1);
    EXPECT_EQ(lost, 0) << "of " << 2 * rounds + 2 << " changes";
}

// All three writing commands share one lock on settings.json.lock. While another process holds it,
// each fails with the same text and neither memory nor file changes. Once the lock is released,
// the same save succeeds.
TEST(SettingsCommands, ALockHeldByAnotherProcessFailsTheSaveWithoutChangingAnything) {
    TempDir dir;
    test::ShortLockWait short_wait;
    SettingsState state;
    state.value = default_settings();
    ASSERT_TRUE(write_settings(dir.path(), default_settings()));
    auto holder = test::LockHolder::hold(dir / "settings.json.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    Settings english = default_settings();
    english.language = "en";
    const std::string locked = "settings.json is locked by another process";
    EXPECT_EQ(test::error_text(save_settings(dir.path(), state, english, {})), locked);
    EXPECT_EQ(test::error_text(set_active_account(dir.path(), state, "u1")), locked);
    EXPECT_EQ(test::error_text(clear_active_account(dir.path(), state, "u1")), locked);
    EXPECT_EQ(state.value, default_settings());
    EXPECT_EQ(load_settings(dir.path()), default_settings());
    ASSERT_TRUE(holder->release());
    EXPECT_TRUE(save_settings(dir.path(), state, english, {}));
}

// Only the first line whose key is exactly "MemTotal:" counts, with kB turned into MiB by dividing
// by 1024 and rounding down: 16318452 / 1024 = 15935.99, giving 15935. A missing unit, trailing
// "kB" text, a leading '+' and CRLF line ends are accepted. A non-number, a negative value, a
// lower-case key, an overflow past 2^64−1 or an invalid UTF-8 byte anywhere gives 0.
TEST(SystemMemory, ReadsTheFirstMemTotalLine) {
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"MemTotal:       16318452 kB\nMemFree: 1 kB\n", 15935},
        {"MemFree: 5 kB\r\nMemTotal: 2048\r\n", 2},
        {"MemTotal: 2048 kBkB\n", 2},
        {"MemTotal: +4096 kB", 4},
        {"MemTotal: 1023 kB\n", 0},
        {"MemTotal: many kB\n", 0},
        {"MemTotal: -5 kB\n", 0},
        {"MemTotal: \n", 0},
        {"memtotal: 4096 kB\n", 0},
        {"MemTotal: 18446744073709551615 kB\n", 18014398509481983ull},
        {"MemTotal: 18446744073709551616 kB\n", 0},
        {"MemTotal: 4096 kB\nMemTotal: 8192 kB\n", 4},
        {"", 0},
        {std::string("MemTotal: 4096 kB\n\xff\n"), 0},
    };
    // A result of 0 is also what an unreadable text gives, so callers cannot tell the two apart.
    for (const auto& [text, mb] : cases) EXPECT_EQ(parse_meminfo_total_mb(text), mb) << text;
}
