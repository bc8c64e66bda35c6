/*
 * Tests the Modrinth mod update flow. First, a version's files are screened for one acceptable new
 * file. Then the installed mods' hashes are sent to the update endpoint. Finally, each chosen mod
 * is switched to its downloaded file, and the mods folder, "mods.json" and "groups.json" must
 * still agree afterwards. ModsFixture sets up instance "i" and routes the mock update endpoint to
 * answer from its `newer` map while recording each request body; `offer` registers both that
 * answer and the CDN file behind it. Races are run with std::async against gates on mock replies,
 * so a change lands while a request or download is held. Step hooks and a helper process killed at
 * each UpdateStep check that an interrupted switch is undone or finished consistently.
 */
#include "content/mod_update.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "content/content.hpp"
#include "content/groups.hpp"
#include "content/metadata.hpp"
#include "mock_https.hpp"
#include "record_race.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;
using json = nlohmann::json;
using Strings = std::vector<std::string>;

// The update endpoint each check and update posts its hashes to; routes and wait_for_requests
// match on this exact string.
const std::string kUpdate = fx::kModrinth + "/version_files/update";

// CDN address that offer() serves each new file under; release() writes the same address into the
// file's url, so the update's download reaches the mocked route.
std::string cdn(const std::string& name) { return "https://cdn.modrinth.com/data/NEW/versions/1/" + name; }

// A release whose one file is `name` with `content`.
fx::J release(const std::string& name, const std::string& content, const std::string& project = "NEW") {
    fx::J file = fx::modrinth_file(name);
    file["url"] = cdn(name);
    // Size and sha1 both come from `content`, so a served body equal to `content` matches what the
    // version promises.
    file["size"] = content.size();
    file["hashes"]["sha1"] = sha1_hex(content);
    // Project "NEW" is what a mod without an entry gets as project_id once updated, as the
    // UpdateMods tests expect.
    fx::J v = fx::with(fx::modrinth_version("2"), "project_id", project);
    v["files"] = fx::array({file});
    return v;
}

// An instance "i" with a mods folder, and Modrinth answering the update
// request from `newer` (old file hash to version), recording each request.
struct ModsFixture {
    test::TempDir root;
    // The instance's mods folder; add() and names() work here.
    fs::path dir = mods_dir(root.path(), "i");
    test::MockHttps mock;
    HttpClient client = mock.client();
    // Keyed by the sha1 of an installed file's content, so every file with that content is offered
    // the same version.
    std::map<std::string, fx::J> newer;
    // Parsed body of each update request in arrival order, so tests can count requests and inspect
    // their grouping.
    std::vector<json> bodies;
    std::shared_ptr<test::Gate> hold_update;  // holds the update request's reply until it opens
    test::RouteLease update_route;  // after what its handler reads

    explicit ModsFixture(Loader loader = Loader::fabric, std::string mc = "1.20.1") {
        // EXPECT rather than ASSERT, since a fatal assertion cannot return early from a
        // constructor.
        EXPECT_TRUE(save_instance(root.path(), Instance{.id = "i", .name = "I", .mc_version = mc, .loader = loader}));
        // Answers only the asked hashes that `newer` holds; the rest are left out of the reply
        // object, which the code under test reads as having no update.
        update_route = mock.route(kUpdate, [this](const test::RecordedRequest& r) {
            bodies.push_back(json::parse(r.body));
            fx::J out = fx::J::object();
            // Each hash is copied out as a std::string so it can look up the string-keyed `newer`
            // map.
            for (std::string h : bodies.back()["hashes"])
                if (newer.contains(h)) out[h] = newer.at(h);
            test::Reply reply = fx::json_reply(out);
            // The gate is read when the request arrives, not when the route is made, so a test may
            // set hold_update after construction but before calling update.
            reply.gate = hold_update;
            return reply;
        });
    }
    // A mod file, and the new file Modrinth offers for it (served on the CDN).
    std::string add(const std::string& name, const std::string& content) {
        test::write_text(dir / name, content);
        // Returns the sha1 the update request will carry for this file.
        return sha1_hex(content);
    }
    void offer(const std::string& old_content, const std::string& new_name, const std::string& new_content,
               std::shared_ptr<test::Gate> hold_file = {}) {
        // Offers the new version to whatever file currently holds `old_content`.
        newer[sha1_hex(old_content)] = release(new_name, new_content);
        // hold_file, when given, keeps the CDN reply pending until the test opens it.
        mock.serve(cdn(new_name), {.body = new_content, .gate = std::move(hold_file)});
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // Lists directories as well as files, so a folder left at a name shows up in comparisons.
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Sorted, so comparisons do not depend on directory order.
        std::ranges::sort(out);
        return out;
    }
    Result<std::vector<std::string>> update(std::vector<std::string> files) {
        // Passes the on-disk file names to update on instance "i"; the result lists an updated
        // mod's title, or its old file name when it has no entry.
        return update_mods(root.path(), client, "i", files);
    }
};

