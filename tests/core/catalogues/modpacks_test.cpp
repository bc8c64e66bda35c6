/*
 * Tests the modpack catalogue layer. It covers the cleaning of search text and the clamping of the
 * page size, and the mapping of Modrinth and CurseForge records into the shared SearchHit and
 * PackVersion values and their JSON. It also checks the exact HTTPS requests that search and
 * version listing send. Requests go to a mock server whose recorded host and path are compared as
 * strings. CurseForge settings come from a CfAccess callback that the fixture counts, so tests can
 * check that validation runs before the settings are read and that both run before any request.
 */
#include "catalogues/modpacks.hpp"

#include <gtest/gtest.h>

#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using fx::J;

// Takes a fixture hit by value and drops its icon_url key, so the mapping's path for a missing
// icon is exercised.
J without_icon(J hit) {
    hit.erase("icon_url");
    return hit;
}

// Query text is cut to 100 characters after control characters are removed. Page size is clamped
// into the range 1 to 50.
TEST(ModpackSearch, QueryCleaningAndPageSize) {
    struct Case {
        const char* what;
        std::string query, expect;
    };
    const std::string letters150(150, 'a');
    // Worked case: tab, newline and U+0085 are removed, leaving "skyblockx" (9 characters), so
    // only 91 of the 100 'b's fit under the limit.
    const Case cases[] = {
        {"150 letters keep the first 100", letters150, std::string(100, 'a')},
        {"controls dropped, later characters count", "sky\tblock\n\xC2\x85x" + std::string(100, 'b'),
         "skyblockx" + std::string(91, 'b')},
        {"only controls", "\x01\x1F\x7F\xC2\x80\xC2\x9F", ""},
        {"characters, not bytes, are counted", std::string(50, 'x') + [] {
             std::string s;
             for (int i = 0; i < 60; ++i) s += "\xC3\xA4";  // ä
             return s;
         }(),
         std::string(50, 'x') + [] {
             std::string s;
             for (int i = 0; i < 50; ++i) s += "\xC3\xA4";
             return s;
         }()},
        {"U+00A0 stays, spaces stay", "  a\xC2\xA0 b  ", "  a\xC2\xA0 b  "},
        {"four-byte characters stay whole", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) EXPECT_EQ(clean_search_query(c.query), c.expect) << c.what;
    // Zero is raised to 1, and every value above 50 is lowered to 50, including the largest 32-bit
    // value.
    EXPECT_EQ(search_page_size(0), 1u);
    EXPECT_EQ(search_page_size(1), 1u);
    EXPECT_EQ(search_page_size(20), 20u);
    EXPECT_EQ(search_page_size(50), 50u);
    EXPECT_EQ(search_page_size(51), 50u);
    EXPECT_EQ(search_page_size(4294967295u), 50u);
}

// CurseForge numeric ids become strings, and fractional downloads are truncated (1234.9 becomes
// 1234). Negative downloads become 0 and the author is always empty for CurseForge. A missing logo
// or icon serializes as null. Quotes are escaped while "ü" is written as-is. Slug and categories
// never reach the JSON.
TEST(ModpackSearch, HitsFromBothCataloguesAndTheirJson) {
    modrinth::Hit hit{.project_id = "AABB", .slug = "sl", .title = "T", .description = "D \"q\" ü",
                      .icon_url = std::nullopt, .downloads = 7, .author = "me", .categories = {"x"}};
    curseforge::Mod with_logo{.id = 42, .name = "N", .summary = "S", .downloadCount = 1234.9,
                              .logo = curseforge::Logo{"https://media.forgecdn.net/a.png"}};
    curseforge::Mod no_logo{.id = 7, .name = "M", .summary = "", .downloadCount = -5};
    const std::vector<SearchHit> hits = {hit_from_modrinth(hit), hit_from_curseforge(with_logo),
                                         hit_from_curseforge(no_logo)};
    EXPECT_EQ(serialize_search_hits(hits),
              R"([{"source":"modrinth","id":"AABB","title":"T","description":"D \"q\" ü","icon":null,"downloads":7,"author":"me"},)"
              R"({"source":"curseforge","id":"42","title":"N","description":"S","icon":"https://media.forgecdn.net/a.png","downloads":1234,"author":""},)"
              R"({"source":"curseforge","id":"7","title":"M","description":"","icon":null,"downloads":0,"author":""}])");
    EXPECT_EQ(serialize_search_hits({}), "[]");
    hit.icon_url = "https://cdn.modrinth.com/i.png";
    EXPECT_EQ(hit_from_modrinth(hit).icon, "https://cdn.modrinth.com/i.png");
}

