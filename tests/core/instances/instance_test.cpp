/*
 * Tests the instance store: how instance.json records are read and written, the rules for names,
 * ids, icon references and memory, and how instances are created, loaded, listed, changed, removed
 * and duplicated under root/instances. Each test makes its own temporary data root, calls the
 * public functions and then checks the files on disk and the exact error texts returned. Changes
 * to a record go through a lock on the record file, and removals also take the content metadata
 * lock, so concurrent threads and processes lose no update. Test hooks run code in the middle of a
 * removal or a copy and are reset to empty right after the call.
 */
#include "instances/instance.hpp"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "base/fsutil.hpp"
#include "image_fixtures.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// The smallest readable record: the five required keys and nothing else.
constexpr const char* kMinimal =
    R"({"id":"a","name":"A","mc_version":"1.20.1","loader":"vanilla","created":5})";

// n copies of s; used for lengths counted in characters, where a multi-byte character such as "ü"
// tests that limits count code points, not bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Every optional field set, a non-ASCII name and quotes inside jvm_args, so the golden text and
// the round trip cover every key and the escaping.
Instance full_record() {
    Instance r;
    r.id = "mein-modpack";
    r.name = "Mein Modpack! Über";
    r.mc_version = "1.20.1";
    r.loader = Loader::neoforge;
    r.loader_version = "20.1.5";
    r.memory_mb = 8192;
    r.java_path = "/usr/bin/java";
    r.jvm_args = "-XX:+UseG1GC \"x\"";
    r.created = 1714557600;
    r.source = "modrinth:abc";
    r.last_played = 1714560000;
    r.icon = "icon-1714557601.png";
    r.playtime_secs = 3600;
    r.sync_settings = false;
    return r;
}

using test::listing_order;

// Writes a record at root/instances/<folder>/instance.json without going through the store.
void write_record(const fs::path& root, const std::string& folder, const std::string& json) {
    write_text(root / "instances" / folder / "instance.json", json);
}

// A minimal fabric record with the given id and creation time; the id need not match the folder,
// which lets tests build copied or invalid folders.
std::string record_json(std::string_view id, std::uint64_t created) {
    return R"({"id":")" + std::string(id) + R"(","name":"N","mc_version":"1.20.1","loader":"fabric","created":)" +
           std::to_string(created) + "}";
}

// ---- the record ---------------------------------------------------------------

TEST(InstanceRecord, MinimalFileTakesDefaultsAndSavesAllKeys) {
    // Absent optional keys read as empty, playtime_secs as 0 and sync_settings as true; the
    // compact form always writes every key, absent ones as null, in a fixed order.
    auto rec = parse_instance(kMinimal);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_FALSE(rec->loader_version || rec->memory_mb || rec->java_path || rec->jvm_args || rec->source ||
                 rec->last_played || rec->icon);
    EXPECT_EQ(rec->playtime_secs, 0u);
    EXPECT_TRUE(rec->sync_settings);
    EXPECT_EQ(instance_compact(*rec),
              R"({"id":"a","name":"A","mc_version":"1.20.1","loader":"vanilla","loader_version":null,)"
              R"("memory_mb":null,"java_path":null,"jvm_args":null,"created":5,"source":null,)"
              R"("last_played":null,"icon":null,"playtime_secs":0,"sync_settings":true})");
}

TEST(InstanceRecord, PrettyFormIsTheGoldenText) {
    // The pretty form indents by two spaces, keeps the fixed key order, escapes only the quotes,
    // and ends at "}" with no newline.
    EXPECT_EQ(instance_pretty(full_record()),
              "{\n"
              "  \"id\": \"mein-modpack\",\n"
              "  \"name\": \"Mein Modpack! Über\",\n"
              "  \"mc_version\": \"1.20.1\",\n"
              "  \"loader\": \"neoforge\",\n"
              "  \"loader_version\": \"20.1.5\",\n"
              "  \"memory_mb\": 8192,\n"
              "  \"java_path\": \"/usr/bin/java\",\n"
              "  \"jvm_args\": \"-XX:+UseG1GC \\\"x\\\"\",\n"
              "  \"created\": 1714557600,\n"
              "  \"source\": \"modrinth:abc\",\n"
              "  \"last_played\": 1714560000,\n"
              "  \"icon\": \"icon-1714557601.png\",\n"
              "  \"playtime_secs\": 3600,\n"
              "  \"sync_settings\": false\n"
              "}");
}

TEST(InstanceRecord, BothFormsReadBackUnchanged) {
    Instance r = full_record();
    // Both written forms read back equal to the record.
    for (const std::string& text : {instance_pretty(r), instance_compact(r)}) {
        auto back = parse_instance(text);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, r);
    }
    std::string appended = "x";
    // serialize_instance appends to the string it is given rather than replacing it.
    serialize_instance(r, appended);
    EXPECT_EQ(appended, "x" + instance_compact(r));
    EXPECT_TRUE(instance_compact(r).starts_with(R"({"id":"mein-modpack",)"));
    EXPECT_TRUE(instance_compact(r).ends_with(R"("sync_settings":false})"));
    EXPECT_NE(instance_compact(r).find("Über"), std::string::npos);  // UTF-8, no escapes
}

TEST(InstanceRecord, ReadingRules) {
    const std::string base = R"("id":"a","name":"A","mc_version":"1.20.1","loader":"vanilla","created":5)";
    struct Case {
        std::string extra;  // members appended to the minimal record
        bool readable;
    };
    // Optional keys may be null, but playtime_secs and sync_settings must have a value of the
    // right type. memory_mb is 32-bit, playtime_secs 64-bit; exponents and signs are refused even
    // for zero. Unknown keys of any shape are read, but a duplicate key is refused, a known one
    // included. An icon value is not checked when reading.
    const Case cases[] = {
        {R"(,"last_played":null)", true},
        {R"(,"memory_mb":100)", true},
        {R"(,"memory_mb":4294967295)", true},
        {R"(,"memory_mb":4294967296)", false},
        {R"(,"playtime_secs":null)", false},
        {R"(,"sync_settings":null)", false},
        {R"(,"sync_settings":"true")", false},
        {R"(,"playtime_secs":18446744073709551615)", true},
        {R"(,"playtime_secs":1e3)", false},
        {R"(,"newer_key":{"deep":[1,2,{"x":null}]})", true},
        {R"(,"newer_key":1,"newer_key":2)", false},
        {R"(,"name":"B")", false},
        {R"(,"icon":"../../etc/passwd")", true},  // store rules are not reading rules
        {R"(,"loader_version":5)", false},
        {R"(,"playtime_secs":-0)", false},  // digits only, no sign
        {R"(,"last_played":-0)", false},
    };
    for (const Case& c : cases) {
        auto rec = parse_instance("{" + base + c.extra + "}");
        EXPECT_EQ(rec.has_value(), c.readable) << c.extra;
    }
}