TEST(PickUpdateFile, AcceptsOnlyAReleaseWithASafeNewFile) {
    // The hash of the installed file; a version whose file has this same hash offers nothing new.
    const std::string current = sha1_hex("old");
    std::string upper = current;
    // The cast to unsigned char keeps toupper defined for any byte value.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Builds an otherwise acceptable release with one key of its only file replaced, so each case
    // fails on just that key.
    auto with_file = [](const std::string& key, fx::J value) {
        fx::J v = release("new.jar", "new");
        v["files"][0][key] = std::move(value);
        return v;
    };
    struct Case {
        const char* what;
        fx::J version;
        bool offered;
    };
    // Only the plain release is offered. The upper-case case shows the sha1 comparison with the
    // current file ignores letter case.
    const Case cases[] = {
        {"release", release("new.jar", "new"), true},
        {"beta", fx::with(release("new.jar", "new"), "version_type", "beta"), false},
        {"no files", fx::with(release("new.jar", "new"), "files", fx::J::array()), false},
        {"switched-off name", with_file("filename", "new.jar.disabled"), false},
        {"not a jar", with_file("filename", "new.zip"), false},
        {"outside host", with_file("url", "https://example.com/new.jar"), false},
        {"over 256 MiB", with_file("size", (256ull << 20) + 1), false},
        {"no sha1", with_file("hashes", fx::J{{"sha512", "00"}}), false},
        {"same sha1 in upper case", with_file("hashes", fx::J{{"sha1", upper}}), false},
    };
    for (const Case& c : cases) {
        modrinth::Version v;
        // Round-trips through parse_json and read_json, as a real reply would be read into
        // modrinth::Version.
        ASSERT_TRUE(read_json(parse_json(c.version.dump()).value(), v)) << c.what;
        EXPECT_EQ(pick_update_file(current, v) != nullptr, c.offered) << c.what;
    }
    // The first primary file is chosen, else the first file.
    fx::J two = release("a.jar", "a");
    // Adds b.jar as the second file, marked primary, while a.jar is marked non-primary.
    two["files"].push_back(fx::with(release("b.jar", "b")["files"][0], "primary", true));
    two["files"][0]["primary"] = false;
    modrinth::Version v;
    ASSERT_TRUE(read_json(parse_json(two.dump()).value(), v));
    EXPECT_EQ(pick_update_file(current, v)->filename, "b.jar");
    // With no file marked primary, the first file, a.jar, is picked.
    v.files[1].primary = false;
    EXPECT_EQ(pick_update_file(current, v)->filename, "a.jar");
}