// The Modrinth name comes from version_number, not from the name field.
TEST(ModpackVersions, MappingFromBothCatalogues) {
    modrinth::Version v{.id = "v1", .name = "Big Update", .version_number = "2.1.0", .game_versions = {"1.20.1", "1.20"},
                        .loaders = {"fabric", "quilt"}};
    EXPECT_EQ(pack_version_from_modrinth(v), (PackVersion{"v1", "2.1.0", {"1.20.1", "1.20"}, {"fabric", "quilt"}}));

    struct Case {
        std::vector<std::string> game_versions;
        std::vector<std::string> games, loaders;
    };
    // CurseForge mixes game versions and loader names in one list. Version-like entries and the
    // empty string go to games, and names such as Forge, Client and NeoForge go to loaders. Order
    // and duplicates are kept, and the file name becomes the version name.
    const Case cases[] = {
        {{"1.20.1", "Forge", "Client", "NeoForge"}, {"1.20.1"}, {"Forge", "Client", "NeoForge"}},
        {{"", "forge", "1.19", "1.19"}, {"", "1.19", "1.19"}, {"forge"}},
        {{}, {}, {}},
    };
    for (const Case& c : cases) {
        curseforge::FileInfo f{.id = 99, .fileName = "pack.zip", .gameVersions = c.game_versions};
        EXPECT_EQ(pack_version_from_curseforge(f), (PackVersion{"99", "pack.zip", c.games, c.loaders}));
    }
    EXPECT_EQ(serialize_pack_versions({PackVersion{"1", "n", {"1.20.1"}, {}}}),
              R"([{"id":"1","name":"n","game_versions":["1.20.1"],"loaders":[]}])");
    EXPECT_EQ(serialize_pack_versions({}), "[]");
}

class ModpackRequests : public ::testing::Test {
protected:
    test::MockHttps mock;
    HttpClient client = mock.client();
    int access_calls = 0;
    std::optional<CfConfig> config = CfConfig{kCurseForgeApiBase, "k"};
    // Every call is counted. Once config is reset, the callback fails with the text the tests
    // compare against.
    CfAccess access = [this]() -> Result<CfConfig> {
        ++access_calls;
        if (!config) return fail("CurseForge is switched off (Options)");
        return *config;
    };
    // Flattens each recorded request to host+path, so a whole request log can be compared at once.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : mock.requests()) out.push_back(r.host + r.path);
        return out;
    }
};