TEST(InstanceRecord, UnreadableValuesOfRequiredKeys) {
    // Required-key values: the loader must be one of the lowercase names, created a non-negative
    // integer without sign or fraction; every required key must be present and non-null, the
    // record must be an object, with no trailing text and not empty.
    const std::string unreadable[] = {
        R"({"id":"a","name":"A","mc_version":"1","loader":"Fabric","created":5})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"NeoForge","created":5})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"","created":5})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla","created":-1})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla","created":-0})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla","created":1.5})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla","created":null})",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla"})",
        R"({"name":"A","mc_version":"1","loader":"vanilla","created":5})",
        R"({"id":"a","mc_version":"1","loader":"vanilla","created":5})",
        R"({"id":"a","name":"A","loader":"vanilla","created":5})",
        R"({"id":"a","name":"A","mc_version":"1","created":5})",
        R"({"id":null,"name":"A","mc_version":"1","loader":"vanilla","created":5})",
        R"(["a","A","1","vanilla",null,null,null,null,5])",
        R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla","created":5} x)",
        "",
    };
    for (const std::string& text : unreadable) EXPECT_FALSE(parse_instance(text)) << text;
    auto missing = parse_instance(R"({"id":"a","name":"A","mc_version":"1","loader":"vanilla"})");
    // A missing key is named in the message, and an unknown loader message quotes the value given.
    EXPECT_EQ(missing.error().text(), "missing field `created`");
    auto loader = parse_instance(R"({"id":"a","name":"A","mc_version":"1","loader":"Fabric","created":5})");
    EXPECT_NE(loader.error().text().find("Fabric"), std::string::npos);
}

// Unknown keys are not kept when reading, so any save drops them; set_instance_sync rewrites the
// record in its pretty form.
TEST(InstanceRecord, UnknownKeyIsGoneAfterTheNextSave) {
    TempDir dir;
    write_record(dir.path(), "a", R"({"id":"a","name":"A","mc_version":"1.20.1","loader":"quilt","created":5,"x":1})");
    ASSERT_TRUE(set_instance_sync(dir.path(), "a", true));
    std::string text = read_text(dir / "instances/a/instance.json");
    EXPECT_EQ(text.find("\"x\""), std::string::npos);
    EXPECT_NE(text.find("\"sync_settings\": true"), std::string::npos);
}

// ---- naming rules ---------------------------------------------------------------

TEST(InstanceNames, NameRule) {
    struct Case {
        std::string input;
        std::optional<std::string> trimmed;  // nullopt: refused
    };
    // Leading and trailing whitespace, Unicode spaces included, is trimmed; a control character
    // anywhere (tab, C1, DEL), invalid UTF-8 or an empty result is refused. The limit is 60
    // characters counted as code points: 60 emoji (240 bytes) pass, 61 do not. A no-break space
    // inside the name is kept.
    const Case cases[] = {
        {"  Mein Modpack!  ", "Mein Modpack!"},
        {"\t Survival \t", "Survival"},
        {"\u3000Welt\u00A0", "Welt"},
        {"a\tb", std::nullopt},
        {"a\u0085b", std::nullopt},  // a C1 control inside
        {"a\u00A0b", "a\u00A0b"},    // no-break space inside is kept
        {"", std::nullopt},
        {"   ", std::nullopt},
        {repeat("a", 60), repeat("a", 60)},
        {repeat("a", 61), std::nullopt},
        {repeat("ü", 60), repeat("ü", 60)},
        {repeat("😀", 60), repeat("😀", 60)},
        {repeat("😀", 61), std::nullopt},
        {"a\x7F", std::nullopt},
        {"bad\xFFutf8", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = check_instance_name(c.input);
        if (c.trimmed) {
            ASSERT_TRUE(got) << c.input;
            EXPECT_EQ(*got, *c.trimmed);
        } else {
            ASSERT_FALSE(got) << c.input;
            EXPECT_EQ(got.error().text(), "invalid instance name");
        }
    }
}

TEST(InstanceNames, IdDerivation) {
    // Lowercase ASCII letters and digits are kept; each other code point (capital letters
    // lowercased, while non-ASCII, '_', '.' and spaces become '-') gives one '-'; dashes at the
    // ends are trimmed and runs kept; nothing left gives "instance". Trimming happens before the
    // cut to 40: "b"x39 + " c" becomes "b"x39 + "-c", cut to "b"x39 + "-", whose dash stays. "Über
    // Welt" gives "-ber-welt", trimmed to "ber-welt".
    const std::pair<std::string, std::string> cases[] = {
        {"Mein Modpack!", "mein-modpack"},
        {"Über Welt", "ber-welt"},
        {"???", "instance"},
        {repeat("ü", 60), "instance"},
        {repeat("a", 60), repeat("a", 40)},
        {repeat("b", 39) + " c", repeat("b", 39) + "-"},
        {"A_B.C d", "a-b-c-d"},
        {"a  b", "a--b"},
        {"x😀y", "x-y"},
        {"-Top-", "top"},
        {"MC 1.20", "mc-1-20"},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(instance_id_from_name(name), id) << name;
}

TEST(InstanceNames, IdRule) {
    // An id is 1 to 64 ASCII letters, digits, '-' or '_'; dots, slashes, spaces and non-ASCII are
    // refused.
    EXPECT_TRUE(is_valid_instance_id("a"));
    EXPECT_TRUE(is_valid_instance_id("A-z_09"));
    EXPECT_TRUE(is_valid_instance_id(repeat("x", 64)));
    for (std::string bad : {std::string(), repeat("x", 65), std::string("a b"), std::string("a/b"),
                            std::string(".."), std::string("a.b"), std::string("ü")})
        EXPECT_FALSE(is_valid_instance_id(bad)) << bad;
}

TEST(InstanceNames, IconReferences) {
    TempDir dir;
    // An icon name is "icon-", digits, '.', and one lowercase png, jpg or webp; anything before,
    // after or in between is refused.
    for (std::string bad : {"icon-12.PNG", "icon-.png", "icon-12.png.png", "../icon-1.png", "icon-1.jpeg",
                            "icon-1a.png", "icon-1", "icon-1.", "xicon-1.png", "icon-1.png/"}) {
        EXPECT_FALSE(is_icon_file_name(bad)) << bad;
        // icon_path refuses a bad name with the same message as a bad instance id, and otherwise
        // joins root/instances/<id>/<name>.
        auto p = icon_path(dir.path(), "a", bad);
        ASSERT_FALSE(p) << bad;
        EXPECT_EQ(p.error().text(), "bad icon reference");
    }
    auto ok = icon_path(dir.path(), "a", "icon-0.webp");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, dir.path() / "instances/a/icon-0.webp");
    EXPECT_TRUE(is_icon_file_name("icon-123.jpg"));
    EXPECT_EQ(icon_path(dir.path(), "a b", "icon-1.png").error().text(), "bad icon reference");
}

// ---- the store ------------------------------------------------------------------

TEST(InstanceStore, NewInstanceClaimsTheNextFreeId) {
    TempDir dir;
    auto first = new_instance(dir.path(), "???", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt, 7);
    auto second = new_instance(dir.path(), "???", "1.20.1", Loader::vanilla, std::nullopt, std::nullopt, 7);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, "instance");
    EXPECT_EQ(second->id, "instance-2");

    // Any existing entry blocks an id, a folder without a record or a plain file alike, so "Test"
    // skips test and test-2 to reach test-3.
    fs::create_directories(dir / "instances/test");  // a folder without a record blocks the name
    write_text(dir / "instances/test-2", "a file blocks too");
    auto third = new_instance(dir.path(), "Test", "1.20.1", Loader::fabric, "0.15.0", "pack", 9);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id, "test-3");
    EXPECT_EQ(third->loader_version, "0.15.0");
    EXPECT_EQ(third->source, "pack");
    EXPECT_EQ(third->created, 9u);
    // A new instance gets its minecraft game folder, and its saved record reads back equal to what
    // new_instance returned.
    EXPECT_TRUE(fs::is_directory(dir / "instances/test-3/minecraft"));
    auto loaded = load_instance(dir.path(), "test-3");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, *third);
}

