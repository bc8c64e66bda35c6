// Version file records, merging along inheritsFrom, the manifest and the version list.
#include "game/versions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/fsutil.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::realdata_dir;

// Parses text and records a test failure with the text and error if it does not read; on failure
// returns an empty VersionJson so the calling test can go on.
VersionJson parse_ok(std::string_view text) {
    auto v = parse_version_json(text);
    EXPECT_TRUE(v.has_value()) << text << " -> " << (v ? "" : v.error().text());
    return v ? *v : VersionJson{};
}

// Reads one real version file from the real data set; a missing file is recorded as a failure and
// "{}" is parsed instead, giving an empty record.
VersionJson read_real(const std::string& id) {
    auto text = read_file(realdata_dir() / "mojang" / "versions" / (id + ".json"));
    EXPECT_TRUE(text.has_value()) << id;
    return parse_ok(text ? *text : "{}");
}

// ---- reading ----------------------------------------------------------------

TEST(VersionJsonRead, EmptyObjectHasEveryPartAbsent) {
    // Absent strings read as empty, the library list as empty, and every optional part as absent.
    VersionJson v = parse_ok("{}");
    EXPECT_EQ(v.id, "");
    EXPECT_EQ(v.mainClass, "");
    EXPECT_EQ(v.type, "");
    EXPECT_TRUE(v.libraries.empty());
    EXPECT_FALSE(v.inheritsFrom || v.minecraftArguments || v.arguments || v.assetIndex || v.assets ||
                 v.downloads || v.javaVersion);
}

TEST(VersionJsonRead, AcceptsAndRefusesByTable) {
    struct Case {
        const char* json;
        // A null error means the text must read; otherwise the error must contain this fragment.
        const char* error;  // nullptr: reads
    };
    // Explicit null is accepted for optional members (inheritsFrom, arguments, downloads, natives)
    // but refused for lists and strings (libraries, rules, arguments.game, id, a classifier).
    // Unknown keys are ignored, duplicate keys refused. majorVersion is a 32-bit unsigned integer:
    // 4294967295 reads, 4294967296 and 17.0 do not. size is 64-bit unsigned: -1 is refused,
    // 18446744073709551615 reads. An argument is a string or an object with both rules and value,
    // whose value is a string or a list of strings only.
    const Case cases[] = {
        {R"({"inheritsFrom":null,"arguments":null,"downloads":null,"libraries":[{"name":"a:b:1","natives":null}]})",
         nullptr},
        {R"({"libraries":null})", "invalid type: null"},
        {R"({"libraries":[{"rules":null}]})", "invalid type: null"},
        {R"({"arguments":{"game":null}})", "invalid type: null"},
        {R"({"id":null})", "invalid type: null"},
        {R"({"id":"a","id":"b"})", "duplicate field `id`"},
        {R"({"releaseTime":"x","logging":{"a":[1,2]},"minimumLauncherVersion":21,"complianceLevel":null})",
         nullptr},
        {R"({"libraries":[{"rules":[{"action":"allow","os":{"name":"osx","version":"^10\\."}}]}]})", nullptr},
        {R"({"libraries":[{"rules":[{"os":{"name":"osx"}}]}]})", "missing field `action`"},
        {R"({"javaVersion":{"majorVersion":4294967296}})", "invalid value"},
        {R"({"javaVersion":{"majorVersion":4294967295}})", nullptr},
        {R"({"javaVersion":{"majorVersion":17.0}})", "invalid type"},
        {R"({"javaVersion":{"component":"x"}})", "missing field `majorVersion`"},
        {R"({"downloads":{"client":{"url":"u","size":-1}}})", "invalid value"},
        {R"({"downloads":{"client":{"url":"u","size":18446744073709551615}}})", nullptr},
        {R"({"assetIndex":{"id":"5"}})", "missing field `url`"},
        {R"({"assetIndex":{"sha1":"x"}})", "missing field `id`"},
        {R"({"libraries":[{"downloads":{"classifiers":{"natives-linux":null}}}]})", "invalid type: null"},
        {R"({"arguments":{"game":[{"rules":[]}]}})", "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"game":[{"value":"x"}]}})", "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"jvm":[3]}})", "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"jvm":[null]}})", "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"game":[{"rules":[{"os":{}}],"value":"x"}]}})",
         "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"game":[{"rules":[],"value":["a",1]}]}})",
         "data did not match any variant of untagged enum Arg"},
        {R"({"arguments":{"game":[{"rules":[],"value":"a","extra":5}]}})", nullptr},
        {R"([])", "invalid type"},
        {R"({} x)", "trailing characters"},
    };
    for (const Case& c : cases) {
        auto v = parse_version_json(c.json);
        if (!c.error) {
            EXPECT_TRUE(v.has_value()) << c.json << " -> " << v.error().text();
        } else {
            ASSERT_FALSE(v.has_value()) << c.json;
            // Only a fragment is compared, so the position and context parts of the parser's
            // message may change freely.
            EXPECT_NE(v.error().text().find(c.error), std::string::npos) << c.json << " -> " << v.error().text();
        }
    }
}

