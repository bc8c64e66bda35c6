/*
 * Tests the project detail view shared by the Modrinth and CurseForge catalogues: which URLs may
 * show as images or links, how game versions sort, how each catalogue's JSON maps onto
 * ProjectDetails, and how project_details checks its input and fetches. The mapping tests start
 * from a fixture page, change single members and check one field each, while the full-page cases
 * compare the whole compact JSON, so field order and defaults are pinned too. The request tests
 * use MockHttps and an access callback that counts how often CurseForge settings are asked for.
 */
#include "catalogues/details.hpp"

#include <gtest/gtest.h>

#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using fx::J;

// Dumps the fixture and parses it into the project's own JSON type; the result is dereferenced
// without a check, so the input must parse.
JsonValue value_of(const J& j) { return *parse_json(j.dump()); }

TEST(ProjectDetailsRules, ImageAllowListAndLinks) {
    struct Case {
        std::string url;
        bool image;  // passes the image allow-list
        bool link;   // passes the link rule
    };
    // Images need https and one of the listed hosts, matched without regard to case, with any
    // port, query or fragment; subdomains and look-alike hosts are refused. Links accept any https
    // host. Both refuse user info, backslashes, escapes in the host, spaces, surrounding white
    // space and URLs lacking the two slashes or a host.
    const Case cases[] = {
        {"https://cdn.modrinth.com/data/a/icon.png", true, true},
        {"https://media.forgecdn.net/a.png", true, true},
        {"https://media.curseforge.com/a.png", true, true},
        {"https://edge.forgecdn.net/a.png", true, true},
        {"https://CDN.Modrinth.COM/x.png", true, true},
        {"HTTPS://cdn.modrinth.com/x.png", true, true},
        {"https://cdn.modrinth.com:443/x.png", true, true},
        {"https://cdn.modrinth.com:8443/x.png", true, true},
        {"https://cdn.modrinth.com?q#f", true, true},
        {"http://cdn.modrinth.com/x.png", false, false},
        {"https://evil.cdn.modrinth.com/x.png", false, true},
        {"https://mediafilez.forgecdn.net/x.png", false, true},
        {"https://example.com/x.png", false, true},
        {"https://cdn.modrinth.com@evil.example/x.png", false, false},
        {"https://evil.example\\@cdn.modrinth.com/x.png", false, false},
        {"https://evil.example\\.cdn.modrinth.com/x.png", false, false},
        {"https://cdn.modrinth.com%2e/x.png", false, false},
        {"https://cdn.modrinth.com/x y.png", false, false},
        {" https://cdn.modrinth.com/x.png", false, false},
        {"https://cdn.modrinth.com/x.png\n", false, false},
        {"https:cdn.modrinth.com/x.png", false, false},
        {"https:///x.png", false, false},
        {"javascript:alert(1)", false, false},
        {"cdn.modrinth.com/x.png", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_allowed_image_url(c.url), c.image) << c.url;
        EXPECT_EQ(https_link(c.url).has_value(), c.link) << c.url;
    }
    // Links may be at most 1000 characters: exactly 1000 passes, one more is refused.
    const std::string prefix = "https://example.com/";
    const std::string exact = prefix + std::string(1000 - prefix.size(), 'a');
    EXPECT_EQ(https_link(exact), exact);
    EXPECT_FALSE(https_link(exact + "a"));
}

