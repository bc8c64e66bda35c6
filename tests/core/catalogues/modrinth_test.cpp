/*
 * Tests the Modrinth client. It checks strict JSON decoding of hash-to-version maps, search pages,
 * version lists and project lists, and the id rule, loader names and search facets. It checks the
 * exact requests sent, including the hash lookup POST and project lookups split into groups of
 * 100, and the error texts for HTTP status and decode failures. It checks that a stop token
 * cancels a request in flight. When real data is present, the fixture records and request paths
 * are compared against the service's API description file.
 */
#include "catalogues/modrinth.hpp"

#include <gtest/gtest.h>

#include <future>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "catalogue_fixtures.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

// The endpoint that the hash lookups POST to.
const std::string kVersionsUrl = "https://api.modrinth.com/v2/version_files";

// extra_version is appended inside the version object after files, so it must start with a comma.
// An empty file uses a default primary file of size 3 with sha1 "aa" and sha512 "bb".
std::string version_json(std::string extra_version = "", std::string file = "") {
    if (file.empty())
        file = R"({"url":"https://cdn.modrinth.com/a.jar","filename":"a.jar","primary":true,"size":3,)"
               R"("hashes":{"sha1":"aa","sha512":"bb"}})";
    return R"({"id":"v","name":"n","version_number":"1","game_versions":["1.20.1"],"loaders":["fabric"],)"
           R"("date_published":"d","files":[)" + file + "]" + extra_version + "}";
}

// The hash lookups read their replies with the client's JSON body reader; in
// the version map a repeated key keeps the later entry.
Result<ModrinthVersionMap> parse(const std::string& body) { return decode_json_body<ModrinthVersionMap>(body); }

TEST(ModrinthRecords, VersionMapReadsStrictly) {
    auto ok = parse(R"({"aa":)" + version_json() + "}");
    ASSERT_TRUE(ok) << ok.error().text();
    // Fields absent from the body, such as project_id, version_type and dependencies, decode as
    // empty values.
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
    // Required strings and lists reject null, and missing required fields are named in the error.
    // A negative size fails as not a u64. A key repeated inside one record is an error, while a
    // null sha512 is accepted and unknown keys are skipped.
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

    // An empty hash list returns an empty map without sending any request.
    auto empty = modrinth_version_files(client, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(mock.count(kVersionsUrl), 0u);

    // Duplicates and case variants are sent in one POST exactly as given. The reply holds the
    // single key "aa", so the map has one entry.
    auto got = modrinth_version_files(client, {"aa", "AA", "aa"});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->size(), 1u);
    ASSERT_EQ(mock.count(kVersionsUrl), 1u);
    const auto request = mock.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, R"({"algorithm":"sha1","hashes":["aa","AA","aa"]})");
    EXPECT_EQ(request.header("content-type"), "application/json");

    // A 404 with a non-JSON body reports the status, not a decode error, so the status is checked
    // before the body is read.
    mock.fail_next(kVersionsUrl, 1, {.status = 404, .body = "not json"});
    auto missing = modrinth_version_files(client, {"aa"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().text().find("404"), std::string::npos) << missing.error().text();
    EXPECT_EQ(missing.error().text().find("decoding"), std::string::npos);
}

namespace fx = test::fx;
using fx::J;

// Builds a bare 200 reply with no content type, for readers that take a whole response rather than
// a body string.
HttpResponse ok_body(const std::string& body) {
    HttpResponse r;
    r.status = 200;
    r.body = body;
    return r;
}

using fx::with;
using fx::without;