TEST(InstanceStore, NewInstanceChecksNameBeforeVersion) {
    TempDir dir;
    // The name is checked first: a blank name wins over a bad version. Versions that are empty,
    // ".", ".." or contain a slash are refused, and no folder is made.
    EXPECT_EQ(new_instance(dir.path(), " ", "a/b", Loader::vanilla, {}, {}).error().text(), "invalid instance name");
    for (std::string bad : {"a/b", "..", ".", ""})
        EXPECT_EQ(new_instance(dir.path(), "X", bad, Loader::vanilla, {}, {}).error().text(),
                  "invalid Minecraft version")
            << bad;
    EXPECT_FALSE(fs::exists(dir / "instances/x"));
}

TEST(InstanceStore, LoadErrors) {
    TempDir dir;
    // Errors: a bad id; a missing record, "instance not found:" followed by the OS message; and an
    // unreadable record, whose chain holds only the parser's message with no wrapping.
    EXPECT_EQ(load_instance(dir.path(), "../x").error().text(), "bad instance id");
    auto missing = load_instance(dir.path(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("instance not found: No such file or directory")) << missing.error().text();
    write_record(dir.path(), "broken", "{");
    auto broken = load_instance(dir.path(), "broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().chain.size(), 1u);  // the reader's message alone

    // A hand-copied folder whose record names another instance is refused,
    // so no change made through it lands in the other instance's record.
    write_record(dir.path(), "other", record_json("other", 1));
    // The folder "copy" holds a record naming "other", so loading it is refused, and changes made
    // through it fail before writing.
    write_record(dir.path(), "copy", record_json("other", 2));
    const std::string before = read_text(dir / "instances/other/instance.json");
    auto copied = load_instance(dir.path(), "copy");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().text(), "instance not found: the record names instance `other`");
    EXPECT_FALSE(rename_instance(dir.path(), "copy", "Renamed"));
    EXPECT_FALSE(add_playtime(dir.path(), "copy", 60));
    EXPECT_EQ(read_text(dir / "instances/other/instance.json"), before);
}

TEST(InstanceStore, ListingLeavesOutWhatIsNoInstance) {
    TempDir dir;
    // A root without an instances folder lists as empty, not as an error.
    auto empty = load_instances(dir.path());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // Only folders with a readable record whose id is valid and equals the folder name are listed,
    // newest created first: new (3) before old (1).
    write_record(dir.path(), "old", record_json("old", 1));
    write_record(dir.path(), "new", record_json("new", 3));
    write_record(dir.path(), "broken", "{\"id\":");
    write_record(dir.path(), "slash", record_json("a/b", 5));
    write_record(dir.path(), "copied", record_json("old", 9));  // names another folder
    fs::create_directories(dir / "instances/no-record");
    write_text(dir / "instances/stray-file", "x");

    auto list = load_instances(dir.path());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, "new");
    EXPECT_EQ((*list)[1].id, "old");
}

TEST(InstanceStore, EqualCreationTimesKeepTheListingOrder) {
    TempDir dir;
    // Five records share created = 4 and one is older. Ties keep the order in which the directory
    // is enumerated, so the sort is stable over that listing.
    for (std::string id : {"c", "a", "d", "b", "e"}) write_record(dir.path(), id, record_json(id, 4));
    write_record(dir.path(), "z", record_json("z", 2));
    std::vector<std::string> expected;
    for (const std::string& n : listing_order(dir / "instances"))
        if (n != "z") expected.push_back(n);
    expected.push_back("z");
    auto list = load_instances(dir.path());
    ASSERT_TRUE(list);
    std::vector<std::string> got;
    for (const Instance& i : *list) got.push_back(i.id);
    EXPECT_EQ(got, expected);
}

TEST(InstanceStore, SaveRefusesABadIdAndLeavesNoTemporaryFile) {
    TempDir dir;
    Instance r = full_record();
    r.id = "../escape";
    // A bad id is refused before anything is written, so no folder appears outside instances.
    EXPECT_EQ(save_instance(dir.path(), r).error().text(), "bad instance id");
    EXPECT_FALSE(fs::exists(dir / "escape"));
    r.id = "ok";
    ASSERT_TRUE(save_instance(dir.path(), r));
    EXPECT_EQ(read_text(dir / "instances/ok/instance.json"), instance_pretty(r));
    // A successful save writes the pretty form and leaves no temporary file beside the record.
    EXPECT_TRUE(temp_files_of(dir / "instances/ok/instance.json.tmp").empty());
}