TEST(ProjectDetailsRules, GameVersionsSortNewestFirst) {
    struct Case {
        std::vector<std::string> in, out;
    };
    // Versions compare by their dot-separated numbers, newest first, in a stable sort; equal
    // strings that end up next to each other collapse into one. In the first row the two "1.20.1"
    // meet after sorting and one goes; in the fourth, "1.20.01" keeps them apart, so all three
    // stay. Entries that are not numbers sort last in their original order.
    const Case cases[] = {
        {{"1.19.4", "1.20.1", "1.20", "1.8.9", "1.20.1"}, {"1.20.1", "1.20", "1.19.4", "1.8.9"}},
        {{"1.20-pre1", "1.0", "1.20"}, {"1.20", "1.20-pre1", "1.0"}},  // 1.20-pre1 is (1, 0), equal to 1.0: stable
        {{"1.20.1", "1.20.01"}, {"1.20.1", "1.20.01"}},                  // equal keys keep order, both stay
        {{"1.20.1", "1.20.01", "1.20.1"}, {"1.20.1", "1.20.01", "1.20.1"}},  // only adjacent equals go
        {{"4294967296", "4294967295", "a", ""}, {"4294967295", "4294967296", "a", ""}},
        {{"1..2", "1.1"}, {"1.1", "1..2"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        auto v = c.in;
        sort_game_versions(v);
        EXPECT_EQ(v, c.out);
    }
}

TEST(ProjectDetailsMapping, ModrinthProject) {
    J page = fx::modrinth_project_page("AABBCCDD");
    // The added gallery items test the filters: plain http and hosts off the allow-list are
    // dropped, a non-text title becomes empty, and a bare string is skipped.
    page["gallery"].push_back(J{{"url", "http://cdn.modrinth.com/b.png"}, {"title", "plain http"}});
    page["gallery"].push_back(J{{"url", "https://example.com/c.png"}});
    page["gallery"].push_back(J{{"url", "https://cdn.modrinth.com/d.png"}, {"title", 5}});
    page["gallery"].push_back("https://cdn.modrinth.com/e.png");
    // Donation links keep only https; each becomes a "Spenden" link after the fixture's own.
    page["donation_urls"].push_back(J{{"url", "https://ko-fi.com/x"}});
    page["donation_urls"].push_back(J{{"url", "http://ko-fi.com/x"}});
    page["donation_urls"].push_back(J{{"url", "https://paypal.me/x"}});
    // The labels are fixed German texts, and links come in the order issues, source, Discord, then
    // donations.
    EXPECT_EQ(to_compact(to_json(modrinth_details(value_of(page)))),
              R"({"source":"modrinth","id":"AABBCCDD","title":"Title AABBCCDD","summary":"About AABBCCDD",)"
              R"("icon":"https://cdn.modrinth.com/data/AABBCCDD/icon.png","body":"# Long text","body_format":"markdown",)"
              R"("downloads":4500,"followers":12,"categories":["adventure","magic"],)"
              R"("game_versions":["1.20.1","1.20","1.19.4","1.8.9"],"loaders":["fabric","quilt"],)"
              R"("gallery":[{"url":"https://cdn.modrinth.com/data/AABBCCDD/images/a.png","title":"Castle"},)"
              R"({"url":"https://cdn.modrinth.com/d.png","title":""}],)"
              R"("links":[{"label":"Fehler melden","url":"https://github.com/someone/pack/issues"},)"
              R"({"label":"Quellcode","url":"https://github.com/someone/pack"},)"
              R"({"label":"Discord","url":"https://discord.gg/abc"},)"
              R"({"label":"Spenden","url":"https://patreon.com/someone"},)"
              R"({"label":"Spenden","url":"https://ko-fi.com/x"},{"label":"Spenden","url":"https://paypal.me/x"}],)"
              R"("license":"MIT License","updated":"2024-02-03T04:05:06Z",)"
              R"("page_url":"https://modrinth.com/modpack/slug-AABBCCDD"})");

    // Not an object: only the fixed fields and the defaults.
    EXPECT_EQ(to_compact(to_json(modrinth_details(value_of(J::array())))),
              R"({"source":"modrinth","id":"","title":"","summary":"","icon":null,"body":"","body_format":"markdown",)"
              R"("downloads":0,"followers":null,"categories":[],"game_versions":[],"loaders":[],"gallery":[],)"
              R"("links":[],"license":null,"updated":null,"page_url":null})");

    struct Case {
        const char* what;
        J changes;  // members replaced (null erases)
        std::function<void(const ProjectDetails&)> check;
    };
    // page_url needs a non-empty slug without spaces and uses the project type, modpack when
    // absent. followers must be a whole number in the JSON, negative downloads become 0, an icon
    // off the allow-list is dropped, and a license needs an object but may keep an empty name.
    const Case cases[] = {
        {"no slug", J{{"slug", nullptr}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.page_url); }},
        {"empty slug", J{{"slug", ""}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.page_url); }},
        {"no project type", J{{"project_type", nullptr}, {"slug", "s"}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.page_url, "https://modrinth.com/modpack/s"); }},
        {"a mod", J{{"project_type", "mod"}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.page_url, "https://modrinth.com/mod/slug-AABBCCDD"); }},
        {"a slug with a space", J{{"slug", "a b"}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.page_url); }},
        {"fractional followers", J{{"followers", 12.0}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.followers); }},
        {"negative downloads", J{{"downloads", -1}}, [](const ProjectDetails& d) { EXPECT_EQ(d.downloads, 0u); }},
        {"icon elsewhere", J{{"icon_url", "https://example.com/i.png"}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.icon); }},
        {"license with empty name", J{{"license", {{"name", ""}}}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.license, ""); }},
        {"license as text", J{{"license", "MIT"}}, [](const ProjectDetails& d) { EXPECT_FALSE(d.license); }},
        {"mixed categories", J{{"categories", {"a", 1, nullptr, "b"}}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.categories, (std::vector<std::string>{"a", "b"})); }},
        {"loaders keep order and repeats", J{{"loaders", {"quilt", "fabric", "quilt"}}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.loaders, (std::vector<std::string>{"quilt", "fabric", "quilt"})); }},
        {"gallery not a list", J{{"gallery", {{"url", "https://cdn.modrinth.com/a.png"}}}},
         [](const ProjectDetails& d) { EXPECT_TRUE(d.gallery.empty()); }},
    };
    // Each case starts from a fresh page, so no change carries over to the next case.
    for (const Case& c : cases) {
        J p = fx::modrinth_project_page("AABBCCDD");
        for (const auto& [k, v] : c.changes.items()) {
            if (v.is_null()) p.erase(k);
            else p[k] = v;
        }
        SCOPED_TRACE(c.what);
        c.check(modrinth_details(value_of(p)));
    }
    // Links over 1000 characters and http links are dropped, leaving the 1000-character issues
    // link and the fixture's donation.
    J long_links = fx::modrinth_project_page("x");
    const std::string base = "https://github.com/";
    long_links["issues_url"] = base + std::string(1000 - base.size(), 'i');
    long_links["source_url"] = base + std::string(1001 - base.size(), 's');
    long_links["discord_url"] = "http://discord.gg/x";
    auto links = modrinth_details(value_of(long_links)).links;
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].label, "Fehler melden");
    EXPECT_EQ(links[1].label, "Spenden");
}