TEST(CheckModUpdates, AsksInSortedGroupsOfTwoHundred) {
    ModsFixture s;
    std::vector<std::string> hashes;
    // 450 mods split as 200 + 200 + 50 across three requests.
    for (int i = 0; i < 450; ++i) hashes.push_back(s.add("m" + std::to_string(i) + ".jar", "mod " + std::to_string(i)));
    // Installed from CurseForge: never hashed or asked for.
    s.add("cf.jar", "cf");
    // A mod recorded with project "cf:12" is left out, so 450 hashes are sent, not 451.
    ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{"cf.jar", {"cf:12", "CF", std::nullopt, true}}}));
    auto reply = check_mod_updates(s.root.path(), s.client, "i");
    ASSERT_TRUE(reply) << reply.error().text();
    // `newer` is empty, so no mod has an offer.
    EXPECT_EQ(*reply, "[]");
    // Sorted to compare with the hashes in send order: the groups are cut from one sorted list,
    // not from folder order.
    std::ranges::sort(hashes);
    ASSERT_EQ(s.bodies.size(), 3u);
    std::vector<std::string> sent;
    for (const json& b : s.bodies) {
        // Comparing against a copy of the body's own hashes checks the other three fields and that
        // no extra key is sent.
        EXPECT_EQ(b, (json{{"hashes", b["hashes"]}, {"algorithm", "sha1"}, {"loaders", {"fabric"}},
                           {"game_versions", {"1.20.1"}}}));
        for (std::string h : b["hashes"]) sent.push_back(h);
    }
    EXPECT_EQ(s.bodies[0]["hashes"].size(), 200u);
    EXPECT_EQ(s.bodies[1]["hashes"].size(), 200u);
    EXPECT_EQ(s.bodies[2]["hashes"].size(), 50u);
    EXPECT_EQ(sent, hashes);

    // A failure of the second request fails the whole check.
    int n = 0;
    // The first request gets an empty object and the second gets 502; the check must fail rather
    // than return the first group's result.
    auto failing = s.mock.route(kUpdate, [&n](const test::RecordedRequest&) {
        return ++n == 2 ? test::Reply{.status = 502} : fx::json_reply(fx::J::object());
    });
    auto failed = check_mod_updates(s.root.path(), s.client, "i");
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("502"), std::string::npos) << failed.error().text();
}

TEST(CheckModUpdates, OffersSortedByBaseNameWithTheirOnDiskNames) {
    // A Quilt instance, so the request's loader list is checked too.
    ModsFixture s(Loader::quilt);
    s.add("Zeta.jar", "z");
    s.add("alpha.jar.disabled", "a");
    s.add("Beta.jar", "b");
    s.add("same-1.jar", "same");
    // Both files send the same hash; only same-2.jar, the later name, is listed.
    s.add("same-2.jar", "same");  // one content: only the later file
    s.add("beta-only.jar", "beta");
    ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{"Beta.jar", {"B", "Beta Mod", std::nullopt, true}}}));
    for (const char* c : {"z", "a", "b", "same"}) s.offer(c, std::string("new-") + c + ".jar", std::string("new ") + c);
    // A beta offer for beta-only.jar is not listed.
    s.newer[sha1_hex("beta")] = fx::with(release("nb.jar", "nb"), "version_type", "beta");
    auto reply = check_mod_updates(s.root.path(), s.client, "i");
    ASSERT_TRUE(reply) << reply.error().text();
    // The order is by base name ignoring case: Beta sorts between alpha and same, and Zeta comes
    // last. Disabled files keep their on-disk name, and only Beta.jar has a recorded title.
    EXPECT_EQ(json::parse(*reply), json::parse(R"([{"file":"alpha.jar.disabled","title":null,"version":"1.0.2"},)"
                                               R"({"file":"Beta.jar","title":"Beta Mod","version":"1.0.2"},)"
                                               R"({"file":"same-2.jar","title":null,"version":"1.0.2"},)"
                                               R"({"file":"Zeta.jar","title":null,"version":"1.0.2"}])"));
    ASSERT_EQ(s.bodies.size(), 1u);
    // Quilt asks for Quilt and Fabric releases.
    EXPECT_EQ(s.bodies[0]["loaders"], json({"quilt", "fabric"}));
}

TEST(CheckModUpdates, VanillaAsksNothingAndTheGameVersionIsChecked) {
    ModsFixture vanilla(Loader::vanilla);
    vanilla.add("a.jar", "a");
    // Vanilla instances neither check nor update, and send no request.
    EXPECT_EQ(check_mod_updates(vanilla.root.path(), vanilla.client, "i").value(), "[]");
    EXPECT_EQ(update_mods(vanilla.root.path(), vanilla.client, "i", {"a.jar"}).value(), std::vector<std::string>{});
    EXPECT_TRUE(vanilla.mock.requests().empty());

    // A game version holding a path part is rejected as "invalid id" before any request.
    ModsFixture empty(Loader::fabric, "1.20/../x");
    EXPECT_EQ(check_mod_updates(empty.root.path(), empty.client, "i").error().text(), "invalid id");
    const auto missing = check_mod_updates(empty.root.path(), empty.client, "nope");
    EXPECT_TRUE(missing.error().text().starts_with("instance not found"));
    EXPECT_TRUE(empty.mock.requests().empty());
}