TEST(VersionJsonRead, ArgumentFormsKeepTheirOrder) {
    // The three argument forms in order: a plain string, a ruled entry with one string, a ruled
    // entry with a list; texts() returns the value as a list in both ruled cases.
    VersionJson v = parse_ok(R"({"arguments":{"game":[
        "--plain",
        {"rules":[{"action":"allow","features":{"is_demo_user":true}}],"value":"--demo"},
        {"rules":[],"value":["--a","b"]}]}})");
    ASSERT_TRUE(v.arguments);
    const auto& game = v.arguments->game;
    ASSERT_EQ(game.size(), 3u);
    EXPECT_EQ(std::get<std::string>(game[0].value), "--plain");
    const auto& one = std::get<Ruled>(game[1].value);
    ASSERT_EQ(one.rules.size(), 1u);
    EXPECT_EQ(one.rules[0].action, "allow");
    EXPECT_EQ(one.rules[0].features->at("is_demo_user"), true);
    EXPECT_EQ(one.value.texts(), std::vector<std::string>{"--demo"});
    const auto& two = std::get<Ruled>(game[2].value);
    EXPECT_TRUE(two.rules.empty());
    EXPECT_EQ(two.value.texts(), (std::vector<std::string>{"--a", "b"}));
}

TEST(VersionJsonRead, AssetIndexIdRule) {
    // An asset index id is 1 to 64 characters. Digits, letters, a dot inside, '-' and '_' pass;
    // empty, a leading dot, "..", a slash, a space and non-ASCII bytes are refused. The 64/65 pair
    // pins the length limit.
    const std::pair<std::string, bool> cases[] = {
        {"1.12", true},  {"5", true},      {"pre-1.6", true},           {"legacy_x", true},
        {"", false},     {".hidden", false}, {"a..b", false},            {"a/b", false},
        {"a b", false},  {"\xc3\xa9", false}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(is_valid_asset_index_id(id), ok) << id;
}

TEST(VersionJsonRead, EveryRealVersionFileReads) {
    // Every file in the real versions folder must parse; then the values read from 1.20.1 are
    // checked against that file.
    QM_REQUIRE_REALDATA();
    for (const auto& entry : fs::directory_iterator(realdata_dir() / "mojang" / "versions")) {
        auto text = read_file(entry.path());
        ASSERT_TRUE(text);
        auto v = parse_version_json(*text);
        EXPECT_TRUE(v.has_value()) << entry.path() << ": " << (v ? "" : v.error().text());
    }
    VersionJson v = read_real("1.20.1");
    EXPECT_EQ(v.id, "1.20.1");
    EXPECT_EQ(v.libraries.size(), 88u);
    ASSERT_TRUE(v.javaVersion);
    EXPECT_EQ(v.javaVersion->majorVersion, 17u);
    EXPECT_EQ(v.javaVersion->component, "java-runtime-gamma");
    ASSERT_TRUE(v.assetIndex);
    EXPECT_EQ(v.assetIndex->id, "5");
    EXPECT_EQ(v.assetIndex->size, 412176u);
    ASSERT_TRUE(v.downloads && v.downloads->client);
    EXPECT_EQ(v.downloads->client->size, 23028853u);
}

// ---- paths and keys -----------------------------------------------------------

TEST(VersionPaths, VersionFileLivesUnderItsOwnFolder) {
    // The path is root/versions/<id>/<id>.json; empty, ".", "..", and ids containing a slash are
    // refused with "bad version id".
    EXPECT_EQ(*version_json_path("/r", "1.20.1"), fs::path("/r/versions/1.20.1/1.20.1.json"));
    for (const char* bad : {"", ".", "..", "a/b", "../x"}) {
        auto p = version_json_path("/r", bad);
        ASSERT_FALSE(p) << bad;
        EXPECT_EQ(p.error().text(), "bad version id");
    }
}

TEST(LibraryKey, GroupArtifactAndPartsAfterTheVersion) {
    // library_key drops the third part (the version) and any "@extension", and joins group,
    // artifact and the parts after the version with ':'. Two versions of one artifact share a key
    // ("org.lwjgl:lwjgl:"), a classifier gives a different one. Short names fill the empty slots:
    // "a:b" -> "a:b:", "plain" -> "plain::".
    const std::pair<const char*, const char*> cases[] = {
        {"org.lwjgl:lwjgl:3.3.1", "org.lwjgl:lwjgl:"},
        {"org.lwjgl:lwjgl:3.2.2", "org.lwjgl:lwjgl:"},
        {"org.lwjgl:lwjgl:3.3.1:natives-linux", "org.lwjgl:lwjgl:natives-linux"},
        {"a:b:1:c:d", "a:b:c:d"},
        {"a:b:1@zip", "a:b:"},
        {"a:b:1:natives@jar", "a:b:natives"},
        {"a:b", "a:b:"},
        {"plain", "plain::"},
    };
    for (const auto& [name, key] : cases) EXPECT_EQ(library_key(name), key) << name;
}

// ---- merging --------------------------------------------------------------------

Library lib(std::string name, std::vector<Rule> rules = {}) {
    // Builds a Library with only its name and rules set.
    Library l;
    l.name = std::move(name);
    l.rules = std::move(rules);
    return l;
}

// A rule that matches by OS name alone; the second OsRule member is left empty.
Rule os_rule(std::string action, std::string os) {
    Rule r;
    r.action = std::move(action);
    r.os = OsRule{std::move(os), std::nullopt};
    return r;
}

// Library names in order, for comparing merge results in one expression.
std::vector<std::string> names(const std::vector<Library>& libs) {
    std::vector<std::string> out;
    for (const auto& l : libs) out.push_back(l.name);
    return out;
}

TEST(MergeVersionJson, ChildWinsFieldByField) {
    // The parent sets most parts; the child sets an empty id, a parent link, old-style arguments,
    // one game argument and its own Java version.
    VersionJson parent = parse_ok(R"({"id":"p","mainClass":"P","type":"release","assets":"pa",
        "assetIndex":{"id":"pi","url":"u"},"javaVersion":{"majorVersion":8},
        "arguments":{"game":["A","B"],"jvm":["J1"]},"downloads":{"client":{"url":"pc"}}})");
    VersionJson child = parse_ok(R"({"id":"","inheritsFrom":"p","minecraftArguments":"--x",
        "arguments":{"game":["C"]},"javaVersion":{"majorVersion":17}})");
    // The id is always the child's, even when empty, while empty child strings such as mainClass
    // and type fall back to the parent's. Argument lists are joined parent first (A, B, then C);
    // jvm keeps the parent's one entry; javaVersion is the child's 17; downloads and assets are
    // the parent's.
    VersionJson m = merge_version_json(parent, child);
    EXPECT_EQ(m.id, "");
    EXPECT_EQ(m.mainClass, "P");
    EXPECT_EQ(m.type, "release");
    EXPECT_FALSE(m.inheritsFrom);
    EXPECT_EQ(m.minecraftArguments, "--x");
    EXPECT_EQ(m.assets, "pa");
    EXPECT_EQ(m.assetIndex->id, "pi");
    EXPECT_EQ(m.javaVersion->majorVersion, 17u);
    ASSERT_TRUE(m.arguments);
    ASSERT_EQ(m.arguments->game.size(), 3u);
    EXPECT_EQ(std::get<std::string>(m.arguments->game[0].value), "A");
    EXPECT_EQ(std::get<std::string>(m.arguments->game[2].value), "C");
    ASSERT_EQ(m.arguments->jvm.size(), 1u);
    EXPECT_EQ(m.downloads->client->url, "pc");

    // The merged record has arguments when either side has them, and none when neither does.
    VersionJson only_child_args = merge_version_json(parse_ok("{}"), parse_ok(R"({"arguments":{"jvm":["x"]}})"));
    EXPECT_EQ(only_child_args.arguments->jvm.size(), 1u);
    EXPECT_FALSE(merge_version_json(parse_ok("{}"), parse_ok("{}")).arguments);
}