TEST(InstanceStore, RemoveNeedsARecordAndNeverFollowsLinks) {
    TempDir dir;
    fs::create_directories(dir / "instances/plain/minecraft");
    // A folder without a record is not an instance, so it is not removed.
    auto refused = remove_instance(dir.path(), "plain");
    EXPECT_EQ(refused.error().text(), "not an instance directory");
    EXPECT_TRUE(fs::exists(dir / "instances/plain/minecraft"));
    EXPECT_EQ(remove_instance(dir.path(), "a.b").error().text(), "bad instance id");

    // Outside data that links inside the instance point at.
    write_text(dir / "outside/keep.txt", "precious");
    write_record(dir.path(), "victim", record_json("victim", 1));
    fs::create_directories(dir / "instances/victim/minecraft/saves/deep");
    write_text(dir / "instances/victim/minecraft/saves/deep/f", "x");
    // Links inside the instance, to a folder and to a file outside it, are removed as links: the
    // data they point at stays.
    fs::create_directory_symlink(dir / "outside", dir / "instances/victim/minecraft/link-dir");
    fs::create_symlink(dir / "outside/keep.txt", dir / "instances/victim/link-file");
    ASSERT_TRUE(remove_instance(dir.path(), "victim"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "instances/victim")));
    EXPECT_EQ(read_text(dir / "outside/keep.txt"), "precious");

    // A broken record does not stop the removal.
    write_record(dir.path(), "broken", "{");
    // A record that does not parse still marks the folder as an instance, so it can be removed.
    EXPECT_TRUE(remove_instance(dir.path(), "broken"));
    EXPECT_FALSE(fs::exists(dir / "instances/broken"));

    // An instance folder that is itself a link: only the link goes.
    write_record(dir.path() / "elsewhere", "real", record_json("real", 1));
    // When the instance folder is itself a link, only the link goes; the folder it points at keeps
    // its record.
    fs::create_directory_symlink(dir / "elsewhere/instances/real", dir / "instances/linked");
    ASSERT_TRUE(remove_instance(dir.path(), "linked"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "instances/linked")));
    EXPECT_TRUE(fs::exists(dir / "elsewhere/instances/real/instance.json"));
    EXPECT_EQ(test::listing_order(dir / "instances"), std::vector<std::string>{"plain"});
}

// A removal moves the folder into a hidden folder of its own before it
// empties it; what a killed launcher left there is never listed and goes at
// the next start, while the instances stay.
TEST(InstanceStore, WhatAKilledRemovalLeftGoesAtTheNextStart) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Kept", "1.20.1", Loader::vanilla, {}, {}, 1));
    // Builds what a removal killed after its move leaves: a holder folder named kRemovingPrefix +
    // "gone-x1Yz9q" with the instance inside, holding a link to the kept instance that must not be
    // followed.
    const fs::path left = dir / "instances" / (std::string(kRemovingPrefix) + "gone-x1Yz9q");
    write_record(dir.path(), "gone", record_json("gone", 2));
    fs::create_directory(left);
    fs::rename(dir / "instances/gone", left / "gone");
    write_text(left / "gone/minecraft/saves/w/level.dat", "x");
    fs::create_directory_symlink(dir / "instances/kept", left / "gone/link");
    auto listed = load_instances(dir.path());
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().id, "kept");
    // Removing the holder leaves the kept instance and its record whole, since the link is not
    // followed.
    remove_unfinished_removals(dir.path());
    EXPECT_EQ(test::listing_order(dir / "instances"), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::exists(dir / "instances/kept/instance.json"));
}

// A process still writing inside (another launcher's running game) keeps
// the moved folder from going at first: the removal answers ok all the same,
// as the instance is gone from the list.
TEST(InstanceStore, ARemovalBesideAWriterAnswersOk) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Box", "1.20.1", Loader::vanilla, {}, {}, 1));
    // The hook runs while the removal is under way; for each entry under instances it writes
    // box/late.log, so a file appears inside the moved folder while it is being emptied.
    set_removal_hold_for_tests([&] {
        for (const auto& e : fs::directory_iterator(dir / "instances")) write_text(e.path() / "box/late.log", "x");
    });
    Status removed = remove_instance(dir.path(), "box");
    set_removal_hold_for_tests({});
    // "(no error)" is what error_text gives for a success; the instance is gone from the list even
    // though its moved folder may remain.
    EXPECT_EQ(test::error_text(removed), "(no error)");
    EXPECT_TRUE(load_instances(dir.path())->empty());
}