TEST_F(ModpackRequests, SearchSendsTheExactQueries) {
    mock.serve(fx::kModrinth + "/search",
               fx::json_reply(fx::modrinth_search({fx::modrinth_hit("AA"), without_icon(fx::modrinth_hit("BB"))})));
    mock.serve(fx::kCurseForge + "/mods/search", fx::json_reply(fx::cf_data({fx::cf_mod(238222)})));

    // The third argument is the offset: Modrinth sends it as offset, CurseForge as index. Both
    // always ask for 20 results.
    auto modrinth = search_modpacks(client, "modrinth", "sky block", 0, access);
    ASSERT_TRUE(modrinth) << modrinth.error().text();
    ASSERT_EQ(modrinth->size(), 2u);
    EXPECT_EQ((*modrinth)[0].id, "AA");
    EXPECT_EQ((*modrinth)[0].icon, "https://cdn.modrinth.com/data/AA/icon.png");
    EXPECT_FALSE((*modrinth)[1].icon);
    // Modrinth never calls the settings callback.
    EXPECT_EQ(access_calls, 0);  // no settings for Modrinth

    auto cf = search_modpacks(client, "curseforge", "sky block", 40, access);
    ASSERT_TRUE(cf) << cf.error().text();
    ASSERT_EQ(cf->size(), 1u);
    EXPECT_EQ((*cf)[0], (SearchHit{"curseforge", "238222", "Pack 238222", "About pack 238222",
                                   "https://media.forgecdn.net/avatars/thumbnails/1/256/256/256/1.png", 15000000, ""}));
    // A query of only control characters cleans to empty and is still sent, as query= with nothing
    // after it. The largest offset goes through unchanged.
    ASSERT_TRUE(search_modpacks(client, "modrinth", "\t\n", 4294967295u, access));

    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "api.modrinth.com/v2/search?query=sky+block&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D"
                           "&limit=20&offset=0",
                           "api.curseforge.com/v1/mods/search?gameId=432&classId=4471&searchFilter=sky+block&index=40"
                           "&pageSize=20&sortField=2&sortOrder=desc",
                           "api.modrinth.com/v2/search?query=&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D"
                           "&limit=20&offset=4294967295",
                       }));
    // The CurseForge request carries the key from the config in the x-api-key header.
    EXPECT_EQ(mock.requests()[1].header("x-api-key"), "k");

    // Unknown sources fail before the settings or any request; a switched-off
    // CurseForge before any request.
    for (const char* source : {"Modrinth", "", "curseforge "}) {
        EXPECT_EQ(search_modpacks(client, source, "x", 0, access).error().text(), "unknown source") << source;
    }
    // The single settings call comes from the earlier CurseForge search, so none of the unknown
    // sources read the settings.
    EXPECT_EQ(access_calls, 1);
    config.reset();
    EXPECT_EQ(search_modpacks(client, "curseforge", "x", 0, access).error().text(),
              "CurseForge is switched off (Options)");
    EXPECT_TRUE(search_modpacks(client, "modrinth", "x", 0, access));
    // Three earlier requests plus the last Modrinth search make four, so the switched-off
    // CurseForge search sent nothing.
    EXPECT_EQ(mock.requests().size(), 4u);
}

TEST_F(ModpackRequests, VersionListsOfBothCatalogues) {
    J beta = fx::modrinth_version("b");
    beta["version_type"] = "beta";
    // A beta version is listed alongside the release, so versions are not filtered by type.
    mock.serve(fx::kModrinth + "/project/AABBCCDD/version", fx::json_reply(fx::array({fx::modrinth_version("a"), beta})));
    mock.serve(fx::kCurseForge + "/mods/42/files", fx::json_reply(fx::cf_data({fx::cf_file(9)})));

    auto mr = modrinth_pack_versions(client, "AABBCCDD");
    ASSERT_TRUE(mr) << mr.error().text();
    EXPECT_EQ(serialize_pack_versions(*mr),
              R"([{"id":"a","name":"1.0.a","game_versions":["1.20.1"],"loaders":["fabric"]},)"
              R"({"id":"b","name":"1.0.b","game_versions":["1.20.1"],"loaders":["fabric"]}])");
    // The Modrinth id rule refuses "..", so no request is sent.
    EXPECT_EQ(modrinth_pack_versions(client, "..").error().text(), "invalid id");

    // A leading '+' is accepted and parsed as 42, and the request path uses the plain number with
    // pageSize=50.
    auto cf = curseforge_pack_versions(client, "+42", access);
    ASSERT_TRUE(cf) << cf.error().text();
    EXPECT_EQ(*cf, (std::vector<PackVersion>{{"9", "pack-9.zip", {"1.20.1"}, {"Forge"}}}));
    EXPECT_EQ(lines().back(), "api.curseforge.com/v1/mods/42/files?pageSize=50");

    // A bad project fails before the settings are read.
    config.reset();
    access_calls = 0;
    // A leading space is refused, and 4294967296 overflows, so ids must fit in 32 unsigned bits.
    EXPECT_EQ(curseforge_pack_versions(client, " 42", access).error().text(), "invalid digit found in string");
    EXPECT_EQ(curseforge_pack_versions(client, "4294967296", access).error().text(),
              "number too large to fit in target type");
    EXPECT_EQ(curseforge_pack_versions(client, "abc", access).error().text(), "invalid digit found in string");
    // None of the malformed ids reached the settings callback.
    EXPECT_EQ(access_calls, 0);
    EXPECT_EQ(curseforge_pack_versions(client, "42", access).error().text(), "CurseForge is switched off (Options)");
    // Only the two successful version listings reached the server.
    EXPECT_EQ(mock.requests().size(), 2u);
}

}  // namespace
}  // namespace quillomere