// A loader profile with an empty "downloads" object keeps its parent's client
// jar; a profile that names its own client jar wins.
TEST(MergeVersionJson, EmptyDownloadsOfAProfileKeepTheParentsClient) {
    VersionJson parent = parse_ok(R"({"downloads":{"client":{"url":"parent"}}})");
    // downloads merge part by part: an empty child object keeps the parent's client, a child
    // client replaces it, and with neither the object exists but has no client.
    EXPECT_EQ(merge_version_json(parent, parse_ok(R"({"downloads":{}})")).downloads->client->url, "parent");
    EXPECT_EQ(merge_version_json(parent, parse_ok(R"({"downloads":{"client":{"url":"c"}}})")).downloads->client->url,
              "c");
    EXPECT_FALSE(merge_version_json(parse_ok("{}"), parse_ok(R"({"downloads":{}})")).downloads->client);
}

TEST(MergeVersionJson, LibrariesChildFirstWithoutDuplicates) {
    VersionJson parent, child;
    // Keys: g:a:1 and g:a:2 share "g:a:", g:c:2 has "g:c:" and g:c:1:natives-linux has
    // "g:c:natives-linux", so only g:a:1 is shadowed, and the second g:b:1 repeats a key already
    // taken.
    parent.libraries = {lib("g:a:1"), lib("g:b:1"), lib("g:b:1"), lib("g:c:1:natives-linux")};
    child.libraries = {lib("g:a:2"), lib("g:c:2")};
    // The child's g:a wins whatever the version; its g:c does not replace the
    // parent's natives classifier; the duplicate inside the parent goes.
    EXPECT_EQ(names(merge_version_json(parent, child).libraries),
              (std::vector<std::string>{"g:a:2", "g:c:2", "g:b:1", "g:c:1:natives-linux"}));
    // A single file keeps its duplicates: no merge, no removal.
    EXPECT_EQ(child.libraries.size(), 2u);
}