// The start removes each holder of a removal's form, saying so in one line;
// names that merely begin like one are left alone, each with a line.
TEST(InstanceStore, TheStartRemovesOnlyTheHoldersOfRemovalsAndSaysSo) {
    TempDir dir;
    // A holder name has the prefix, a valid id, '-' and six letters or digits; each name in others
    // breaks that form (no id, no suffix, a five-character suffix, a space in the id, a trailing
    // '!').
    const std::string holder = std::string(kRemovingPrefix) + "gone-x1Yz9q";
    write_text(dir / "instances" / holder / "gone/late.log", "x");
    const std::vector<std::string> others = {".removing-", ".removing-box", ".removing-box-abc12", ".removing-b x-abc123",
                                             ".removing-box-abc12!"};
    for (const std::string& name : others) fs::create_directory(dir / "instances" / name);
    // stderr is captured to check the single line written per entry.
    testing::internal::CaptureStderr();
    remove_unfinished_removals(dir.path());
    std::vector<std::string> lines;
    std::istringstream log(testing::internal::GetCapturedStderr());
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    std::vector<std::string> left = listing_order(dir / "instances");
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = others;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
    std::vector<std::string> expected = {"start-up: removed what was left of a removed instance: instances/" + holder};
    for (const std::string& name : others)
        expected.push_back("start-up: left instances/" + name + " alone: not a folder of an instance's removal");
    // Lines and entries are compared sorted, as the directory enumeration order is not fixed.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

// The locks of an instance make nothing where there is no record: not in a
// folder that holds other files only (an update's note), not in a missing
// folder; they fail "instance not found: <id>".
TEST(InstanceLocks, MakeNoFileWhereThereIsNoRecord) {
    // The two locks of an instance: the record lock and the content metadata lock.
    const std::function<Status(const fs::path&)> locks[] = {
        [](const fs::path& root) -> Status {
            QM_TRY(auto guard, lock_instance(root, "i"));
            return {};
        },
        [](const fs::path& root) -> Status {
            QM_TRY(auto guard, instance_metadata_lock(root, "i").lock());
            return {};
        },
    };
    for (std::size_t n = 0; n < std::size(locks); ++n) {
        TempDir dir;
        // A folder holding only another file has no record, so each lock fails and creates no lock
        // file there.
        write_text(dir / "instances/i/mod-update.json", "{}");
        EXPECT_EQ(test::error_text(locks[n](dir.path())), "instance not found: i") << n;
        EXPECT_EQ(listing_order(dir / "instances/i"), std::vector<std::string>{"mod-update.json"}) << n;
        // With no instances folder at all, each lock fails and creates nothing.
        fs::remove_all(dir / "instances");
        EXPECT_FALSE(locks[n](dir.path())) << n;
        EXPECT_FALSE(fs::exists(dir / "instances")) << n;
    }
}

TEST(InstanceStore, PlaytimeAddsAndSaturates) {
    TempDir dir;
    // A record in a form we never write: adding nothing must not rewrite it.
    const std::string odd = R"({"id":"p","name":"P","mc_version":"1","loader":"vanilla","created":1,"playtime_secs":18446744073709551610})";
    write_record(dir.path(), "p", odd);
    // Adding 0 leaves the file byte for byte as it was, so a zero addition writes nothing.
    ASSERT_TRUE(add_playtime(dir.path(), "p", 0));
    EXPECT_EQ(read_text(dir / "instances/p/instance.json"), odd);
    // +5 reaches 18446744073709551615 exactly; +99 stays there instead of wrapping.
    ASSERT_TRUE(add_playtime(dir.path(), "p", 5));
    EXPECT_EQ(load_instance(dir.path(), "p")->playtime_secs, 18446744073709551615ull);
    ASSERT_TRUE(add_playtime(dir.path(), "p", 99));
    EXPECT_EQ(load_instance(dir.path(), "p")->playtime_secs, 18446744073709551615ull);
    // A missing instance yields the OS error as the root of the chain.
    EXPECT_EQ(add_playtime(dir.path(), "ghost", 1).error().root(), "No such file or directory (os error 2)");
}

// ---- icons --------------------------------------------------------------------

TEST(InstanceIcons, SizeAndTypeChecks) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "I", "1.20.1", Loader::vanilla, {}, {}, 1));
    struct Case {
        std::string bytes;
        std::string error;  // empty: accepted
        std::string ext;
    };
    // The size limit kMaxIconBytes is inclusive, and the type is read from the bytes: PNG, JPEG
    // and WebP pass, each needing a minimum length (WebP 13 bytes, not 12; PNG more than 7). The
    // extension comes from the detected type.
    const Case cases[] = {
        {test::png_bytes(kMaxIconBytes), "", "png"},
        {test::png_bytes(kMaxIconBytes + 1), "icon is too large (max 3 MB)", ""},
        {test::jpeg_bytes(3), "", "jpg"},
        {test::webp_bytes(13), "", "webp"},
        {test::webp_bytes(12), "icon must be a PNG, JPEG or WebP image", ""},
        {test::gif_bytes(), "icon must be a PNG, JPEG or WebP image", ""},
        {test::png_bytes(7), "icon must be a PNG, JPEG or WebP image", ""},
        {"", "icon must be a PNG, JPEG or WebP image", ""},
    };
    std::uint64_t now = 100;
    for (const Case& c : cases) {
        // now grows by one per call, so each accepted picture is named icon-<now>.<ext>.
        auto st = store_instance_icon(dir.path(), "i", c.bytes, ++now);
        if (c.error.empty()) {
            ASSERT_TRUE(st) << st.error().text();
            std::string name = "icon-" + std::to_string(now) + "." + c.ext;
            EXPECT_EQ(load_instance(dir.path(), "i")->icon, name);
            EXPECT_EQ(fs::file_size(dir / "instances/i" / name), c.bytes.size());
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().text(), c.error) << c.bytes.size();
        }
    }
    // Only the last picture is left.
    int icons = 0;
    // Each accepted picture replaced the one before it, so one icon file is left.
    for (const auto& e : fs::directory_iterator(dir / "instances/i"))
        if (e.path().filename().string().starts_with("icon-")) ++icons;
    EXPECT_EQ(icons, 1);
}

TEST(InstanceIcons, PictureIsCheckedBeforeTheId) {
    TempDir dir;
    // The picture is checked before the id: a GIF with a bad id fails on its type, a PNG with the
    // same id fails on the id, and a missing instance fails last.
    EXPECT_EQ(store_instance_icon(dir.path(), "../x", test::gif_bytes()).error().text(),
              "icon must be a PNG, JPEG or WebP image");
    EXPECT_EQ(store_instance_icon(dir.path(), "../x", test::png_bytes()).error().text(), "bad instance id");
    EXPECT_TRUE(store_instance_icon(dir.path(), "ghost", test::png_bytes()).error().text().starts_with("instance not found"));
}

TEST(InstanceIcons, SameSecondReplacesAndForeignNamesAreNotDeleted) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "I", "1.20.1", Loader::vanilla, {}, {}, 1));
    ASSERT_TRUE(store_instance_icon(dir.path(), "i", test::png_bytes(10), 50));
    // The same second gives the same name icon-50.png, so the later picture overwrites the earlier
    // one (20 bytes).
    ASSERT_TRUE(store_instance_icon(dir.path(), "i", test::png_bytes(20), 50));
    EXPECT_EQ(fs::file_size(dir / "instances/i/icon-50.png"), 20u);

    // A hand-edited icon name that points elsewhere is forgotten, not deleted.
    write_text(dir / "instances/victim.png", "keep");
    // The record is made to name "../victim.png", which is no valid icon name.
    ASSERT_TRUE(update_instance(dir.path(), "i", [](Instance& r) -> Status {
        r.icon = "../victim.png";
        return {};
    }));
    // The next store deletes only a valid icon the record names, so neither the outside file nor
    // icon-50.png is touched.
    ASSERT_TRUE(store_instance_icon(dir.path(), "i", test::jpeg_bytes(), 60));
    EXPECT_TRUE(fs::exists(dir / "instances/victim.png"));
    EXPECT_TRUE(fs::exists(dir / "instances/i/icon-50.png"));  // not named by the record any more
    // Clearing deletes the named icon-60.jpg and leaves the record with no icon.
    ASSERT_TRUE(clear_instance_icon(dir.path(), "i"));
    EXPECT_FALSE(fs::exists(dir / "instances/i/icon-60.jpg"));
    EXPECT_FALSE(load_instance(dir.path(), "i")->icon);
}