// Three mods updated in order a, b, c while b's download fails.
TEST(UpdateMods, AFailedDownloadLeavesFilesAndBothMapsInAgreement) {
    ModsFixture s;
    for (const char* m : {"a", "b", "c"}) {
        s.add(std::string(m) + "-1.jar", m);
        s.offer(m, std::string(m) + "-2.jar", std::string(m) + " two");
    }
    ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{"a-1.jar", {"A", "Mod A", std::nullopt, true}},
                                                      {"b-1.jar", {"B", "Mod B", std::nullopt, true}}}));
    ASSERT_TRUE(save_groups(s.root.path(), "i", {{"a-1.jar", "Tech"}, {"b-1.jar", "Tech"}}));
    // Makes b-2.jar's download answer 404.
    s.mock.fail_next(cdn("b-2.jar"), 1000, {.status = 404});

    auto failed = s.update({"a-1.jar", "b-1.jar", "c-1.jar"});
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("404"), std::string::npos) << failed.error().text();
    // a is switched, b is not, and c stays: the update stops at the first failure, and c-2.jar is
    // never fetched.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"a-2.jar", "b-1.jar", "c-1.jar"}));
    // a's entry and group move to a-2.jar with their fields unchanged.
    EXPECT_EQ(serialize_mod_entries(load_mod_entries(s.root.path(), "i")),
              R"({"a-2.jar":{"project_id":"A","title":"Mod A","icon":null,"manual":true},)"
              R"("b-1.jar":{"project_id":"B","title":"Mod B","icon":null,"manual":true}})");
    EXPECT_EQ(load_groups(s.root.path(), "i"), (GroupMap{{"a-2.jar", "Tech"}, {"b-1.jar", "Tech"}}));
    EXPECT_EQ(s.mock.count(cdn("c-2.jar")), 0u);

    // Once the host answers again the rest follows; a mod without an entry
    // gets one for its new file.
    s.mock.fail_next(cdn("b-2.jar"), 0, {});
    // The list holds a duplicate and a missing file; c is updated once and gone.jar is skipped
    // without an error.
    auto done = s.update({"b-1.jar", "c-1.jar", "c-1.jar", "gone.jar"});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, (std::vector<std::string>{"Mod B", "c-1.jar"}));
    EXPECT_EQ(s.names(), (std::vector<std::string>{"a-2.jar", "b-2.jar", "c-2.jar"}));
    // The new entry for a mod that had none: project NEW, title its new file name, manual false.
    EXPECT_EQ(load_mod_entries(s.root.path(), "i").at("c-2.jar"), (Entry{"NEW", "c-2.jar", std::nullopt, false}));
    // c had no group, and none is added.
    EXPECT_EQ(load_groups(s.root.path(), "i"), (GroupMap{{"a-2.jar", "Tech"}, {"b-2.jar", "Tech"}}));
    EXPECT_EQ(test::read_text(s.dir / "c-2.jar"), "c two");
}

TEST(UpdateMods, ANewFileOfTheOldNameIsCheckedBySha1) {
    ModsFixture s;
    // Same name and size, other content: fetched and replaced, not kept.
    s.add("same.jar", "old!");
    s.offer("old!", "same.jar", "new!");
    // The file at the old name has become the new file since the check.
    s.add("raced.jar", "r1");
    s.offer("r1", "raced.jar", "r2");
    // raced.jar is offered too, but only the listed file is updated.
    auto only_same = s.update({"same.jar"});
    ASSERT_TRUE(only_same) << only_same.error().text();
    EXPECT_EQ(*only_same, std::vector<std::string>{"same.jar"});
    EXPECT_EQ(test::read_text(s.dir / "same.jar"), "new!");
    EXPECT_EQ(load_mod_entries(s.root.path(), "i").at("same.jar").project_id, "NEW");

    // While the update request is answered, raced.jar already becomes "r2". The hash checked at
    // switch time then differs from the one sent, so the update fails before downloading.
    auto racing = s.mock.route(kUpdate, [&](const test::RecordedRequest& r) {
        test::write_text(s.dir / "raced.jar", "r2");
        fx::J out = fx::J::object();
        const json body = json::parse(r.body);
        for (std::string h : body["hashes"])
            if (s.newer.contains(h)) out[h] = s.newer.at(h);
        return fx::json_reply(out);
    });
    auto raced = s.update({"raced.jar"});
    ASSERT_FALSE(raced);
    EXPECT_EQ(raced.error().text(), "update no longer applies");
    EXPECT_EQ(s.mock.count(cdn("raced.jar")), 0u);
}