// Libraries the Linux rules exclude neither shadow nor get shadowed.
TEST(MergeVersionJson, ExcludedLibrariesDoNotShadowLinuxOnes) {
    VersionJson parent, child;
    // 3.2.1 is allowed only on macOS, so the Linux rules exclude it; 3.2.2 is allowed everywhere
    // except macOS. Both share the key "org.lwjgl:lwjgl:".
    parent.libraries = {lib("org.lwjgl:lwjgl:3.2.1", {os_rule("allow", "osx")}),
                        lib("org.lwjgl:lwjgl:3.2.2", {Rule{"allow", {}, {}}, os_rule("disallow", "osx")})};
    child.libraries = {lib("net.minecraftforge:forge:1")};
    auto merged = merge_version_json(parent, child);
    // Both lwjgl entries survive: the excluded one does not take the key from the included one, so
    // key shadowing applies only among entries the Linux rules keep.
    EXPECT_EQ(names(merged.libraries),
              (std::vector<std::string>{"net.minecraftforge:forge:1", "org.lwjgl:lwjgl:3.2.1", "org.lwjgl:lwjgl:3.2.2"}));
}

// One coordinate listed with and without a natives map names two files.
TEST(MergeVersionJson, NativesEntryIsNotADuplicateOfTheClassJar) {
    VersionJson parent, child;
    Library natives = lib("org.lwjgl:lwjgl:3.2.2");
    natives.natives = std::map<std::string, std::string>{{"linux", "natives-linux"}};
    // The same coordinate without and with a natives map counts as two entries; the two equal
    // natives entries collapse into one, leaving two libraries.
    parent.libraries = {lib("org.lwjgl:lwjgl:3.2.2"), natives, natives};
    auto merged = merge_version_json(parent, child);
    ASSERT_EQ(merged.libraries.size(), 2u);
    EXPECT_FALSE(merged.libraries[0].natives);
    EXPECT_TRUE(merged.libraries[1].natives);
}

// ---- manifest and version list ---------------------------------------------------

ManifestEntry entry(std::string id, std::string type) { return {std::move(id), std::move(type), "u", "s"}; }