TEST(InstanceIcons, SetIconFromAFile) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "I", "1.20.1", Loader::vanilla, {}, {}, 1));
    fs::create_directories(dir / "folder.png");
    test::write_bytes(dir / "big.png", test::png_bytes(4 * 1024 * 1024));
    test::write_bytes(dir / "ok.webp", test::webp_bytes(100));
    test::write_bytes(dir / "gif.png", test::gif_bytes());
    // A folder and a 4 MiB file fail the same size-and-type check; a missing file gives the OS
    // error; a GIF named .png fails on its content, not its name.
    EXPECT_EQ(set_instance_icon(dir.path(), "i", dir / "folder.png").error().text(), "icon must be a file of at most 3 MB");
    EXPECT_EQ(set_instance_icon(dir.path(), "i", dir / "big.png").error().text(), "icon must be a file of at most 3 MB");
    EXPECT_EQ(set_instance_icon(dir.path(), "i", dir / "missing.png").error().text(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(set_instance_icon(dir.path(), "i", dir / "gif.png").error().text(),
              "icon must be a PNG, JPEG or WebP image");
    EXPECT_EQ(set_instance_icon(dir.path(), "bad id", dir / "ok.webp").error().text(), "bad instance id");
    ASSERT_TRUE(set_instance_icon(dir.path(), "i", dir / "ok.webp", 77));
    EXPECT_EQ(load_instance(dir.path(), "i")->icon, "icon-77.webp");
}

// ---- the command logic ----------------------------------------------------------

TEST(InstanceCommands, CreateChecksLoaderThenNameThenVersion) {
    TempDir dir;
    // The loader text is checked first and exactly ("Fabric" is unknown), then the name, then the
    // version.
    EXPECT_EQ(create_instance(dir.path(), "", "1.20.1", "Fabric").error().text(), "unknown loader");
    EXPECT_EQ(create_instance(dir.path(), "", "a/b", "fabric").error().text(), "invalid instance name");
    EXPECT_EQ(create_instance(dir.path(), "X", "a/b", "fabric").error().text(), "invalid Minecraft version");
    auto made = create_instance(dir.path(), " Welt ", "1.20.1", "forge", 1234);
    ASSERT_TRUE(made);
    // The name is trimmed, the id derived from it, and the loader written in lowercase.
    EXPECT_EQ(instance_compact(*made),
              R"({"id":"welt","name":"Welt","mc_version":"1.20.1","loader":"forge","loader_version":null,)"
              R"("memory_mb":null,"java_path":null,"jvm_args":null,"created":1234,"source":null,)"
              R"("last_played":null,"icon":null,"playtime_secs":0,"sync_settings":true})");
}

TEST(InstanceCommands, RenameAndSettings) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Alt", "1.20.1", Loader::vanilla, {}, {}, 1));
    // The name is checked before the id is looked up.
    EXPECT_EQ(rename_instance(dir.path(), "ghost", "   ").error().text(), "invalid instance name");
    EXPECT_TRUE(rename_instance(dir.path(), "ghost", "Neu").error().text().starts_with("instance not found: "));
    // Renaming trims the name and changes only the record: the folder and id stay "alt".
    ASSERT_TRUE(rename_instance(dir.path(), "alt", "  Neu  "));
    EXPECT_EQ(load_instance(dir.path(), "alt")->name, "Neu");
    EXPECT_TRUE(fs::exists(dir / "instances/alt"));

    // Memory must be 512 to 262144 MB inclusive; nullopt clears the setting, while 0 is refused.
    const std::pair<std::optional<std::uint32_t>, bool> memory[] = {
        {512, true}, {262144, true}, {511, false}, {262145, false}, {0, false}, {std::nullopt, true}};
    for (const auto& [mb, ok] : memory) {
        auto st = set_instance_memory(dir.path(), "alt", mb);
        EXPECT_EQ(st.has_value(), ok) << mb.value_or(0);
        if (ok) EXPECT_EQ(load_instance(dir.path(), "alt")->memory_mb, mb);
        else EXPECT_EQ(st.error().text(), "memory must be between 512 MB and 256 GB");
    }
    // The value is checked before the id, so a bad id with a bad value reports the memory error.
    EXPECT_EQ(set_instance_memory(dir.path(), "bad/id", 100).error().text(), "memory must be between 512 MB and 256 GB");

    ASSERT_TRUE(set_instance_sync(dir.path(), "alt", false));
    EXPECT_FALSE(load_instance(dir.path(), "alt")->sync_settings);

    // Clearing an icon that is not there still rewrites the file.
    write_text(dir / "instances/alt/instance.json", read_text(dir / "instances/alt/instance.json") + "\n");
    ASSERT_TRUE(clear_instance_icon(dir.path(), "alt"));
    EXPECT_FALSE(read_text(dir / "instances/alt/instance.json").ends_with("\n"));
}

TEST(InstanceCommands, FolderNames) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Fresh", "1.20.1", Loader::vanilla, {}, {}));
    // The game folder ("") and the listed subfolders are accepted and created.
    for (std::string folder : {"", "mods", "logs", "saves", "config", "shaderpacks", "screenshots", "resourcepacks"}) {
        auto p = prepare_instance_folder(dir.path(), "fresh", folder);
        ASSERT_TRUE(p) << folder;
        EXPECT_TRUE(fs::is_directory(*p));
    }
    // Other names, by case, traversal, root or a direct "minecraft", are refused, as is a bad id,
    // with the same message.
    for (std::string folder : {"Mods", "../x", "mods/../..", "/", "minecraft"})
        EXPECT_EQ(prepare_instance_folder(dir.path(), "fresh", folder).error().text(), "unknown folder") << folder;
    EXPECT_EQ(prepare_instance_folder(dir.path(), "a b", "mods").error().text(), "unknown folder");
    // An id that names no instance gets no folder: it stays free.
    EXPECT_EQ(prepare_instance_folder(dir.path(), "other", "mods").error().text(), "instance not found: other");
    EXPECT_FALSE(fs::exists(dir / "instances/other"));
}

// ---- duplicating ------------------------------------------------------------

TEST(InstanceCopy, CopyNames) {
    // " (Kopie)" is appended each time, even to a name that already ends with it.
    EXPECT_EQ(copy_name("Survival"), "Survival (Kopie)");
    EXPECT_EQ(copy_name("Survival (Kopie)"), "Survival (Kopie) (Kopie)");
    std::string sixty = repeat("ä", 59) + "b";
    std::string copy = copy_name(sixty);
    // The name of 60 characters plus " (Kopie)" (8 characters) would be 68, so the base is cut to
    // 52 code points: 52 + 8 = 60, and the result passes the name rule.
    EXPECT_EQ(copy, repeat("ä", 52) + " (Kopie)");
    EXPECT_TRUE(check_instance_name(copy));
}

