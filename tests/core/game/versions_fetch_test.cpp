// Loading a version along its parent chain, from disk and through the manifest.
#include <gtest/gtest.h>

#include <string>

#include "net/download.hpp"
#include "base/fsutil.hpp"
#include "mock_https.hpp"
#include "game/versions.hpp"
#include "no_hang.hpp"
#include "testutil.hpp"

#include <sys/stat.h>

namespace quillomere {
namespace {

using test::MockHttps;
using test::TempDir;
using test::write_text;

// The manifest the mock serves. load_version_json asks for it only when a version in the chain has
// no file on disk, so counting requests to it shows whether the network was used.
const std::string kManifestUrl = "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";

// Writes a version record at root/versions/<id>/<id>.json, the layout load_version_json reads
// from.
void put_version(const fs::path& root, const std::string& id, const std::string& json) {
    write_text(root / "versions" / id / (id + ".json"), json);
}

// Each test gets a fresh data root and a mock HTTPS server; client is built from the mock, so
// every request the loader makes is recorded and can be counted.
struct LoadFixture : ::testing::Test {
    TempDir tmp;
    MockHttps mock;
    HttpClient client = mock.client();
    fs::path root() const { return tmp.path(); }
};

// A file with no inheritsFrom is returned as parsed: both a:b libraries stay, because duplicates
// are removed only while merging a child into a parent.
TEST_F(LoadFixture, PresentFileWithoutParentNeedsNoRequest) {
    put_version(root(), "1.0", R"({"id":"1.0","mainClass":"M","libraries":[{"name":"a:b:1"},{"name":"a:b:2"}]})");
    auto v = load_version_json(root(), client, "1.0");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->mainClass, "M");
    EXPECT_EQ(v->libraries.size(), 2u);  // a single file keeps its duplicates
    EXPECT_TRUE(mock.requests().empty());
}

TEST_F(LoadFixture, MissingParentComesThroughTheManifest) {
    std::string parent = R"({"id":"1.20.1","mainClass":"net.minecraft.client.main.Main","type":"release"})";
    std::string parent_url = "https://piston-meta.mojang.com/v1/packages/p/1.20.1.json";
    std::string sha1;
    {
        TempDir t;
        write_text(t / "p", parent);
        // The checksum is taken from a scratch file holding the exact parent text, so the manifest
        // entry's sha1 matches the body the mock serves for parent_url.
        sha1 = *file_sha1(t / "p");
    }
    // The manifest lists "1.20.1" twice, and only the first entry's URL is served; the single
    // request to parent_url and the total of two requests show that the first matching entry is
    // the one used.
    mock.serve(kManifestUrl, {.body = R"({"latest":{"release":"1.20.1","snapshot":"x"},"versions":[
        {"id":"1.20.1","type":"release","url":")" + parent_url + R"(","sha1":")" + sha1 + R"("},
        {"id":"1.20.1","type":"release","url":"https://piston-meta.mojang.com/second","sha1":"00"}]})"});
    mock.serve(parent_url, {.body = parent});
    put_version(root(), "fabric", R"({"id":"fabric","inheritsFrom":"1.20.1","mainClass":"Knot"})");
    auto v = load_version_json(root(), client, "fabric");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->id, "fabric");
    EXPECT_EQ(v->mainClass, "Knot");
    // type comes from the parent because the child sets none, while mainClass is the child's; the
    // merged result keeps no inheritsFrom.
    EXPECT_EQ(v->type, "release");
    EXPECT_FALSE(v->inheritsFrom);
    EXPECT_EQ(mock.count(kManifestUrl), 1u);
    EXPECT_EQ(mock.count(parent_url), 1u);
    // The downloaded parent is stored byte for byte in its own version folder, so the next load
    // finds it on disk.
    EXPECT_EQ(test::read_text(root() / "versions/1.20.1/1.20.1.json"), parent);

    // Files on disk are used unchanged from now on.
    ASSERT_TRUE(load_version_json(root(), client, "fabric"));
    // The second load reads both files from disk, so the count stays at the manifest request and
    // the parent request.
    EXPECT_EQ(mock.requests().size(), 2u);
}