TEST(UpdateMods, ASwitchedOffModStaysSwitchedOff) {
    ModsFixture s;
    // A switched-off mod keyed in both maps by its base name "lith-1.jar".
    s.add("lith-1.jar.disabled", "l1");
    s.offer("l1", "lith-2.jar", "l2");
    s.add("keep.jar.disabled", "k1");
    s.offer("k1", "kept.jar", "k2");
    // Occupies the switched-off name that keep's new file kept.jar would get.
    s.add("kept.jar.disabled", "another file");
    ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{"lith-1.jar", {"L", "Lithium", std::nullopt, false}}}));
    ASSERT_TRUE(save_groups(s.root.path(), "i", {{"lith-1.jar", "Speed"}}));

    auto done = s.update({"lith-1.jar.disabled"});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(*done, std::vector<std::string>{"Lithium"});
    // The new file keeps the ".disabled" suffix, and the entry and group move to base name
    // "lith-2.jar".
    EXPECT_EQ(test::read_text(s.dir / "lith-2.jar.disabled"), "l2");
    EXPECT_EQ(load_mod_entries(s.root.path(), "i").at("lith-2.jar").title, "Lithium");
    EXPECT_EQ(load_groups(s.root.path(), "i"), (GroupMap{{"lith-2.jar", "Speed"}}));

    // The switched-off name of the new file is taken: nothing changes.
    auto refused = s.update({"keep.jar.disabled"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "kept.jar.disabled already exists");
    // The refusal leaves every file as it was.
    EXPECT_EQ(s.names(), (std::vector<std::string>{"keep.jar.disabled", "kept.jar.disabled", "lith-2.jar.disabled"}));
    EXPECT_EQ(test::read_text(s.dir / "kept.jar.disabled"), "another file");
}

// Something of another content at the new name is never replaced: the
// update stops before it downloads; the new content there already counts
// as the new file.
TEST(UpdateMods, AFileAtTheNewNameIsNeverReplaced) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;
        std::string error;  // empty: updated
    };
    // Each case puts something at n-2.jar before updating n-1.jar. Another file or a folder stops
    // the update; a file already holding the new content replaces n-1.jar. In no case is the CDN
    // asked.
    const Case cases[] = {
        {"another file", [](const fs::path& p) { test::write_text(p, "another"); }, "n-2.jar already exists"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); },
         "download " + cdn("n-2.jar") + ": Is a directory (os error 21)"},
        {"the new file", [](const fs::path& p) { test::write_text(p, "n two"); }, ""},
    };
    for (const Case& c : cases) {
        ModsFixture s;
        s.add("n-1.jar", "n");
        s.offer("n", "n-2.jar", "n two");
        c.make(s.dir / "n-2.jar");
        auto reply = s.update({"n-1.jar"});
        // error_text yields "(no error)" when the update succeeds.
        EXPECT_EQ(test::error_text(reply), c.error.empty() ? "(no error)" : c.error) << c.what;
        EXPECT_EQ(s.names(), c.error.empty() ? Strings{"n-2.jar"} : (Strings{"n-1.jar", "n-2.jar"})) << c.what;
        EXPECT_EQ(s.mock.count(cdn("n-2.jar")), 0u) << c.what;
    }
}