TEST(InstanceCopy, DuplicateCopiesFolderAndSettings) {
    TempDir dir;
    auto src = new_instance(dir.path(), "Survival", "1.20.1", Loader::fabric, "0.15.0", "modrinth:x", 10);
    ASSERT_TRUE(src);
    ASSERT_TRUE(update_instance(dir.path(), "survival", [](Instance& r) -> Status {
        r.memory_mb = 6144;
        r.java_path = "/opt/java";
        r.jvm_args = "-Xss2m";
        r.sync_settings = false;
        r.playtime_secs = 500;
        r.last_played = 99;
        return {};
    }));
    ASSERT_TRUE(store_instance_icon(dir.path(), "survival", test::png_bytes(), 11));
    fs::path s = dir / "instances/survival";
    write_text(s / "minecraft/options.txt", "fov:90");
    write_text(s / "minecraft/saves/W/level.dat", "lvl");
    write_text(s / "minecraft/instance.json", "nested names are copied");
    // Files the copy must leave out at the top level: temporary writes, running.json, natives
    // folders, lock files and the unfinished install mark with its temporary write; a link is not
    // copied either.
    write_text(s / "instance.json.tmp", "stray");
    write_text(s / "running.json.tmp.0123456789abcdef", "another process's write");
    write_text(s / "running.json", "{}");
    write_text(s / "natives/liblwjgl.so", "so");
    write_text(s / "natives-2/liblwjgl.so", "so");
    write_text(s / "mods.json", "{}");
    write_text(s / "mods.json.lock", "the source's lock");
    write_text(s / "instance.json.lock", "the source's lock");
    write_text(s / kUnfinishedInstallMark, "an install's mark");
    write_text(s / (std::string(kUnfinishedInstallMark) + ".tmp.0123456789abcdef"), "its write");
    fs::create_symlink(s / "mods.json", s / "minecraft/link");
    fs::permissions(s / "minecraft/options.txt", fs::perms(0600));

    auto copy = duplicate_instance(dir.path(), "survival", 20);
    ASSERT_TRUE(copy) << copy.error().text();
    // "Survival (Kopie)" derives "survival--kopie": the space and '(' each give '-', and the
    // trailing ')' dash is trimmed.
    EXPECT_EQ(copy->id, "survival--kopie");  // runs of "-" are kept
    EXPECT_EQ(copy->name, "Survival (Kopie)");
    EXPECT_EQ(copy->loader, Loader::fabric);
    EXPECT_EQ(copy->loader_version, "0.15.0");
    EXPECT_EQ(copy->source, "modrinth:x");
    // Settings, loader, source and icon are carried over; created comes from the argument, and
    // play time and last_played start fresh.
    EXPECT_EQ(copy->created, 20u);
    EXPECT_EQ(copy->memory_mb, 6144u);
    EXPECT_EQ(copy->java_path, "/opt/java");
    EXPECT_EQ(copy->jvm_args, "-Xss2m");
    EXPECT_FALSE(copy->sync_settings);
    EXPECT_EQ(copy->icon, "icon-11.png");
    EXPECT_EQ(copy->playtime_secs, 0u);
    EXPECT_FALSE(copy->last_played);
    EXPECT_EQ(*load_instance(dir.path(), copy->id), *copy);

    fs::path c = dir / "instances/survival--kopie";
    EXPECT_EQ(read_text(c / "minecraft/options.txt"), "fov:90");
    // File permissions are kept in the copy.
    EXPECT_EQ(fs::status(c / "minecraft/options.txt").permissions(), fs::perms(0600));
    EXPECT_EQ(read_text(c / "minecraft/saves/W/level.dat"), "lvl");
    // Skipping applies to names at the top of the folder only, so a nested instance.json is
    // copied.
    EXPECT_EQ(read_text(c / "minecraft/instance.json"), "nested names are copied");
    EXPECT_TRUE(fs::exists(c / "icon-11.png"));
    EXPECT_TRUE(fs::exists(c / "mods.json"));
    EXPECT_FALSE(fs::exists(c / "instance.json.tmp"));
    EXPECT_TRUE(temp_files_of(c / "running.json.tmp").empty());
    EXPECT_FALSE(fs::exists(c / "running.json"));
    EXPECT_FALSE(fs::exists(c / "natives"));
    EXPECT_FALSE(fs::exists(c / "natives-2"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / "minecraft/link")));
    EXPECT_FALSE(fs::exists(c / "mods.json.lock"));
    // The copy gets its own lock file, not the source's content.
    EXPECT_NE(read_text(c / "instance.json.lock"), "the source's lock");  // the copy's own, empty
    EXPECT_FALSE(fs::exists(c / kUnfinishedInstallMark));
    EXPECT_TRUE(temp_files_of(c / (std::string(kUnfinishedInstallMark) + ".tmp")).empty());

    auto again = duplicate_instance(dir.path(), copy->id, 30);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->name, "Survival (Kopie) (Kopie)");
    // "Survival (Kopie) (Kopie)" gives "---" for ") (" between the two words.
    EXPECT_EQ(again->id, "survival--kopie---kopie");
}

TEST(InstanceCopy, FailedCopyLeavesNoNewInstance) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Src", "1.20.1", Loader::vanilla, {}, {}, 1));
    // A file where the copy has its game folder: writing it fails.
    fs::remove_all(dir / "instances/src/minecraft");
    write_text(dir / "instances/src/minecraft", "not a folder");
    auto copy = duplicate_instance(dir.path(), "src");
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().text(), "Is a directory (os error 21)");
    EXPECT_FALSE(fs::exists(dir / "instances/src--kopie"));
    EXPECT_EQ(load_instances(dir.path())->size(), 1u);

    // A bad id and a missing instance fail before anything is copied.
    EXPECT_EQ(duplicate_instance(dir.path(), "x y").error().text(), "bad instance id");
    EXPECT_TRUE(duplicate_instance(dir.path(), "ghost").error().text().starts_with("instance not found"));
}

// Another launcher lists the copy once its record is written and removes it
// while the files are copied: as remove_instance does, it takes the copy's
// lock (without waiting here) and moves the folder away. The files go in
// under the copy's lock, so that removal waits for the copy: it is whole,
// with its record, and no folder without a record is left at its path.
TEST(InstanceCopy, AnotherLaunchersRemovalOfTheCopyWaitsForItsFiles) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Src", "1.20.1", Loader::vanilla, {}, {}, 1));
    write_text(dir / "instances/src/minecraft/saves/w/level.dat", "w");
    bool removed = false;
    // The hook runs with the copy's id while its files are copied and tries the copy's lock
    // without waiting; while the copy holds it, the attempt fails and nothing is moved.
    set_duplicate_hold_for_tests([&](const std::string& copy) {
        const fs::path folder = instance_dir(dir.path(), copy);
        auto other = FileLock::acquire(folder / kInstanceLockFile, 0666, "the other launcher's", std::chrono::milliseconds(0));
        if (!other) return;  // the copy holds it: the removal waits
        const fs::path away = instances_dir(dir.path()) / (std::string(kRemovingPrefix) + copy + "-abc123");
        fs::create_directory(away);
        fs::rename(folder, away / copy);
        removed = true;
    });
    auto copy = duplicate_instance(dir.path(), "src");
    set_duplicate_hold_for_tests({});
    ASSERT_TRUE(copy) << test::error_text(copy);
    // removed stays false, so the lock was held while the files went in, and the copy is whole
    // with its data.
    EXPECT_FALSE(removed);
    EXPECT_EQ(read_text(instance_dir(dir.path(), copy->id) / "minecraft/saves/w/level.dat"), "w");
    EXPECT_EQ(load_instances(dir.path())->size(), 2u);
}

// ---- concurrency --------------------------------------------------------------