TEST_F(LoadFixture, ChainStopsAfterFiveFiles) {
    // Builds the chain v1 -> v2 -> ... -> v6 -> v7, each file adding one game argument gN; v7 has
    // no file.
    for (int i = 1; i <= 6; ++i)
        put_version(root(), "v" + std::to_string(i),
                    R"({"id":"v)" + std::to_string(i) + R"(","inheritsFrom":"v)" + std::to_string(i + 1) +
                        R"(","arguments":{"game":["g)" + std::to_string(i) + R"("]}})");
    auto v = load_version_json(root(), client, "v1");
    ASSERT_TRUE(v) << v.error().text();
    // Only v1..v5 are merged, so v6 and the missing v7 are never reached and no request is made.
    // Parent arguments come first: g5 leads and g1 is last.
    ASSERT_EQ(v->arguments->game.size(), 5u);
    EXPECT_EQ(std::get<std::string>(v->arguments->game.front().value), "g5");
    EXPECT_EQ(std::get<std::string>(v->arguments->game.back().value), "g1");
    EXPECT_FALSE(v->inheritsFrom);
    EXPECT_TRUE(mock.requests().empty());

    // A record that inherits from itself is followed like any chain, up to the same limit: its one
    // jvm argument is added five times, while its two a:b libraries share one key and merging
    // keeps just one.
    put_version(root(), "self", R"({"id":"self","inheritsFrom":"self","arguments":{"jvm":["j"]},
        "libraries":[{"name":"a:b:1"},{"name":"a:b:2"}]})");
    auto s = load_version_json(root(), client, "self");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->arguments->jvm.size(), 5u);
    EXPECT_EQ(s->libraries.size(), 1u);
}

TEST_F(LoadFixture, Failures) {
    // A manifest with no versions, so every id missing on disk is reported as unknown.
    mock.serve(kManifestUrl, {.body = R"({"latest":{"release":"a","snapshot":"b"},"versions":[]})"});
    put_version(root(), "broken", "{not json");
    put_version(root(), "orphan", R"({"inheritsFrom":"nowhere"})");
    put_version(root(), "climber", R"({"inheritsFrom":"../x"})");
    struct Case {
        const char* id;
        std::string error;
    };
    // Ids with a slash or "..", and a parent id such as "../x", are refused as bad before any file
    // or request; an orphan's error names its missing parent, not itself; a record that does not
    // parse reports its path.
    const Case cases[] = {
        {"a/b", "bad version id"},
        {"..", "bad version id"},
        {"climber", "bad version id"},
        {"nowhere", "unknown version nowhere"},
        {"orphan", "unknown version nowhere"},
        {"broken", "parse " + (root() / "versions/broken/broken.json").string() + ": "},
    };
    for (const Case& c : cases) {
        auto v = load_version_json(root(), client, c.id);
        ASSERT_FALSE(v) << c.id;
        // Only the start of the message is compared, since the parse error's detail follows the
        // path.
        EXPECT_TRUE(v.error().text().starts_with(c.error)) << c.id << ": " << v.error().text();
    }
    // Only the two unknown ids asked the manifest; the broken file was not replaced.
    EXPECT_EQ(mock.requests().size(), 2u);
    EXPECT_EQ(test::read_text(root() / "versions/broken/broken.json"), "{not json");

    // Status 500 with an HTML body: the load fails with a JSON syntax error in its text, coming
    // from reading that body as the manifest.
    mock.serve(kManifestUrl, {.status = 500, .body = "<html>oops</html>"});
    auto v = load_version_json(root(), client, "nowhere");
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().text().find("syntax error"), std::string::npos) << v.error().text();
}

// A pipe or a huge file under "versions" fails the load at once: it is
// neither waited on nor read whole.
TEST_F(LoadFixture, APipeOrAnOversizedVersionFileFailsWithoutWaiting) {
    fs::create_directories(root() / "versions/piped");
    // A FIFO in place of the version file; opening it for reading would block if the loader did
    // not check the file type first.
    ASSERT_EQ(::mkfifo((root() / "versions/piped/piped.json").c_str(), 0600), 0);
    std::string huge = R"({"id":"huge","mainClass":"M")";
    // Padding with kMaxRecordFileBytes spaces keeps the text valid JSON but makes the file larger
    // than the limit, so only the size check can refuse it.
    huge.append(kMaxRecordFileBytes, ' ');
    huge += "}";
    put_version(root(), "huge", huge);
    for (const auto& [id, error] : {std::pair{"piped", kNotARegularFile}, std::pair{"huge", kFileTooLarge}}) {
        // without_hanging turns a load that blocks into a test failure instead of a hung run.
        auto v = test::without_hanging(id, [&] { return load_version_json(root(), client, id); });
        ASSERT_FALSE(v) << id;
        EXPECT_EQ(v.error().text(), error) << id;
    }
    // Neither failure falls back to the manifest.
    EXPECT_TRUE(mock.requests().empty());
}

}  // namespace
}  // namespace quillomere
