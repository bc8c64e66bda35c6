/*
 * Tests the CurseForge client: how the settings choose between the API with a key, the proxy
 * without one, or refusal; how strictly mod and file records are read; the id, loader code and
 * download count rules; and the exact requests each call sends. The request tests run against
 * MockHttps, which records every request so method, host, path, body and headers can be compared
 * afterwards. They also check that the key travels only in its header, to the API host, and stays
 * out of errors and cross-host redirects.
 */
#include "catalogues/curseforge.hpp"

#include <gtest/gtest.h>

#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using fx::J;

using fx::with;
using fx::without;

// Builds settings with only the three CurseForge fields set; everything else keeps its defaults.
Settings cf_settings(bool enabled, std::string key, bool proxy) {
    Settings s;
    s.curseforge_enabled = enabled;
    s.curseforge_key = std::move(key);
    s.curseforge_proxy = proxy;
    return s;
}

TEST(CurseForgeConfig, KeyWinsProxyOtherwiseSwitchedOff) {
    struct Case {
        const char* what;
        Settings settings;
        std::string base;  // empty: switched off
        std::string key;
    };
    // The key is trimmed of Unicode white space first. A non-empty key selects the API and wins
    // over the proxy, an empty one falls back to the proxy when that is on, and with neither, or
    // with the switch off, the call fails.
    const Case cases[] = {
        {"key with spaces around", cf_settings(true, "  abc def  ", false), kCurseForgeApiBase, "abc def"},
        {"key of spaces, proxy on", cf_settings(true, "   ", true), kCurseForgeProxyBase, ""},
        {"Unicode white space trimmed", cf_settings(true, "\u3000\u00A0k\n", false), kCurseForgeApiBase, "k"},
        {"no key, no proxy", cf_settings(true, "", false), "", ""},
        {"off with key and proxy", cf_settings(false, "abc", true), "", ""},
        {"key and proxy", cf_settings(true, "abc", true), kCurseForgeApiBase, "abc"},
    };
    for (const Case& c : cases) {
        auto got = curseforge_config(c.settings);
        if (c.base.empty()) {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error().text(), "CurseForge is switched off (Options)");
            // A single link in the chain: the refusal is not wrapped in further context.
            EXPECT_EQ(got.error().chain.size(), 1u);
        } else {
            ASSERT_TRUE(got) << c.what;
            EXPECT_EQ(got->base, c.base) << c.what;
            EXPECT_EQ(got->key, c.key) << c.what;
        }
    }
}