// The player changes a mod while its new file downloads: the mod stays as
// the player left it, its download is dropped, and the mods before and
// after it are updated; another file at the new name fails the update and
// keeps what was done before.
TEST(UpdateMods, APlayersChangeDuringTheDownloadStays) {
    struct Case {
        const char* what;
        std::string old_file, new_name;
        std::function<void(ModsFixture&)> change;
        Strings files;      // the mods folder afterwards, beside "0-2.jar"
        std::string reply;  // or the error
        // When true, the gate holds the update reply, so the change lands before any download
        // starts.
        bool before_download = false;  // the change comes while Modrinth's reply is held
    };
    // Switches the given mod off the way the player would.
    const auto off = [](const std::string& f) {
        return [f](ModsFixture& s) { ASSERT_TRUE(toggle_content(s.root.path(), "i", "mod", f, std::nullopt, false)); };
    };
    // In every case 0-1.jar, first in the list, stays updated. In all but the last case b-1.jar,
    // after the changed mod, is updated too. The last case fails at a, so b stays at b-1.jar.
    const Case cases[] = {
        {"removed", "a-1.jar", "a-2.jar",
         [](ModsFixture& s) { ASSERT_TRUE(remove_content(s.root.path(), "i", "mod", "a-1.jar", std::nullopt)); },
         {"b-2.jar"}, R"(["0-1.jar","b-1.jar"])"},
        {"removed before its download", "a-1.jar", "a-2.jar",
         [](ModsFixture& s) { ASSERT_TRUE(remove_content(s.root.path(), "i", "mod", "a-1.jar", std::nullopt)); },
         {"b-2.jar"}, R"(["0-1.jar","b-1.jar"])", true},
        {"switched off", "a-1.jar", "a-2.jar", off("a-1.jar"), {"a-1.jar.disabled", "b-2.jar"},
         R"(["0-1.jar","b-1.jar"])"},
        {"switched off, same name", "a.jar", "a.jar", off("a.jar"), {"a.jar.disabled", "b-2.jar"},
         R"(["0-1.jar","b-1.jar"])"},
        {"replaced", "a-1.jar", "a-2.jar", [](ModsFixture& s) { test::write_text(s.dir / "a-1.jar", "mine"); },
         {"a-1.jar", "b-2.jar"}, R"(["0-1.jar","b-1.jar"])"},
        {"another file at the new name", "a-1.jar", "a-2.jar",
         [](ModsFixture& s) { test::write_text(s.dir / "a-2.jar", "mine"); }, {"a-1.jar", "a-2.jar", "b-1.jar"},
         "a-2.jar already exists"},
    };
    for (const Case& c : cases) {
        ModsFixture s;
        auto gate = std::make_shared<test::Gate>();
        s.add("0-1.jar", "zero");
        s.offer("zero", "0-2.jar", "zero two");
        s.add(c.old_file, "a");
        // Holds a's download, unless the update reply is to be held instead.
        s.offer("a", c.new_name, "a two", c.before_download ? nullptr : gate);
        if (c.before_download) s.hold_update = gate;
        s.add("b-1.jar", "b");
        s.offer("b", "b-2.jar", "b two");
        // The update runs on another thread. The reference captures stay valid because get() is
        // called within this iteration.
        auto update = std::async(std::launch::async, [&] { return s.update({"0-1.jar", c.old_file, "b-1.jar"}); });
        // Waits until the held request has arrived, so the change surely lands while it is held.
        EXPECT_TRUE(s.mock.wait_for_requests(c.before_download ? kUpdate : cdn(c.new_name), 1)) << c.what;
        c.change(s);
        gate->open();
        auto reply = update.get();
        // The mods have no entries, so updated mods are named by their old file names.
        EXPECT_EQ(reply ? json(*reply).dump() : reply.error().text(), c.reply) << c.what;
        Strings files = c.files;
        files.insert(files.begin(), "0-2.jar");
        EXPECT_EQ(s.names(), files) << c.what;
        // The dropped download of a's new content must never land at any "a" name.
        for (const std::string& f : files) {
            if (f.starts_with("a")) {
                EXPECT_NE(test::read_text(s.dir / f), "a two") << c.what;
            }
        }
        EXPECT_FALSE(load_mod_entries(s.root.path(), "i").contains(c.new_name)) << c.what;
        // The cache folder is left empty; no download is left behind there.
        EXPECT_EQ(test::listing_order(s.root / "cache"), Strings{}) << c.what;
    }
}