TEST(ModrinthRecords, SearchVersionsAndProjectsReadStrictly) {
    struct Case {
        const char* what;
        std::string body;
        // Selects which decoder a case goes through.
        int reader;         // 0 search, 1 versions, 2 project list
        std::string error;  // part of the message; empty means success
    };
    const J hit = fx::modrinth_hit("p1");
    const J version = fx::modrinth_version("v1");
    const J project = fx::modrinth_project("p1");
    auto search = [](J h) { return fx::modrinth_search({std::move(h)}).dump(); };
    auto versions = [](J v) { return fx::array({std::move(v)}).dump(); };
    auto projects = [](J p) { return fx::array({std::move(p)}).dump(); };
    // Search hits allow a missing categories list and a null icon. Description and author must be
    // present and non-null, and downloads must be a non-negative integer. Versions may omit
    // dependencies and version_type but not name. Whitespace around a list is accepted, but
    // trailing text is not. Projects may omit id but not title.
    const Case cases[] = {
        {"full hit", search(hit), 0, ""},
        {"hit without categories", search(without(hit, "categories")), 0, ""},
        {"hit with null icon", search(with(hit, "icon_url", nullptr)), 0, ""},
        {"hit with null description", search(with(hit, "description", nullptr)), 0, "invalid type: null"},
        {"hit without author", search(without(hit, "author")), 0, "missing field `author`"},
        {"negative downloads", search(with(hit, "downloads", -1)), 0, "u64"},
        {"fractional downloads", search(with(hit, "downloads", 1.5)), 0, "u64"},
        {"null categories", search(with(hit, "categories", nullptr)), 0, "invalid type: null"},
        {"search without total", without(fx::modrinth_search({hit}), "total_hits").dump(), 0,
         "missing field `total_hits`"},
        {"search page is an array", "[]", 0, "expected struct SearchResult"},
        {"full version", versions(version), 1, ""},
        {"version without dependencies and type", versions(without(without(version, "dependencies"), "version_type")), 1,
         ""},
        {"null dependencies", versions(with(version, "dependencies", nullptr)), 1, "invalid type: null"},
        {"file without primary", versions(with(version, "files", fx::array({without(fx::modrinth_file("a"), "primary")}))),
         1, "missing field `primary`"},
        {"version without name", versions(without(version, "name")), 1, "missing field `name`"},
        {"versions not a list", version.dump(), 1, "expected a sequence"},
        {"text after the list", versions(version) + " x", 1, "trailing characters"},
        {"white space around the list", "\r\n\t " + versions(version) + " \n", 1, ""},
        {"full project", projects(project), 2, ""},
        {"project without id", projects(without(project, "id")), 2, ""},
        {"project without title", projects(without(project, "title")), 2, "missing field `title`"},
        {"project id twice", R"([{"id":"a","id":"b","title":"t"}])", 2, "duplicate field `id`"},
    };
    for (const Case& c : cases) {
        // Starts out as success and becomes an error only when the chosen decoder fails.
        Status got;
        HttpResponse r = ok_body(c.body);
        if (c.reader == 0) {
            auto s = parse_search_result(r);
            if (!s) got = std::unexpected(s.error());
            else EXPECT_EQ(s->total_hits, s->hits.size()) << c.what;
        } else if (c.reader == 1) {
            auto v = decode_json_body<std::vector<modrinth::Version>>(c.body);
            if (!v) got = std::unexpected(v.error());
        } else {
            auto p = decode_json_body<std::vector<modrinth::Project>>(c.body);
            if (!p) got = std::unexpected(p.error());
        }
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.what << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_TRUE(got.error().text().starts_with("error decoding response body: ")) << got.error().text();
            EXPECT_NE(got.error().text().find(c.error), std::string::npos) << c.what << ": " << got.error().text();
        }
    }
    // Defaults and optional values as read.
    auto read = parse_search_result(ok_body(search(with(without(hit, "categories"), "icon_url", nullptr))));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->hits[0].categories.empty());
    EXPECT_FALSE(read->hits[0].icon_url);
    auto v = decode_json_body<std::vector<modrinth::Version>>(versions(without(without(version, "dependencies"), "version_type")));
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0].version_type, "");
    EXPECT_TRUE((*v)[0].dependencies.empty());
}