TEST(CurseForgeRecords, ReadStrictly) {
    struct Case {
        const char* what;
        std::string body;
        bool files;         // files or mods
        std::string error;  // part of the message; empty means success
    };
    const J mod = fx::cf_mod(7);
    const J file = fx::cf_file(9);
    auto mods = [](J m) { return fx::cf_data({std::move(m)}).dump(); };
    auto files = [](J f) { return fx::cf_data({std::move(f)}).dump(); };
    // Missing required fields, nulls where a value is required, duplicate keys, numbers outside
    // the target type and text after the value all fail. logo, classId and downloadUrl may be
    // absent or null, while gameVersions, hashes, dependencies and releaseType get defaults only
    // when absent. A fractional downloadCount is accepted for mods, but a fractional fileLength or
    // an id outside 0 to 4294967295 is refused with the target type in the message.
    const Case cases[] = {
        {"empty list", R"({"data":[]})", false, ""},
        {"no data", R"({"pagination":{}})", false, "missing field `data`"},
        {"null data", R"({"data":null})", true, "invalid type: null"},
        {"full mod", mods(mod), false, ""},
        {"mod without logo", mods(without(mod, "logo")), false, ""},
        {"mod with null logo", mods(with(mod, "logo", nullptr)), false, ""},
        {"logo without thumbnail", mods(with(mod, "logo", J::object())), false, "missing field `thumbnailUrl`"},
        {"links without web site", mods(with(mod, "links", J::object())), false, ""},
        {"fractional download count", mods(with(mod, "downloadCount", 12345678.9)), false, ""},
        {"null download count", mods(with(mod, "downloadCount", nullptr)), false, "invalid type: null"},
        {"null class", mods(with(mod, "classId", nullptr)), false, ""},
        {"id twice", R"({"data":[{"id":1,"id":2,"name":"n","summary":"s","downloadCount":1}]})", false,
         "duplicate field `id`"},
        {"full file", files(file), true, ""},
        {"file with defaults",
         files(without(without(without(without(file, "gameVersions"), "hashes"), "dependencies"), "releaseType")), true,
         ""},
        {"null release type", files(with(file, "releaseType", nullptr)), true, "invalid type: null"},
        {"fractional length", files(with(file, "fileLength", 12.5)), true, "u64"},
        {"negative id", files(with(file, "id", -1)), true, "u32"},
        {"id above 32 bits", files(with(file, "id", 4294967296ull)), true, "u32"},
        {"null download url", files(with(file, "downloadUrl", nullptr)), true, ""},
        {"hash without algo", files(with(file, "hashes", fx::array({without(fx::cf_file_hash(), "algo")}))), true,
         "missing field `algo`"},
        {"dependency without relation", files(with(file, "dependencies", fx::array({without(fx::cf_dependency(1), "relationType")}))),
         true, "missing field `relationType`"},
        {"text after the value", files(file) + " x", true, "trailing characters"},
    };
    for (const Case& c : cases) {
        HttpResponse r{.status = 200, .body = c.body};
        // got starts as success and takes only the error of whichever parser runs, so one check
        // covers both record kinds.
        Status got;
        if (c.files) {
            if (auto f = parse_curseforge_files(r); !f) got = std::unexpected(f.error());
        } else {
            if (auto m = parse_curseforge_mods(r); !m) got = std::unexpected(m.error());
        }
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.what << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got) << c.what;
            // Every decoding failure carries the same prefix, followed by the detail the case
            // looks for.
            EXPECT_TRUE(got.error().text().starts_with("error decoding response body: ")) << got.error().text();
            EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.what << ": " << got.error().text();
        }
    }
    // An absent releaseType reads as 0 and a null downloadUrl as empty.
    auto read = parse_curseforge_files({.status = 200, .body = files(without(with(file, "downloadUrl", nullptr), "releaseType"))});
    ASSERT_TRUE(read);
    EXPECT_FALSE((*read)[0].downloadUrl);
    EXPECT_EQ((*read)[0].releaseType, 0u);
    // A links object without websiteUrl is still kept, with websiteUrl empty.
    auto m = parse_curseforge_mods({.status = 200, .body = mods(with(with(mod, "logo", nullptr), "links", J::object()))});
    ASSERT_TRUE(m);
    EXPECT_FALSE((*m)[0].logo);
    ASSERT_TRUE((*m)[0].links);
    EXPECT_FALSE((*m)[0].links->websiteUrl);
}

TEST(CurseForgeRules, IdsLoaderCodesAndDownloadCounts) {
    struct IdCase {
        std::string text;
        std::string expect;  // the number, or the error
    };
    // Ids are unsigned 32-bit decimal: one leading '+' and leading zeros are allowed, a minus sign
    // or white space anywhere is not. 4294967295 is the largest accepted value; one more
    // overflows.
    const IdCase ids[] = {
        {"42", "42"},
        {"+42", "42"},
        {"0042", "42"},
        {"4294967295", "4294967295"},
        {"4294967296", "number too large to fit in target type"},
        {"99999999999999999999999", "number too large to fit in target type"},
        {"", "cannot parse integer from empty string"},
        {"+", "invalid digit found in string"},
        {"-1", "invalid digit found in string"},
        {" 42", "invalid digit found in string"},
        {"42 ", "invalid digit found in string"},
        {"abc", "invalid digit found in string"},
        {"++1", "invalid digit found in string"},
    };
    for (const IdCase& c : ids) {
        auto got = parse_curseforge_id(c.text);
        EXPECT_EQ(got ? std::to_string(*got) : got.error().text(), c.expect) << c.text;
    }
    // Each supported loader maps to its catalogue code; Vanilla has none and is refused.
    EXPECT_EQ(curseforge_loader_code(Loader::fabric), 4u);
    EXPECT_EQ(curseforge_loader_code(Loader::quilt), 5u);
    EXPECT_EQ(curseforge_loader_code(Loader::forge), 1u);
    EXPECT_EQ(curseforge_loader_code(Loader::neoforge), 6u);
    EXPECT_EQ(curseforge_loader_code(Loader::vanilla).error().text(), "Vanilla loads no mods");

    // Counts are truncated toward zero, negative and NaN give 0, and anything at or above 2^64
    // saturates at the u64 maximum. 18446744073709549568 is the largest double below 2^64, so it
    // converts exactly.
    EXPECT_EQ(curseforge_download_count(1234.9), 1234u);
    EXPECT_EQ(curseforge_download_count(-5), 0u);
    EXPECT_EQ(curseforge_download_count(std::nan("")), 0u);
    EXPECT_EQ(curseforge_download_count(18446744073709551616.0), 18446744073709551615ull);
    EXPECT_EQ(curseforge_download_count(1e300), 18446744073709551615ull);
    EXPECT_EQ(curseforge_download_count(18446744073709549568.0), 18446744073709549568ull);
}