// The "mods.json" or "groups.json" write of a mod's switch fails (here a
// folder stands at the name, as a full disk would fail it): that switch is
// undone at once, the mod before it stays updated, and the mods folder and
// both maps agree.
TEST(UpdateMods, AFailedMapWriteUndoesThatSwitchAtOnce) {
    struct Case {
        const char* record;
        UpdateStep before;  // the record fails from the second mod's step on
    };
    // mods.json is broken at the second mod's note_written step, and groups.json at its
    // entry_moved step.
    const Case cases[] = {{"mods.json", UpdateStep::note_written}, {"groups.json", UpdateStep::entry_moved}};
    const Entry e0{"Z", "Zero", std::nullopt, true}, ea{"A", "Mod A", std::nullopt, true};
    for (const Case& c : cases) {
        ModsFixture s;
        s.add("0-1.jar", "zero");
        s.offer("zero", "0-2.jar", "zero two");
        s.add("a-1.jar", "a");
        s.offer("a", "a-2.jar", "a two");
        ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{"0-1.jar", e0}, {"a-1.jar", ea}}));
        ASSERT_TRUE(save_groups(s.root.path(), "i", {{"0-1.jar", "G"}, {"a-1.jar", "G"}}));
        const fs::path record = instance_dir(s.root.path(), "i") / c.record;
        std::string held;
        int seen = 0;
        // On the second occurrence of the chosen step, the record is saved aside and replaced by a
        // folder, so its next write fails.
        set_update_step_hook([&](UpdateStep step) {
            if (step != c.before || ++seen != 2) return;
            held = test::read_text(record);
            fs::remove(record);
            fs::create_directory(record);
        });
        auto reply = s.update({"0-1.jar", "a-1.jar"});
        // Clears the hook before the next case and any later test.
        set_update_step_hook({});
        EXPECT_FALSE(reply) << c.record;
        // Puts the record back as it was when held, so the maps can be loaded and compared.
        fs::remove(record);
        test::write_text(record, held);

        // The zero mod stays updated and a is back at a-1.jar with its old content.
        EXPECT_EQ(s.names(), (Strings{"0-2.jar", "a-1.jar"})) << c.record;
        EXPECT_EQ(test::read_text(s.dir / "a-1.jar"), "a") << c.record;
        EXPECT_EQ(serialize_mod_entries(load_mod_entries(s.root.path(), "i")),
                  serialize_mod_entries({{"0-2.jar", e0}, {"a-1.jar", ea}}))
            << c.record;
        EXPECT_EQ(load_groups(s.root.path(), "i"), (GroupMap{{"0-2.jar", "G"}, {"a-1.jar", "G"}})) << c.record;
        // The switch's note file does not outlive the failed update.
        EXPECT_FALSE(fs::exists(instance_dir(s.root.path(), "i") / "mod-update.json")) << c.record;
    }
}

// The instance is removed while the update waits for Modrinth's reply or
// for the new file. The removal goes through, the update fails with the
// record's "instance not found", and nothing of the instance comes back.
TEST(UpdateMods, AnInstanceRemovedDuringTheUpdateStaysRemoved) {
    // false holds the update reply; true holds a-2.jar's download.
    for (const bool hold_file : {false, true}) {
        ModsFixture s;
        auto gate = std::make_shared<test::Gate>();
        s.add("a-1.jar", "a");
        s.offer("a", "a-2.jar", "a two", hold_file ? gate : nullptr);
        if (!hold_file) s.hold_update = gate;
        auto update = std::async(std::launch::async, [&] { return s.update({"a-1.jar"}); });
        EXPECT_TRUE(s.mock.wait_for_requests(hold_file ? cdn("a-2.jar") : kUpdate, 1));
        // Removes the instance while the update waits on the gate.
        Status removed = remove_instance(s.root.path(), "i");
        gate->open();
        auto reply = update.get();
        const char* where = hold_file ? "file held" : "update request held";
        EXPECT_TRUE(removed) << where << ": " << test::error_text(removed);
        EXPECT_EQ(test::error_text(reply), "instance not found: i") << where;
        // Neither an instance folder nor a cache leftover comes back after the update resumes.
        EXPECT_EQ(test::listing_order(s.root / "instances"), Strings{}) << where;
        EXPECT_EQ(test::listing_order(s.root / "cache"), Strings{}) << where;
    }
}