TEST(ProjectDetailsMapping, CurseForgeMod) {
    J mod = fx::cf_mod_page(238222);
    // 15000000.7 checks that downloads are truncated, not rounded. The description text comes as a
    // separate argument and is kept as HTML.
    mod["downloadCount"] = 15000000.7;
    EXPECT_EQ(to_compact(to_json(curseforge_details(value_of(mod), "<p>Hi</p>"))),
              R"({"source":"curseforge","id":"238222","title":"Pack 238222","summary":"About pack 238222",)"
              R"("icon":"https://media.forgecdn.net/avatars/thumbnails/1/256/256/256/1.png","body":"<p>Hi</p>",)"
              R"("body_format":"html","downloads":15000000,"followers":null,"categories":["Adventure","Magic"],)"
              R"("game_versions":["1.20.1"],"loaders":["fabric","forge"],)"
              R"("gallery":[{"url":"https://media.forgecdn.net/attachments/1/2/base.png","title":"Base"}],)"
              R"("links":[{"label":"Fehler melden","url":"https://github.com/someone/pack/issues"}],)"
              R"("license":null,"updated":"2024-02-03T04:05:06.000Z",)"
              R"("page_url":"https://www.curseforge.com/minecraft/modpacks/pack"})");

    struct Case {
        const char* what;
        J changes;
        std::function<void(const ProjectDetails&)> check;
    };
    // downloads must be a number: text and negatives give 0 and huge values saturate. The id must
    // be numeric and becomes its decimal text.
    const Case cases[] = {
        {"negative downloads", J{{"downloadCount", -3}}, [](const ProjectDetails& d) { EXPECT_EQ(d.downloads, 0u); }},
        {"downloads as text", J{{"downloadCount", "12"}}, [](const ProjectDetails& d) { EXPECT_EQ(d.downloads, 0u); }},
        {"huge downloads", J{{"downloadCount", 1e30}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.downloads, 18446744073709551615ull); }},
        {"id as text", J{{"id", "5"}}, [](const ProjectDetails& d) { EXPECT_EQ(d.id, ""); }},
        {"logo not an object", J{{"logo", "https://media.forgecdn.net/a.png"}},
         [](const ProjectDetails& d) { EXPECT_FALSE(d.icon); }},
        {"web site over http", J{{"links", {{"websiteUrl", "http://www.curseforge.com/x"}}}},
         [](const ProjectDetails& d) { EXPECT_FALSE(d.page_url); }},
        {"unknown loader codes and 4 twice",
         J{{"latestFilesIndexes", {{{"gameVersion", "1.19.2"}, {"modLoader", 6}}, {{"gameVersion", "1.18"}, {"modLoader", 0}},
                                   {{"gameVersion", "1.20"}, {"modLoader", 5}}, {{"gameVersion", 1}, {"modLoader", 6}},
                                   {{"modLoader", 1.0}}, "1.21"}}},
         [](const ProjectDetails& d) {
             // Loaders come from the index entries' codes in first-seen order without repeats;
             // code 0 and the fractional 1.0 map to nothing.
             EXPECT_EQ(d.loaders, (std::vector<std::string>{"neoforge", "quilt"}));
             // Game versions take only text values from object entries and sort newest first.
             EXPECT_EQ(d.game_versions, (std::vector<std::string>{"1.20", "1.19.2", "1.18"}));
         }},
        {"categories without names", J{{"categories", {{{"id", 1}}, "Magic", {{"name", "Tech"}}}}},
         [](const ProjectDetails& d) { EXPECT_EQ(d.categories, (std::vector<std::string>{"Tech"})); }},
    };
    for (const Case& c : cases) {
        J m = fx::cf_mod_page(1);
        for (const auto& [k, v] : c.changes.items()) m[k] = v;
        SCOPED_TRACE(c.what);
        c.check(curseforge_details(value_of(m), ""));
    }
    // A default JsonValue still gives the fixed source and format with empty lists.
    auto empty = curseforge_details(JsonValue(), "");
    EXPECT_EQ(empty.source, "curseforge");
    EXPECT_EQ(empty.body_format, "html");
    EXPECT_TRUE(empty.links.empty());
}