// Each test gets a fresh mock and client, plus one config that sends a key to the API base and one
// for the proxy with none.
class CurseForgeRequests : public ::testing::Test {
protected:
    test::MockHttps mock;
    HttpClient client = mock.client();
    const CfConfig keyed{kCurseForgeApiBase, "secret-key"};
    const CfConfig proxied{kCurseForgeProxyBase, ""};
};

TEST_F(CurseForgeRequests, SendExactRequestsWithTheKeyOnlyInItsHeader) {
    // Both bases answer the same paths.
    mock.serve("https://*/v1/mods/12345/files", fx::json_reply(fx::cf_data({fx::cf_file(1)})));
    mock.serve("https://*/v1/mods/files", fx::json_reply(fx::cf_data({fx::cf_file(1)})));
    mock.serve("https://*/v1/mods", fx::json_reply(fx::cf_data({fx::cf_mod(5), fx::cf_mod(3)})));
    mock.serve("https://*/v1/mods/1", fx::json_reply(J{{"data", {{"id", 1}}}}));
    // Compatible-file queries add gameVersion, with '+' for a space, and the loader code; the
    // Vanilla call fails before any request, so it is absent from the list below.
    ASSERT_TRUE(curseforge_compatible_files(keyed, client, 12345, "1.20.1", Loader::fabric));
    ASSERT_TRUE(curseforge_compatible_files(keyed, client, 12345, "1.20 pre", Loader::quilt));
    ASSERT_TRUE(curseforge_compatible_files(proxied, client, 12345, "1.20.1", Loader::neoforge));
    EXPECT_EQ(curseforge_compatible_files(keyed, client, 12345, "1.20.1", Loader::vanilla).error().text(),
              "Vanilla loads no mods");
    ASSERT_TRUE(curseforge_mod_files(proxied, client, 12345));
    // The ids are sent in the given order, repeat included; the two results come from the served
    // reply.
    auto mods = curseforge_mods(keyed, client, {5, 3, 5});
    ASSERT_TRUE(mods);
    ASSERT_EQ(mods->size(), 2u);
    EXPECT_EQ((*mods)[0].id, 5u);
    // Empty id lists still send a POST with an empty array.
    ASSERT_TRUE(curseforge_mods(proxied, client, {}));
    ASSERT_TRUE(curseforge_files(keyed, client, {}));
    ASSERT_TRUE(curseforge_files(keyed, client, {7, 8}));
    auto generic = curseforge_get_json("/mods/1", proxied, client);
    ASSERT_TRUE(generic);
    EXPECT_TRUE(generic->is_object());

    struct Seen {
        std::string line, body;
        std::optional<std::string> key, type;
    };
    std::vector<Seen> seen;
    // The query string is part of the recorded path, so each line compares it too.
    for (const auto& r : mock.requests())
        seen.push_back({r.method + " " + r.host + r.path, r.body, r.header("x-api-key"), r.header("content-type")});
    const std::vector<std::string> lines = {
        "GET api.curseforge.com/v1/mods/12345/files?gameVersion=1.20.1&modLoaderType=4&pageSize=50",
        "GET api.curseforge.com/v1/mods/12345/files?gameVersion=1.20+pre&modLoaderType=5&pageSize=50",
        "GET cf-proxy.pimvaro.net/v1/mods/12345/files?gameVersion=1.20.1&modLoaderType=6&pageSize=50",
        "GET cf-proxy.pimvaro.net/v1/mods/12345/files?pageSize=50",
        "POST api.curseforge.com/v1/mods",
        "POST cf-proxy.pimvaro.net/v1/mods",
        "POST api.curseforge.com/v1/mods/files",
        "POST api.curseforge.com/v1/mods/files",
        "GET cf-proxy.pimvaro.net/v1/mods/1",
    };
    ASSERT_EQ(seen.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(seen[i].line, lines[i]);
        const bool proxy = lines[i].find("cf-proxy") != std::string::npos;
        // Only the keyed config sends x-api-key; every proxy request must go without it.
        EXPECT_EQ(seen[i].key, proxy ? std::nullopt : std::optional<std::string>("secret-key")) << lines[i];
        // POST requests carry a JSON body; GET requests must send none.
        if (lines[i].starts_with("POST")) {
            EXPECT_EQ(seen[i].type, "application/json");
        } else {
            EXPECT_EQ(seen[i].body, "");
        }
    }
    EXPECT_EQ(seen[4].body, R"({"filterPcOnly":true,"modIds":[5,3,5]})");
    EXPECT_EQ(seen[5].body, R"({"filterPcOnly":true,"modIds":[]})");
    EXPECT_EQ(seen[6].body, R"({"fileIds":[]})");
    EXPECT_EQ(seen[7].body, R"({"fileIds":[7,8]})");
}

