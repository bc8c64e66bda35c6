/*
 * Tests read_cf_manifest and cf_pack_loader. The reader turns manifest text into a struct with
 * minecraft, name, files and overrides, and each refusal starts with "invalid manifest.json",
 * followed by the cause when there is one. cf_pack_loader picks a Loader and version from the
 * minecraft.modLoaders entries.
 */
#include "packs/cf_manifest.hpp"

#include <gtest/gtest.h>

#include "testutil.hpp"

namespace quillomere {
namespace {

// The only minecraft member the reader needs; it is spliced into most cases.
const std::string kMc = R"("minecraft":{"version":"1.20.1"})";

TEST(CfManifest, ReadsOrRefusesWithTheReadersCause) {
    struct Case {
        std::string text;
        std::string error;  // empty: reads
    };
    // Trailing whitespace is accepted, but trailing text is refused. Duplicate keys are reported
    // even when "minecraft" is also missing. Null files or overrides are refused rather than
    // defaulted. projectID must be a non-negative integer below 4294967296, not a fraction or a
    // string. Unknown members are ignored, and a top-level array is refused.
    const Case cases[] = {
        {"{" + kMc + R"(,"name":"P"})", ""},
        {"{" + kMc + R"(,"name":"P"})" + "\r\n\r\n", ""},
        {"{" + kMc + R"(,"name":"P"} x)", "invalid manifest.json"},
        {R"({"name":"P"})", "invalid manifest.json: missing field `minecraft`"},
        {R"({})", "invalid manifest.json: missing field `minecraft`"},
        {"{" + kMc + R"(,"name":"P","name":"Q"})", "invalid manifest.json: duplicate field `name`"},
        {R"({"name":"P","name":"Q"})", "invalid manifest.json: duplicate field `name`"},
        {"{" + kMc + R"(,"name":"P","files":null})", "invalid manifest.json"},
        {"{" + kMc + R"(,"name":"P","overrides":null})", "invalid manifest.json"},
        {R"({"minecraft":{"version":"1","modLoaders":[{"primary":true}]},"name":"P"})",
         "invalid manifest.json: missing field `id`"},
        {"{" + kMc + R"(,"name":"P","files":[{"projectID":4294967296,"fileID":1}]})", "invalid manifest.json"},
        {"{" + kMc + R"(,"name":"P","files":[{"projectID":-1,"fileID":1}]})", "invalid manifest.json"},
        {"{" + kMc + R"(,"name":"P","files":[{"projectID":12.5,"fileID":1}]})", "invalid manifest.json"},
        {"{" + kMc + R"(,"name":"P","files":[{"projectID":"1","fileID":1}]})", "invalid manifest.json"},
        {"{" + kMc + R"(,"name":"P","files":[{"projectID":1}]})", "invalid manifest.json: missing field `fileID`"},
        {R"({"minecraft":{"version":"1","x":{"a":[1]}},"manifestVersion":1,"author":"","name":"P"})", ""},
        {R"([])", "invalid manifest.json"},
    };
    for (const Case& c : cases) {
        auto m = read_cf_manifest(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(m.has_value()) << c.text << " -> " << m.error().text();
        } else {
            ASSERT_FALSE(m.has_value()) << c.text;
            // starts_with lets the reader add detail after the expected cause.
            EXPECT_TRUE(m.error().text().starts_with(c.error)) << c.text << " -> " << m.error().text();
        }
    }
    auto plain = read_cf_manifest(cases[0].text);
    // With no overrides, files or modLoaders given, they default to "overrides" and to empty
    // lists, and a file's "required" defaults to true.
    EXPECT_EQ(plain->overrides, "overrides");
    EXPECT_TRUE(plain->files.empty());
    EXPECT_TRUE(plain->minecraft.modLoaders.empty());
    auto files = read_cf_manifest("{" + kMc +
                                  R"(,"name":"P","files":[{"projectID":1,"fileID":2},{"projectID":3,"fileID":4,"required":false}]})");
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->files[0].required);
    EXPECT_FALSE(files->files[1].required);
    EXPECT_EQ(files->files[1].fileID, 4u);
}

TEST(CfManifest, LoaderFromThePrimaryEntry) {
    struct Case {
        std::vector<CfLoader> loaders;
        PackLoader want;
    };
    // The primary entry wins, and with no primary the first entry is used. The version is
    // everything after the first '-', so "quilt-0.2-beta-1" gives "0.2-beta-1" and "forge-" gives
    // "". An id with no dash, an unknown name or a capitalised name gives the empty PackLoader.
    const Case cases[] = {
        {{}, {}},
        {{{"forge-47.2.0", false}, {"neoforge-20.4.1", true}}, {Loader::neoforge, "20.4.1"}},
        {{{"forge-47.2.0", false}, {"neoforge-20.4.1", false}}, {Loader::forge, "47.2.0"}},
        {{{"forge-", true}}, {Loader::forge, ""}},
        {{{"fabric", true}}, {}},
        {{{"liteloader-1.2", true}}, {}},
        {{{"Fabric-0.1", true}}, {}},
        {{{"quilt-0.2-beta-1", true}}, {Loader::quilt, "0.2-beta-1"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cf_pack_loader(CfMc{"1", c.loaders}), c.want) << c.loaders.size();
}

TEST(CfManifest, ReadsTheRealManifests) {
    // Skips the test when the real-data set is not available.
    QM_REQUIRE_REALDATA();
    struct Case {
        const char* file;
        std::string name;
        PackLoader loader;
        std::size_t files;
    };
    const Case cases[] = {
        {"fabricage.manifest.json", "Fabricage", {Loader::forge, "36.2.21"}, 125},
        {"the-client-mods-2.0.1-fabric.manifest.json", "The Client Mod's 1.18.1 (2.0.1) [Fabric]",
         {Loader::fabric, "0.12.11"}, 21},
        {"xmcl-mock-modpack.manifest.json", "RLCraft", {Loader::forge, "14.23.5.2838"}, 2},
    };
    for (const Case& c : cases) {
        auto m = read_cf_manifest(test::read_text(test::realdata_dir() / "modpacks/curseforge" / c.file));
        ASSERT_TRUE(m) << c.file << ": " << m.error().text();
        EXPECT_EQ(m->name, c.name);
        EXPECT_EQ(cf_pack_loader(m->minecraft), c.loader) << c.file;
        EXPECT_EQ(m->files.size(), c.files) << c.file;
        EXPECT_EQ(m->overrides, "overrides");
    }
}

}  // namespace
}  // namespace quillomere