TEST(ModrinthRules, IdRuleLoaderNamesAndFacets) {
    struct IdCase {
        std::string id;
        bool ok;
    };
    // Ids are 1 to 64 ASCII letters, digits, '.', '_' or '-'. Only "." and ".." are refused among
    // dot-only ids, so "..." passes. Non-ASCII letters and characters such as '/', ' ' and '?'
    // fail.
    const IdCase ids[] = {
        {std::string(64, 'a'), true}, {"AZaz09._-", true}, {"my.pack", true},   {std::string(65, 'a'), false},
        {"", false},                  {".", false},        {"..", false},       {"a/b", false},
        {"a b", false},               {"caf\xC3\xA9", false}, {"a?b", false},  {"...", true},
    };
    for (const IdCase& c : ids) {
        auto got = check_modrinth_id(c.id);
        EXPECT_EQ(got.has_value(), c.ok) << c.id;
        if (!got) {
            EXPECT_EQ(got.error().text(), "invalid id");
        }
    }
    // Quilt also searches Fabric mods, and vanilla has no loader names.
    EXPECT_EQ(modrinth_loader_names(Loader::quilt), (std::vector<std::string>{"quilt", "fabric"}));
    EXPECT_TRUE(modrinth_loader_names(Loader::vanilla).empty());
    // Each facet group is a bracketed list. The loader group is left out when there are no loader
    // names, and a quote in the version is escaped as in JSON.
    EXPECT_EQ(modrinth_mod_facets("1.20.1", Loader::quilt),
              R"([["project_type:mod"],["versions:1.20.1"],["categories:quilt","categories:fabric"]])");
    EXPECT_EQ(modrinth_mod_facets("1.20.1", Loader::forge),
              R"([["project_type:mod"],["versions:1.20.1"],["categories:forge"]])");
    EXPECT_EQ(modrinth_mod_facets("1.8.9", Loader::vanilla), R"([["project_type:mod"],["versions:1.8.9"]])");
    EXPECT_EQ(modrinth_mod_facets("a\"b", Loader::neoforge),
              R"([["project_type:mod"],["versions:a\"b"],["categories:neoforge"]])");
}

class ModrinthRequests : public ::testing::Test {
protected:
    test::MockHttps mock;
    HttpClient client = mock.client();
    // Prefixes each recorded request with its method, so GET and POST can be told apart.
    std::vector<std::string> paths() const {
        std::vector<std::string> out;
        for (const auto& r : mock.requests()) out.push_back(r.method + " " + r.host + r.path);
        return out;
    }
};

TEST_F(ModrinthRequests, SendsExactRequestsWithoutAKey) {
    mock.serve(fx::kModrinth + "/project/AABBCCDD/version", fx::json_reply(fx::array({fx::modrinth_version("v1")})));
    mock.serve(fx::kModrinth + "/project/AABBCCDD", fx::json_reply(fx::modrinth_project("AABBCCDD")));

    auto all = modrinth_project_versions(client, "AABBCCDD");
    ASSERT_TRUE(all) << all.error().text();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].id, "v1");
    ASSERT_TRUE(modrinth_compatible_versions(client, "AABBCCDD", "1.20.1", Loader::quilt));
    // Vanilla still sends a loaders parameter, as an empty JSON list (%5B%5D).
    ASSERT_TRUE(modrinth_compatible_versions(client, "AABBCCDD", "1.20.1", Loader::vanilla));
    auto project = modrinth_project(client, "AABBCCDD");
    ASSERT_TRUE(project);
    EXPECT_EQ(project->title, "Title AABBCCDD");

    EXPECT_EQ(paths(), (std::vector<std::string>{
                           "GET api.modrinth.com/v2/project/AABBCCDD/version",
                           "GET api.modrinth.com/v2/project/AABBCCDD/version?loaders=%5B%22quilt%22%2C%22fabric%22%5D"
                           "&game_versions=%5B%221.20.1%22%5D",
                           "GET api.modrinth.com/v2/project/AABBCCDD/version?loaders=%5B%5D&game_versions=%5B%221.20.1%22%5D",
                           "GET api.modrinth.com/v2/project/AABBCCDD",
                       }));
    // No request carries a key or a body.
    for (const auto& r : mock.requests()) {
        EXPECT_FALSE(r.header("authorization"));
        EXPECT_FALSE(r.header("x-api-key"));
        EXPECT_EQ(r.body, "");
    }

    // Ids that break the rule, and "." and "..", are refused before any request.
    const std::size_t before = mock.requests().size();
    for (const std::string& bad : std::vector<std::string>{"", ".", "..", "a/b", "a b", std::string(65, 'x')}) {
        auto v = modrinth_project_versions(client, bad);
        ASSERT_FALSE(v) << bad;
        EXPECT_EQ(v.error().text(), "invalid id");
        EXPECT_EQ(modrinth_project(client, bad).error().text(), "invalid id");
    }
    // The game version goes through the same id rule, so a space or ".." refuses the call.
    EXPECT_EQ(modrinth_compatible_versions(client, "AABBCCDD", "1.20 pre", Loader::fabric).error().text(), "invalid id");
    EXPECT_EQ(modrinth_compatible_versions(client, "AABBCCDD", "..", Loader::fabric).error().text(), "invalid id");
    EXPECT_EQ(mock.requests().size(), before);
}