TEST_F(CurseForgeRequests, AKeyThatCannotBeAHeaderFailsWithoutAConnection) {
    // Trimming keeps the inner line break, so the config is accepted and the failure comes only
    // when a request is built.
    auto config = curseforge_config(cf_settings(true, " bad\nkey ", false));
    ASSERT_TRUE(config);
    auto files = curseforge_mod_files(*config, client, 1);
    ASSERT_FALSE(files);
    EXPECT_TRUE(files.error().text().starts_with("builder error")) << files.error().text();
    EXPECT_TRUE(curseforge_mods(*config, client, {1}).error().text().starts_with("builder error"));
    EXPECT_TRUE(curseforge_get_json("/mods/1", *config, client).error().text().starts_with("builder error"));
    // Building fails before anything is sent, for file, mod and generic requests alike.
    EXPECT_TRUE(mock.requests().empty());
    // Nothing of the key shows in the error.
    EXPECT_EQ(files.error().text().find("bad"), std::string::npos);
}

TEST_F(CurseForgeRequests, ARedirectToAnotherHostDropsTheKey) {
    // The first redirect leaves the API host, the second stays on it; each hop is a separate
    // recorded request, four in all.
    mock.serve(kCurseForgeApiBase + std::string("/mods/1"),
               {.status = 302, .headers = {{"Location", "https://edge.forgecdn.net/moved/1"}}});
    mock.serve(kCurseForgeApiBase + std::string("/mods/2"),
               {.status = 302, .headers = {{"Location", "https://api.curseforge.com/v1/mods/3"}}});
    mock.serve("https://edge.forgecdn.net/moved/1", fx::json_reply(J{{"data", 1}}));
    mock.serve(kCurseForgeApiBase + std::string("/mods/3"), fx::json_reply(J{{"data", 3}}));
    ASSERT_TRUE(curseforge_get_json("/mods/1", keyed, client));
    ASSERT_TRUE(curseforge_get_json("/mods/2", keyed, client));
    const auto log = mock.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].header("x-api-key"), "secret-key");
    EXPECT_EQ(log[1].host, "edge.forgecdn.net");
    // The key is dropped for the other host.
    EXPECT_FALSE(log[1].header("x-api-key"));
    EXPECT_EQ(log[3].path, "/v1/mods/3");
    EXPECT_EQ(log[3].header("x-api-key"), "secret-key");  // same host: kept
}

TEST_F(CurseForgeRequests, StatusAndDecodeErrors) {
    const std::string url = kCurseForgeApiBase + std::string("/mods/1/files?pageSize=50");
    // A refused status fails with the status and the full URL, query included.
    mock.serve(kCurseForgeApiBase + std::string("/mods/1/files"), {.status = 403, .body = "{}"});
    EXPECT_EQ(curseforge_mod_files(keyed, client, 1).error().text(),
              "HTTP status client error (403 Forbidden) for url (" + url + ")");
    // Two JSON values in one body count as trailing characters.
    mock.serve(kCurseForgeApiBase + std::string("/mods/2/files"), {.status = 200, .body = R"({"data":[]} {})"});
    EXPECT_TRUE(curseforge_mod_files(keyed, client, 2).error().text().starts_with(
        "error decoding response body: trailing characters"));
    mock.serve(kCurseForgeApiBase + std::string("/mods/3"), {.status = 200, .body = "<html>"});
    EXPECT_TRUE(curseforge_get_json("/mods/3", keyed, client).error().text().starts_with("error decoding response body: "));
    // Every request is built with the JSON body cap as its size limit.
    EXPECT_EQ(curseforge_get(keyed, "/x").max_body, kJsonBodyCap);
}

}  // namespace
}  // namespace quillomere