TEST(InstanceConcurrency, SimultaneousCreatesWithOneNameGetDistinctIds) {
    TempDir dir;
    constexpr int kThreads = 8;
    std::vector<std::string> ids(kThreads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread spins until all eight are ready, so the creates start together and compete
        // for the same ids.
        threads.emplace_back([&, t] {
            ++ready;
            while (ready < kThreads) std::this_thread::yield();
            auto made = new_instance(dir.path(), "Same", "1.20.1", Loader::vanilla, {}, {});
            if (made) ids[t] = made->id;
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> unique(ids.begin(), ids.end());
    // Eight distinct non-empty ids and eight listed instances: claiming an id is exclusive.
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads));
    EXPECT_FALSE(unique.contains(""));
    EXPECT_EQ(load_instances(dir.path())->size(), static_cast<std::size_t>(kThreads));
}

TEST(InstanceConcurrency, SavesRacingRenamesLoseNothingAndNeverTearTheFile) {
    TempDir dir;
    ASSERT_TRUE(new_instance(dir.path(), "Race", "1.20.1", Loader::vanilla, {}, {}, 1));
    constexpr int kRounds = 60;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Reads and parses the record in a loop; any read that does not parse counts as torn, so every
    // write must replace the file whole.
    std::thread reader([&] {
        fs::path file = dir / "instances/race/instance.json";
        while (!done) {
            std::string text = read_text(file);
            if (!parse_instance(text)) ++torn;
        }
    });
    std::thread renamer([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(rename_instance(dir.path(), "race", "Name " + std::to_string(i)));
    });
    std::thread player([&] {
        for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(add_playtime(dir.path(), "race", 1));
    });
    renamer.join();
    player.join();
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    auto rec = load_instance(dir.path(), "race");
    ASSERT_TRUE(rec);
    // Each of the 60 additions lands, so the read-change-write of the renames and the additions
    // never overlap.
    EXPECT_EQ(rec->playtime_secs, static_cast<std::uint64_t>(kRounds));  // no change was lost
    EXPECT_EQ(rec->name, "Name " + std::to_string(kRounds - 1));
}

// Two real processes change one instance at once on one data root: every
// second of play time of both is counted, and the last memory change of one
// and the last rename of the other are in the record.
TEST(InstanceConcurrency, TwoProcessesLoseNoChange) {
    TempDir dir;
    const int rounds = 40;
    ASSERT_TRUE(new_instance(dir.path(), "Race", "1.20.1", Loader::vanilla, {}, {}, 1));
    // Two processes each change the instance for the given number of rounds; the expected values
    // assume one second of play per round from each.
    auto raced = test::race_two_processes("instance", dir.path(), rounds);
    ASSERT_TRUE(raced) << raced.error().text();
    auto rec = load_instance(dir.path(), "race");
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(rec->playtime_secs, static_cast<std::uint64_t>(2 * rounds)) << "seconds of play time lost";
    EXPECT_EQ(rec->memory_mb, static_cast<std::uint32_t>(1024 + rounds - 1));
    EXPECT_EQ(rec->name, "Race b " + std::to_string(rounds - 1));
}

TEST(InstanceConcurrency, ALockHeldByAnotherProcessFailsTheChangeWithoutTouchingTheRecord) {
    TempDir dir;
    test::ShortLockWait short_wait;
    ASSERT_TRUE(new_instance(dir.path(), "Held", "1.20.1", Loader::vanilla, {}, {}, 1));
    const fs::path file = dir / "instances/held/instance.json";
    const std::string before = read_text(file);
    // The record lock is held elsewhere, so renaming, adding play time, storing an icon and
    // removing each fail with the same message and leave the file as it was.
    auto holder = test::LockHolder::hold(dir / "instances/held/instance.json.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    const std::string locked = "instance.json is locked by another process";
    EXPECT_EQ(test::error_text(rename_instance(dir.path(), "held", "Other")), locked);
    EXPECT_EQ(test::error_text(add_playtime(dir.path(), "held", 5)), locked);
    EXPECT_EQ(test::error_text(store_instance_icon(dir.path(), "held", test::png_bytes(), 3)), locked);
    EXPECT_EQ(test::error_text(remove_instance(dir.path(), "held")), locked);
    EXPECT_EQ(read_text(file), before);
    // Once the lock is released, the same change goes through.
    ASSERT_TRUE(holder->release());
    EXPECT_TRUE(rename_instance(dir.path(), "held", "Other"));

    EXPECT_EQ(test::error_text(lock_instance(dir.path(), "../held")), "bad instance id");
    // A missing id fails with the OS message, and no folder is made for it.
    EXPECT_EQ(test::error_text(rename_instance(dir.path(), "ghost", "X")),
              "instance not found: No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(dir / "instances/ghost"));
}

// Removing an instance takes the lock of its content metadata as well: while
// another process changes "mods.json" (here: holds its lock), the removal
// fails and the instance stays whole; once the lock is free it goes.
TEST(InstanceConcurrency, RemovalWaitsForAContentChangeOfAnotherProcess) {
    TempDir dir;
    test::ShortLockWait short_wait;
    ASSERT_TRUE(new_instance(dir.path(), "Held", "1.20.1", Loader::fabric, {}, {}, 1));
    // Holding only the content metadata lock is enough to make the removal fail, and the record
    // stays in place.
    auto holder = test::LockHolder::hold(dir / "instances/held/mods.json.lock");
    ASSERT_TRUE(holder) << holder.error().text();
    EXPECT_EQ(test::error_text(remove_instance(dir.path(), "held")), "mods.json is locked by another process");
    EXPECT_TRUE(fs::exists(dir / "instances/held/instance.json"));
    ASSERT_TRUE(holder->release());
    EXPECT_TRUE(remove_instance(dir.path(), "held"));
    EXPECT_FALSE(fs::exists(dir / "instances/held"));
}

// ---- helpers ------------------------------------------------------------------

TEST(InstanceHelpers, CopyDirSkipsOnlyAtTheTop) {
    TempDir dir;
    write_text(dir / "src/skip.me", "1");
    write_text(dir / "src/sub/skip.me", "2");
    write_text(dir / "src/keep", "3");
    // The skip list applies to top-level names only: sub/skip.me is copied. The destination is
    // made with its parents, and a missing source fails.
    ASSERT_TRUE(copy_dir(dir / "src", dir / "dst/deep", {"skip.me"}));
    EXPECT_FALSE(fs::exists(dir / "dst/deep/skip.me"));
    EXPECT_EQ(read_text(dir / "dst/deep/sub/skip.me"), "2");
    EXPECT_EQ(read_text(dir / "dst/deep/keep"), "3");
    EXPECT_FALSE(copy_dir(dir / "missing", dir / "dst2", {}));
}

}  // namespace
}  // namespace quillomere
