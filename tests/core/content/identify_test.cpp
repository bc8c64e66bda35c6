/*
 * Tests identify_unknown_mods, which takes the mod files not yet described in mods.json, hashes
 * them with SHA-1, asks a mocked Modrinth which versions those hashes belong to, then fetches
 * those versions' projects and stores an entry per identified file. HashCatalogue answers both
 * endpoints and records how many hashes and project ids each request carried, so the tests can
 * check the batch sizes. Mods writes files into the instance's mods folder. A second run finds
 * nothing new and sends no request, and a failure part-way keeps the batches stored before it.
 */
#include "content/identify.hpp"

#include <gtest/gtest.h>

#include "base/digest.hpp"
#include "catalogue_fixtures.hpp"
#include "content/metadata.hpp"
#include "content/mods.hpp"
#include "instances/instance.hpp"
#include "mock_https.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

namespace fx = test::fx;

// Modrinth as the identification sees it: every hash in `known` belongs to
// the project "p<first 8 hash characters>"; every project exists.
struct HashCatalogue {
    test::MockHttps mock;
    HttpClient client = mock.client();
    std::set<std::string> known;
    std::vector<std::size_t> hash_counts;   // hashes per look-up
    std::vector<std::size_t> project_counts;  // ids per project request
    // Members are destroyed in reverse order, so declaring the leases last removes the routes
    // before the sets and vectors their handlers use.
    test::RouteLease files_route, projects_route;  // after what their handlers read

    HashCatalogue() {
        // Checks that the hashes arrive sorted and named as SHA-1. It answers only for known
        // hashes, with a version whose project_id is "p" plus the hash's first 8 characters.
        files_route = mock.route(fx::kModrinth + "/version_files", [this](const test::RecordedRequest& r) {
            const auto body = nlohmann::json::parse(r.body);
            std::vector<std::string> hashes = body["hashes"];
            EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
            EXPECT_EQ(body["algorithm"], "sha1");
            hash_counts.push_back(hashes.size());
            fx::J out = fx::J::object();
            for (const std::string& h : hashes)
                if (known.contains(h)) out[h] = fx::with(fx::modrinth_version("v" + h), "project_id", "p" + h.substr(0, 8));
            return fx::json_reply(out);
        });
        projects_route = mock.route(fx::kModrinth + "/projects", [this](const test::RecordedRequest& r) {
            std::vector<fx::J> out;
            std::size_t n = 0;
            // Each project id follows an encoded quote, "%22p". The 8 characters after "p" start
            // at at + 4, and the search resumes at at + 12, past "%22p" (4) and the id (8).
            for (std::size_t at = r.path.find("%22p"); at != std::string::npos; at = r.path.find("%22p", at + 12), ++n)
                out.push_back(fx::modrinth_project("p" + r.path.substr(at + 4, 8)));
            project_counts.push_back(n);
            return fx::json_reply(fx::array(std::move(out)));
        });
    }
};

struct Mods {
    test::TempDir root;
    fs::path dir = mods_dir(root.path(), "i");
    Mods() { test::write_instance_record(root.path(), "i"); }
    // Writes a mod file and returns its SHA-1.
    std::string add(const std::string& name, const std::string& content) {
        test::write_text(dir / name, content);
        return sha1_hex(content);
    }
};

// 650 unknown files give hash look-ups of 300, 300 and 50. At 100 ids per project request, that
// makes 3 + 3 + 1 = 7 requests, the last one carrying 50.
TEST(IdentifyMods, LooksUpInBatchesOfThreeHundredAndStoresOnlyNewEntries) {
    HashCatalogue cat;
    Mods m;
    for (int i = 0; i < 650; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%03d.jar", i);
        cat.known.insert(m.add(name, "mod " + std::to_string(i)));
    }
    // Described already: never hashed or asked for.
    m.add("old.jar", "old");
    // old.jar already has a manual entry, so it is left out of the count of 650 and kept as it is
    // among the 651 stored entries.
    ASSERT_TRUE(save_mod_entries(m.root.path(), "i", {{"old.jar", {"O", "Old", std::nullopt, true}}}));
    auto count = identify_unknown_mods(m.root.path(), cat.client, "i");
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(*count, 650u);
    EXPECT_EQ(cat.hash_counts, (std::vector<std::size_t>{300, 300, 50}));
    EXPECT_EQ(cat.project_counts, (std::vector<std::size_t>{100, 100, 100, 100, 100, 100, 50}));
    const ModEntries entries = load_mod_entries(m.root.path(), "i");
    ASSERT_EQ(entries.size(), 651u);
    const Entry& first = entries.at("m000.jar");
    EXPECT_EQ(first.project_id, "p" + sha1_hex("mod 0").substr(0, 8));
    EXPECT_EQ(first.title, "Title " + first.project_id);
    EXPECT_FALSE(first.manual);
    EXPECT_TRUE(entries.at("old.jar").manual);

    const std::size_t asked = cat.mock.requests().size();
    // Every file is now described, so the second run identifies nothing and sends no request.
    EXPECT_EQ(identify_unknown_mods(m.root.path(), cat.client, "i").value(), 0u);
    EXPECT_EQ(cat.mock.requests().size(), asked);
}

TEST(IdentifyMods, EveryFileDescribedSendsNothing) {
    HashCatalogue cat;
    Mods m;
    cat.known.insert(m.add("a.jar", "a"));
    // A disabled file is identified too and stored under its base name "b.jar".
    cat.known.insert(m.add("b.jar.disabled", "b"));
    ASSERT_EQ(identify_unknown_mods(m.root.path(), cat.client, "i").value(), 2u);
    EXPECT_TRUE(load_mod_entries(m.root.path(), "i").contains("b.jar"));
    const std::size_t asked = cat.mock.requests().size();
    EXPECT_EQ(identify_unknown_mods(m.root.path(), cat.client, "i").value(), 0u);
    EXPECT_EQ(cat.mock.requests().size(), asked);
    EXPECT_EQ(identify_unknown_mods(m.root.path(), cat.client, "../i").error().text(), "bad instance id");
}

TEST(IdentifyMods, AFailedLookUpKeepsTheEarlierBatches) {
    HashCatalogue cat;
    Mods m;
    // 301 files make two hash batches, 300 and 1. The first batch needs three project requests, so
    // the fourth fails during the second batch.
    for (int i = 0; i < 301; ++i) cat.known.insert(m.add("m" + std::to_string(1000 + i) + ".jar", std::to_string(i)));
    std::size_t calls = 0;
    auto failing = cat.mock.route(fx::kModrinth + "/projects", [&](const test::RecordedRequest& r) {
        std::vector<fx::J> out;
        for (std::size_t at = r.path.find("%22p"); at != std::string::npos; at = r.path.find("%22p", at + 12))
            out.push_back(fx::modrinth_project("p" + r.path.substr(at + 4, 8)));
        // The fourth project request belongs to the second batch.
        if (++calls == 4) return test::Reply{.status = 500};
        return fx::json_reply(fx::array(std::move(out)));
    });
    auto count = identify_unknown_mods(m.root.path(), cat.client, "i");
    ASSERT_FALSE(count);
    EXPECT_NE(count.error().text().find("500"), std::string::npos) << count.error().text();
    // The failure is returned, but the 300 entries of the first batch are already saved.
    EXPECT_EQ(load_mod_entries(m.root.path(), "i").size(), 300u);
}

}  // namespace
}  // namespace quillomere