TEST_F(ModrinthRequests, AsksForProjectsInGroupsOfAHundred) {
    const std::string url = fx::kModrinth + "/projects";
    // Counts the %2C separators in the ids parameter and adds one. The reply is a single project
    // whose id names that count, for example group100.
    mock.route(url, [](const test::RecordedRequest& r) {
        // One project per request, named after the group's size.
        const std::string ids = r.path.substr(r.path.find("ids=") + 4);
        std::size_t count = 1;
        for (std::size_t p = ids.find("%2C"); p != std::string::npos; p = ids.find("%2C", p + 1)) ++count;
        return fx::json_reply(fx::array({fx::modrinth_project("group" + std::to_string(count))}));
    });
    EXPECT_TRUE(modrinth_projects(client, {})->empty());
    EXPECT_EQ(mock.count(url), 0u);

    std::vector<std::string> ids;
    // 250 ids split into groups of 100, 100 and 50, which gives three requests and one project per
    // group.
    for (int i = 0; i < 250; ++i) ids.push_back("p" + std::to_string(i));
    auto got = modrinth_projects(client, ids);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), 3u);
    EXPECT_EQ((*got)[0].id, "group100");
    EXPECT_EQ((*got)[1].id, "group100");
    EXPECT_EQ((*got)[2].id, "group50");
    const auto log = mock.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].path.starts_with("/v2/projects?ids=%5B%22p0%22%2C%22p1%22%2C")) << log[0].path;
    EXPECT_TRUE(log[2].path.ends_with("%22p249%22%5D")) << log[2].path;

    // An invalid id in the last group: two requests, then nothing at all.
    ids[230] = "bad id";
    auto bad = modrinth_projects(client, ids);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid id");
    EXPECT_EQ(mock.count(url), 5u);
}

TEST_F(ModrinthRequests, ProjectsByHashAndFailures) {
    J no_project = without(fx::modrinth_version("v2"), "project_id");
    J empty_project = with(fx::modrinth_version("v3"), "project_id", "");
    // bb's version lacks project_id, cc's is empty and dd is absent from the reply. Only aa maps
    // to a project, the fixture default AABBCCDD.
    mock.serve(kVersionsUrl, fx::json_reply(J{{"aa", fx::modrinth_version("v1")}, {"bb", no_project}, {"cc", empty_project}}));
    auto got = modrinth_projects_by_hash(client, {"aa", "bb", "cc", "dd"});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, (std::unordered_map<std::string, std::string>{{"aa", "AABBCCDD"}}));
    // An empty hash list sends nothing, so the count stays at 1.
    EXPECT_TRUE(modrinth_projects_by_hash(client, {})->empty());
    EXPECT_EQ(mock.count(kVersionsUrl), 1u);

    // A 404 is the status error, not a decode error; text after the value is.
    const std::string versions_url = fx::kModrinth + "/project/gone/version";
    mock.serve(versions_url, {.status = 404, .body = "not json"});
    EXPECT_EQ(modrinth_project_versions(client, "gone").error().text(),
              "HTTP status client error (404 Not Found) for url (" + versions_url + ")");
    mock.serve(fx::kModrinth + "/project/trailing/version", {.status = 200, .body = "[] []"});
    // "[] []" decodes the first list and then meets the second '[' at column 4.
    EXPECT_EQ(modrinth_project_versions(client, "trailing").error().text(),
              "error decoding response body: trailing characters at line 1 column 4");
    mock.serve(fx::kModrinth + "/project/down/version", {.status = 503, .body = "[]"});
    EXPECT_TRUE(modrinth_project_versions(client, "down").error().text().starts_with(
        "HTTP status server error (503 Service Unavailable) for url ("));
}