// access counts its calls and returns config, or the switched-off error when config is empty;
// tests change config to switch CurseForge on and off.
class ProjectDetailsRequests : public ::testing::Test {
protected:
    test::MockHttps mock;
    HttpClient client = mock.client();
    int access_calls = 0;
    std::optional<CfConfig> config = CfConfig{kCurseForgeProxyBase, ""};
    CfAccess access = [this]() -> Result<CfConfig> {
        ++access_calls;
        if (!config) return fail("CurseForge is switched off (Options)");
        return *config;
    };
};

TEST_F(ProjectDetailsRequests, FetchesFromBothCatalogues) {
    mock.serve(fx::kModrinth + "/project/AABBCCDD", fx::json_reply(fx::modrinth_project_page("AABBCCDD")));
    // 64 characters of letters, '-' and '_' pass as an id; 65 are refused below.
    const std::string id64 = std::string(62, 'a') + "-_";
    mock.serve(fx::kModrinth + "/project/" + id64, fx::json_reply(J::array()));
    mock.serve(fx::kCfProxy + "/mods/42", fx::json_reply(J{{"data", fx::cf_mod_page(42)}}));
    mock.serve(fx::kCfProxy + "/mods/42/description", fx::json_reply(J{{"data", "<p>Text</p>"}}));
    mock.serve(fx::kCfProxy + "/mods/43", fx::json_reply(J{{"data", fx::cf_mod_page(43)}}));
    // A failing description does not fail the call; the body is left empty.
    mock.serve(fx::kCfProxy + "/mods/43/description", {.status = 500});

    auto mr = project_details(client, "modrinth", "AABBCCDD", access);
    ASSERT_TRUE(mr) << mr.error().text();
    EXPECT_EQ(mr->title, "Title AABBCCDD");
    EXPECT_TRUE(project_details(client, "modrinth", id64, access));
    // Modrinth lookups never ask for CurseForge settings.
    EXPECT_EQ(access_calls, 0);

    // A leading '+' is accepted and the stored id is the normalised number.
    auto cf = project_details(client, "curseforge", "+42", access);
    ASSERT_TRUE(cf) << cf.error().text();
    EXPECT_EQ(cf->body, "<p>Text</p>");
    EXPECT_EQ(cf->id, "42");
    auto no_text = project_details(client, "curseforge", "43", access);
    ASSERT_TRUE(no_text) << no_text.error().text();
    EXPECT_EQ(no_text->body, "");

    std::vector<std::string> lines;
    for (const auto& r : mock.requests()) lines.push_back(r.host + r.path + (r.header("x-api-key") ? " key" : ""));
    // The proxy config sends no key, so no line carries the marker.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "api.modrinth.com/v2/project/AABBCCDD", "api.modrinth.com/v2/project/" + id64,
                         "cf-proxy.pimvaro.net/v1/mods/42", "cf-proxy.pimvaro.net/v1/mods/42/description",
                         "cf-proxy.pimvaro.net/v1/mods/43", "cf-proxy.pimvaro.net/v1/mods/43/description"}));
}