// A launcher killed at each step of a mod's switch to its new file (a helper
// process that kills itself there), then started again: the mod is in the
// mods folder once, old or new, and "mods.json" and "groups.json" name that
// file. While another launcher holds the instance's metadata lock, its
// switch may be running: the start leaves it alone.
TEST(UpdateMods, AKillAtAnyStepLeavesEachModOnceAfterTheNextStart) {
    struct Mod {
        const char* what;
        std::string old_file, new_name, new_file;  // new_file: on disk, ".disabled" kept
        bool recorded;                             // with an entry and a group
    };
    // A renamed recorded mod, a switched-off recorded mod, and an unrecorded mod whose new file
    // has the old name.
    const Mod mods[] = {
        {"renamed", "a-1.jar", "a-2.jar", "a-2.jar", true},
        {"switched off", "b-1.jar.disabled", "b-2.jar", "b-2.jar.disabled", true},
        {"same name", "c.jar", "c.jar", "c.jar", false},
    };
    const UpdateStep steps[] = {UpdateStep::note_written, UpdateStep::new_file_placed, UpdateStep::entry_moved,
                                UpdateStep::group_moved, UpdateStep::old_file_removed};
    const Entry recorded{"P", "Mod", std::nullopt, true};
    for (const Mod& m : mods) {
        for (const UpdateStep step : steps) {
            // Labels each failure with the mod and the step's numeric value.
            const std::string where = std::string(m.what) + ", step " + std::to_string(static_cast<int>(step));
            ModsFixture s;
            s.add(m.old_file, "old");
            s.offer("old", m.new_name, "new");
            // Entries and groups are keyed by the name without ".disabled".
            const std::string old_base(content_base_name(m.old_file));
            if (m.recorded) {
                ASSERT_TRUE(save_mod_entries(s.root.path(), "i", {{old_base, recorded}}));
                ASSERT_TRUE(save_groups(s.root.path(), "i", {{old_base, "Tech"}}));
            }
            // The helper process updates the one mod and kills itself on reaching `step`.
            auto killed = test::update_mods_in_other_process(s.mock, s.root.path(), "i", m.old_file,
                                                             static_cast<int>(step));
            ASSERT_TRUE(killed) << where << ": " << killed.error().text();
            EXPECT_EQ(killed->signal, std::optional<int>(SIGKILL)) << where;

            // Recovery must wait for the lock that the holder below keeps, and leaves the mods
            // folder as it was.
            if (m.recorded && step == UpdateStep::new_file_placed) {
                // Another launcher holds the lock: its switch is not touched.
                auto holder = test::LockHolder::hold(lock_file_path(mods_json_path(s.root.path(), "i")));
                ASSERT_TRUE(holder) << holder.error().text();
                const Strings before = s.names();
                {
                    // Shortens the lock wait, so recovery gives up quickly instead of blocking the
                    // test.
                    test::ShortLockWait short_wait;
                    recover_mod_updates(s.root.path());
                }
                EXPECT_EQ(s.names(), before) << where;
                ASSERT_TRUE(holder->release());
            }
            // Captures recovery's log to find the line saying what it made of the switch.
            testing::internal::CaptureStderr();
            recover_mod_updates(s.root.path());
            const std::string log = testing::internal::GetCapturedStderr();

            // A new file of the old name comes in after the maps are moved.
            const bool maps_first = m.old_file == m.new_file;
            // For example, "same name" killed at entry_moved undoes the update and keeps c.jar
            // with "old", while "renamed" killed at entry_moved finishes it as a-2.jar. Both
            // finish when killed at new_file_placed or old_file_removed.
            const bool updated = step == UpdateStep::new_file_placed || step == UpdateStep::old_file_removed ||
                                 (!maps_first && step != UpdateStep::note_written);
            // The start says what it made of the switch it found.
            const std::string said = std::string("start-up: ") + (updated ? "finished" : "undid") + " the update of " +
                                     m.old_file + " to " + m.new_file + " in instance i";
            EXPECT_NE(log.find(said), std::string::npos) << where << "\n" << log;
            const std::string file = updated ? m.new_file : m.old_file;
            const std::string base(content_base_name(file));
            EXPECT_EQ(s.names(), Strings{file}) << where;
            EXPECT_EQ(test::read_text(s.dir / file), updated ? "new" : "old") << where;
            ModEntries entries;
            // A recorded mod keeps its entry under the resulting base name. An unrecorded mod gets
            // a NEW entry only when updated.
            if (m.recorded) entries[base] = recorded;
            else if (updated) entries[base] = Entry{"NEW", base, std::nullopt, false};
            EXPECT_EQ(serialize_mod_entries(load_mod_entries(s.root.path(), "i")), serialize_mod_entries(entries)) << where;
            const GroupMap groups = m.recorded ? GroupMap{{base, "Tech"}} : GroupMap{};
            EXPECT_EQ(load_groups(s.root.path(), "i"), groups) << where;
        }
    }
}

}  // namespace
}  // namespace quillomere
