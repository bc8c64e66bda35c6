#include "catalogues/modrinth.hpp"

#include <gtest/gtest.h>

#include "mock_https.hpp"

namespace quillomere {
namespace {

const std::string kVersionsUrl = "https://api.modrinth.com/v2/version_files";

std::string version_json(std::string extra_version = "", std::string file = "") {
    if (file.empty())
        file = R"({"url":"https://cdn.modrinth.com/a.jar","filename":"a.jar","primary":true,"size":3,)"
               R"("hashes":{"sha1":"aa","sha512":"bb"}})";
    return R"({"id":"v","name":"n","version_number":"1","game_versions":["1.20.1"],"loaders":["fabric"],)"
           R"("date_published":"d","files":[)" + file + "]" + extra_version + "}";
}

Result<ModrinthVersionMap> parse(const std::string& body) {
    HttpResponse r;
    r.status = 200;
    r.body = body;
    return parse_modrinth_version_map(r);
}

TEST(ModrinthRecords, VersionMapReadsStrictly) {
    auto ok = parse(R"({"aa":)" + version_json() + "}");
    ASSERT_TRUE(ok) << ok.error().text();
    const modrinth::Version& v = ok->at("aa");
    EXPECT_EQ(v.project_id, "");
    EXPECT_EQ(v.version_type, "");
    EXPECT_TRUE(v.dependencies.empty());
    ASSERT_EQ(v.files.size(), 1u);
    EXPECT_EQ(v.files[0].size, 3u);
    EXPECT_EQ(v.files[0].hashes.sha512, "bb");

    struct Case {
        const char* what;
        std::string body;
        std::string error;  // part of the message; empty means success
    };
    const Case cases[] = {
        {"dependencies null", R"({"aa":)" + version_json(R"(,"dependencies":null)") + "}", "invalid type"},
        {"project_id null", R"({"aa":)" + version_json(R"(,"project_id":null)") + "}", "invalid type"},
        {"file without primary",
         R"({"aa":)" + version_json("", R"({"url":"u","filename":"f","size":1,"hashes":{}})") + "}",
         "missing field `primary`"},
        {"negative size",
         R"({"aa":)" + version_json("", R"({"url":"u","filename":"f","primary":true,"size":-1,"hashes":{}})") + "}",
         "u64"},
        {"repeated listed key", R"({"aa":)" + version_json(R"(,"id":"w")") + "}", "duplicate field `id`"},
        {"null sha512 is no hash",
         R"({"aa":)" + version_json("", R"({"url":"u","filename":"f","primary":true,"size":1,"hashes":{"sha512":null}})") + "}",
         ""},
        {"unknown keys ignored", R"({"aa":)" + version_json(R"(,"extra":[1,2])") + "}", ""},
        {"text after the value", R"({"aa":)" + version_json() + "} x", "trailing"},
        {"not an object", "[]", "expected a map"},
        {"dependency without type", R"({"aa":)" + version_json(R"(,"dependencies":[{"project_id":"p"}])") + "}",
         "missing field `dependency_type`"},
    };
    for (const Case& c : cases) {
        auto got = parse(c.body);
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.what << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_TRUE(got.error().text().starts_with("error decoding response body: ")) << got.error().text();
            EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.what << ": " << got.error().text();
        }
    }
    // A repeated hash key: the later entry wins.
    auto twice = parse(R"({"aa":)" + version_json() + R"(,"aa":)" + version_json(R"(,"project_id":"later")") + "}");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->at("aa").project_id, "later");
}

TEST(ModrinthClient, VersionFilesSendsOnePostAndReadsTheMap) {
    test::MockHttps mock;
    mock.serve(kVersionsUrl, {.body = R"({"aa":)" + version_json() + "}", .content_type = "application/json"});
    HttpClient client = mock.client();

    auto empty = modrinth_version_files(client, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(mock.count(kVersionsUrl), 0u);

    auto got = modrinth_version_files(client, {"aa", "AA", "aa"});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->size(), 1u);
    ASSERT_EQ(mock.count(kVersionsUrl), 1u);
    const auto request = mock.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"algorithm":"sha1","hashes":["aa","AA","aa"]})");
    EXPECT_EQ(request.header("content-type"), "application/json");

    mock.fail_next(kVersionsUrl, 1, {.status = 404, .body = "not json"});
    auto missing = modrinth_version_files(client, {"aa"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
    EXPECT_EQ(missing.error().text().find("decoding"), std::string::npos);
}

}  // namespace
}  // namespace quillomere