TEST_F(ModrinthRequests, AStopEndsARequestInFlight) {
    auto gate = std::make_shared<test::Gate>();
    const std::string url = fx::kModrinth + "/project/slow/version";
    // The gate holds the reply back until it is opened, so the request stays in flight.
    mock.serve(url, {.body = "[]", .content_type = "application/json", .gate = gate});
    std::stop_source stop;
    auto pending = std::async(std::launch::async, [&] { return modrinth_project_versions(client, "slow", stop.get_token()); });
    // Stops only after the request has reached the server, so the cancel hits a request in flight
    // rather than one not yet started.
    ASSERT_TRUE(mock.wait_for_requests(url, 1));
    stop.request_stop();
    auto got = pending.get();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), kCancelled);
    // Opening the gate lets the held reply finish after the test has its result.
    gate->open();
}

// The paths, query keys and record shapes used here are the ones the
// service's own API description gives.
TEST(ModrinthRecords, FixturesAndPathsMatchTheApiDescription) {
    // Needs the real-data directory that holds the service's API description.
    QM_REQUIRE_REALDATA();
    std::ifstream in(test::realdata_dir() / "modrinth" / "openapi.yaml");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Returns the column of the first non-space character of a line.
    auto indent = [](const std::string& l) { return l.find_first_not_of(' '); };
    // The names declared inside the block that starts with `head` (a line of
    // its own), following "$ref" to other schemas.
    std::set<std::string> visited;
    // Finds the line equal to head, then reads the following lines that are indented deeper than
    // head, skipping blank lines. It collects "name:" values, "- name:" values and keys that end a
    // line with a colon. Each "#/components/" reference is followed to the schema named after its
    // last '/', cut at the quote. visited stops a schema from being expanded twice within one
    // lookup.
    std::function<std::set<std::string>(const std::string&)> names_in = [&](const std::string& head) {
        std::set<std::string> out;
        if (!visited.insert(head).second) return out;
        auto start = std::find(lines.begin(), lines.end(), head);
        if (start == lines.end()) return out;
        const std::size_t base = indent(*start);
        for (auto it = start + 1; it != lines.end(); ++it) {
            if (it->find_first_not_of(' ') == std::string::npos) continue;
            if (indent(*it) <= base) break;
            std::string t = it->substr(indent(*it));
            if (auto ref = t.find("#/components/"); ref != std::string::npos) {
                std::string name = t.substr(ref);
                name = name.substr(0, name.find('\''));
                name = name.substr(name.rfind('/') + 1);
                for (const auto& n : names_in("    " + name + ":")) out.insert(n);
            }
            if (t.starts_with("name: ")) out.insert(t.substr(6));
            if (t.starts_with("- name: ")) out.insert(t.substr(8));
            if (auto colon = t.find(':'); colon != std::string::npos && colon + 1 == t.size()) out.insert(t.substr(0, colon));
        }
        return out;
    };
    // Every key of the fixture record must be declared somewhere in the schema. The schema may
    // declare more keys than the record has.
    auto expect_keys = [&](const J& record, const std::string& schema) {
        visited.clear();
        const auto names = names_in("    " + schema + ":");
        ASSERT_FALSE(names.empty()) << schema;
        for (const auto& [key, value] : record.items()) EXPECT_TRUE(names.contains(key)) << schema << " lacks " << key;
    };
    expect_keys(fx::modrinth_hit("p"), "ProjectResult");
    expect_keys(fx::modrinth_search({}), "SearchResults");
    expect_keys(fx::modrinth_version("v"), "Version");
    expect_keys(fx::modrinth_file("f"), "VersionFile");
    expect_keys(fx::modrinth_hashes(), "VersionFileHashes");
    expect_keys(fx::modrinth_dependency("p"), "VersionDependency");
    expect_keys(fx::modrinth_project_page("p"), "Project");
    expect_keys(J{{"algorithm", "sha1"}, {"hashes", J::array()}}, "HashList");

    // Paths and the query keys sent on them.
    const std::pair<std::string, std::vector<std::string>> paths[] = {
        {"  /search:", {"query", "facets", "limit", "offset"}},
        {"  /project/{id|slug}/version:", {"loaders", "game_versions"}},
        {"  /projects:", {"ids"}},
        {"  /project/{id|slug}:", {}},
        {"  /version_files:", {}},
    };
    for (const auto& [path, keys] : paths) {
        visited.clear();
        const auto names = names_in(path);
        ASSERT_FALSE(names.empty()) << path;
        for (const auto& k : keys) EXPECT_TRUE(names.contains(k)) << path << " lacks " << k;
    }
}

}  // namespace
}  // namespace quillomere