TEST_F(ProjectDetailsRequests, RefusalsComeBeforeAnyRequest) {
    struct Case {
        const char* source;
        std::string id;
        std::string error;
    };
    // Sources match case-sensitively; Modrinth ids refuse dots, slashes, empty text and more than
    // 64 characters; CurseForge ids fail with the integer parser's messages. None of these reach
    // the network.
    const Case cases[] = {
        {"Modrinth", "AABBCCDD", "unknown source"},
        {"", "1", "unknown source"},
        {"modrinth", "my.pack", "invalid id"},
        {"modrinth", ".", "invalid id"},
        {"modrinth", "..", "invalid id"},
        {"modrinth", "", "invalid id"},
        {"modrinth", std::string(65, 'a'), "invalid id"},
        {"modrinth", "a/b", "invalid id"},
        {"curseforge", "-1", "invalid digit found in string"},
        {"curseforge", "", "cannot parse integer from empty string"},
        {"curseforge", "4294967296", "number too large to fit in target type"},
    };
    for (const Case& c : cases) {
        auto got = project_details(client, c.source, c.id, access);
        ASSERT_FALSE(got) << c.source << " " << c.id;
        EXPECT_EQ(got.error().text(), c.error) << c.source << " " << c.id;
    }
    // With settings off, the switched-off error wins even over an id that would not parse, so the
    // settings are asked for before the id is read.
    config.reset();
    EXPECT_EQ(project_details(client, "curseforge", "abc", access).error().text(),
              "CurseForge is switched off (Options)");
    EXPECT_TRUE(mock.requests().empty());

    // A failed first request fails the call with the client's text.
    config = CfConfig{kCurseForgeProxyBase, ""};
    // Nothing is served for mod 7, and the client's status text comes back unchanged.
    EXPECT_EQ(project_details(client, "curseforge", "7", access).error().text(),
              "HTTP status client error (404 Not Found) for url (https://cf-proxy.pimvaro.net/v1/mods/7)");
    // A body that is not complete JSON fails with the decoding prefix.
    mock.serve(fx::kModrinth + "/project/broken", {.status = 200, .body = "{"});
    EXPECT_TRUE(project_details(client, "modrinth", "broken", access).error().text().starts_with(
        "error decoding response body: "));
}

}  // namespace
}  // namespace quillomere