TEST(VersionList, ClassifiesByTypeAndId) {
    // Only the exact type "release" gives release, so "Release" and old types give no category.
    // Snapshot-typed ids are split by their id into aprilfools, experimental and snapshot; "Combat
    // Test 8b" stays a snapshot while "1.16_combat-6" is experimental.
    const std::pair<ManifestEntry, std::optional<std::string>> cases[] = {
        {entry("1.20.1", "release"), "release"},
        {entry("2.0", "release"), "release"},
        {entry("24w14potato", "snapshot"), "aprilfools"},
        {entry("3D Shareware v1.34", "snapshot"), "aprilfools"},
        {entry("15W14A", "snapshot"), "snapshot"},
        {entry("1.19_deep_dark_experimental_snapshot-1", "snapshot"), "experimental"},
        {entry("1.16_combat-6", "snapshot"), "experimental"},
        {entry("Combat Test 8b", "snapshot"), "snapshot"},
        {entry("25w08a", "snapshot"), "snapshot"},
        {entry("b1.7.3", "old_beta"), std::nullopt},
        {entry("1.0", "Release"), std::nullopt},
    };
    for (const auto& [e, category] : cases) EXPECT_EQ(classify_version(e), category) << e.id;
}

TEST(VersionList, SwitchesChooseWhatIsListed) {
    // One entry of each category plus an old_alpha entry, which no filter lists.
    Manifest m;
    m.versions = {entry("24w14potato", "snapshot"), entry("1.21", "release"), entry("1.16_combat-6", "snapshot"),
                  entry("a1.0", "old_alpha"), entry("24w10a", "snapshot")};
    struct Case {
        VersionListFilter filter;
        const char* reply;
    };
    // The switches are, in order, snapshots, experimental and april fools. Releases are always
    // listed, each switch adds its category, and manifest order is kept.
    const Case cases[] = {
        {{false, false, false}, R"([{"id":"1.21","category":"release"}])"},
        {{true, false, false}, R"([{"id":"1.21","category":"release"},{"id":"24w10a","category":"snapshot"}])"},
        {{false, true, false},
         R"([{"id":"1.21","category":"release"},{"id":"1.16_combat-6","category":"experimental"}])"},
        {{false, false, true},
         R"([{"id":"24w14potato","category":"aprilfools"},{"id":"1.21","category":"release"}])"},
    };
    // to_compact renders the list as a JSON array of {"id","category"} objects.
    for (const Case& c : cases) EXPECT_EQ(to_compact(list_versions(m, c.filter)), c.reply);
    // An empty manifest gives an empty list whatever the switches.
    EXPECT_EQ(to_compact(list_versions(Manifest{}, {true, true, true})), "[]");
}

TEST(VersionList, ManifestReadingIsStrict) {
    // A manifest must have latest, each entry a sha1, and a non-null versions array; duplicate
    // keys are refused at any depth.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"versions":[]})", "missing field `latest`"},
        {R"({"latest":{"release":"a","snapshot":"b"},"versions":[{"id":"x","type":"release","url":"u"}]})",
         "missing field `sha1`"},
        {R"({"latest":{"release":"a","snapshot":"b"},"versions":null})", "invalid type"},
        {R"({"latest":{"release":"a","snapshot":"b","release":"c"},"versions":[]})", "duplicate field `release`"},
    };
    for (const auto& [json, error] : cases) {
        auto m = parse_manifest(json);
        ASSERT_FALSE(m) << json;
        EXPECT_NE(m.error().text().find(error), std::string::npos) << m.error().text();
    }
}

TEST(VersionList, RealManifestReads) {
    QM_REQUIRE_REALDATA();
    auto text = read_file(realdata_dir() / "mojang" / "version_manifest_v2.json");
    ASSERT_TRUE(text);
    auto m = parse_manifest(*text);
    ASSERT_TRUE(m) << m.error().text();
    EXPECT_EQ(m->latest.release, "1.21.4");
    EXPECT_EQ(m->versions.size(), 798u);
    // The default filter lists releases only; in this real manifest the first of them equals
    // latest.release, so manifest order is kept.
    auto releases = list_versions(*m, {});
    EXPECT_EQ(releases.size(), 91u);
    EXPECT_EQ(releases[0]["id"], "1.21.4");
}

}  // namespace
}  // namespace quillomere
