// The preparation from the loopback Mojang services, and the two halves of a
// launch side by side: failures and stops end both before anything returns.
#include "launch/prepare.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "account_mocks.hpp"
#include "accounts/stored.hpp"
#include "fake_java.hpp"
#include "game_mirror.hpp"
#include "launch/launch_command.hpp"
#include "mock_https.hpp"
#include "progress_recorder.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using test::FakeJava;
using test::GameMirror;
using test::MockHttps;
using test::Reply;
using test::SignInMock;
using test::TempDir;
using test::write_text;
using Strings = std::vector<std::string>;

// Each test gets a fresh temporary folder, a loopback HTTPS mock serving the game mirror, and an
// instance "x" pinned to a fake Java 17 home. The members are built in declaration order, so
// `mock` must stay above `mirror` and `client`, which both use it.
struct PrepareFixture : ::testing::Test {
    TempDir tmp;
    MockHttps mock;
    GameMirror mirror{mock};
    HttpClient client = mock.client();
    test::ProgressRecorder events;
    ProgressThrottle throttle = test::open_throttle();
    LoaderSetup setup;
    Instance instance;
    Settings settings;
    fs::path java17;

    void SetUp() override {
        java17 = test::make_fake_java_home(tmp / "jdk17", FakeJava{.release_version = "17.0.8"});
        // The fixture never creates `tmp/no-jvm`, so the Java search finds nothing unless a test
        // places a home there.
        setup.java = JavaEnv{.system_jvm_dir = tmp / "no-jvm", .java_home = {}, .path = {}, .probe = {}};
        setup.throttle = &throttle;
        instance.id = "x";
        instance.mc_version = GameMirror::kId;
        // The stored record is what `remove_instance` deletes in the removal test, and what the
        // preparation looks up again after its downloads.
        test::write_instance_record(root(), "x");
        instance.java_path = java17.string();
        // Also sets how many downloads run at once during a preparation.
        settings.parallel_downloads = 1;  // one file at a time: a fixed event order
    }
    fs::path root() const { return tmp / "data"; }
    // Copy 0 is the main copy. An empty stop token can never be stopped, so by default the
    // preparation runs to its end.
    Result<Prepared> prepare(unsigned copy = 0, std::stop_token stop = {}) {
        return prepare_game(instance, settings, root(), client, events, copy, setup, stop);
    }
    // Gates the client jar, so a preparation waits inside its download.
    std::shared_ptr<test::Gate> hold_client_jar() {
        auto gate = std::make_shared<test::Gate>();
        // The body is the real client jar, so once the gate opens the held download completes
        // normally.
        Reply held{.body = mirror.client_jar, .gate = gate};
        mock.serve("https://piston-data.mojang.com/client.jar", held);
        return gate;
    }
};

// A first preparation downloads everything from the four hosts; a second one finds every file in
// place and makes no further file requests.
TEST_F(PrepareFixture, FreshInstallThenNoRequestAtAll) {
    auto p = prepare();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->version.id, "1.20.1");  // a vanilla instance launches its own version
    EXPECT_EQ(p->version.mainClass, "FakeGame");
    EXPECT_EQ(p->game_dir, root() / "instances/x/minecraft");
    EXPECT_TRUE(fs::is_directory(p->game_dir));
    EXPECT_EQ(p->natives_dir, root() / "instances/x/natives");
    EXPECT_EQ(test::listing_order(p->natives_dir), Strings{"libqmfake.so"});
    EXPECT_EQ(p->java, java17);
    ASSERT_EQ(p->libraries.size(), 2u);  // the Windows natives are left out by their rule
    EXPECT_EQ(p->libraries[0].download.dest, root() / "libraries" / GameMirror::kLibraryPath);
    EXPECT_TRUE(p->libraries[0].classpath && !p->libraries[0].native);
    EXPECT_TRUE(p->libraries[1].native);
    EXPECT_EQ(test::read_text(root() / "versions/1.20.1/1.20.1.jar"), mirror.client_jar);
    // A set, so the check ignores how many requests each host got and in what order.
    std::set<std::string> hosts;
    for (const auto& r : mock.requests()) hosts.insert(r.host);
    EXPECT_EQ(hosts, (std::set<std::string>{"piston-meta.mojang.com", "piston-data.mojang.com",
                                            "libraries.minecraft.net", "resources.download.minecraft.net"}));
    // This exact list, including the repeated "0/3" and "0/1", is fixed only because the fixture
    // allows one download at a time.
    EXPECT_EQ(events.take(), (Strings{"libraries 0/3", "libraries 0/3", "libraries 1/3", "libraries 2/3",
                                      "libraries 3/3", "assets 0/1", "assets 0/1", "assets 1/1"}));

    // Everything is there now: not one request, and the natives folder is
    // made afresh (what an earlier run left is gone).
    const std::size_t before = mirror.file_requests();
    // The stale file must be gone after the second preparation, which shows that the natives
    // folder is rebuilt rather than reused.
    write_text(p->natives_dir / "stale.so", "old");
    auto again = prepare();
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(mirror.file_requests(), before);
    EXPECT_EQ(test::listing_order(again->natives_dir), Strings{"libqmfake.so"});
}

TEST_F(PrepareFixture, ExtraCopyHasItsOwnNativesFolder) {
    // Copy 0 maps to "natives" and copy N to "natives-N". For example, root /r, id "ab" and copy 3
    // give /r/instances/ab/natives-3.
    EXPECT_EQ(natives_dir("/r", "ab", 0), fs::path("/r/instances/ab/natives"));
    EXPECT_EQ(natives_dir("/r", "ab", 3), fs::path("/r/instances/ab/natives-3"));
    ASSERT_TRUE(prepare());
    // A marker in the main copy's natives folder must survive preparing copy 2, so an extra copy
    // never clears a folder the main copy may be using.
    write_text(root() / "instances/x/natives/in-use.so", "main copy's");
    auto extra = prepare(2);
    ASSERT_TRUE(extra) << extra.error().text();
    EXPECT_EQ(extra->natives_dir, root() / "instances/x/natives-2");
    EXPECT_EQ(test::listing_order(extra->natives_dir), Strings{"libqmfake.so"});
    EXPECT_TRUE(fs::exists(root() / "instances/x/natives/in-use.so"));
}

// Every candidate home reports a 17 release, so only the order of the sources decides which one is
// used.
TEST_F(PrepareFixture, JavaFromTheInstanceThenTheSettingsThenTheSearch) {
    const fs::path other = test::make_fake_java_home(tmp / "jdk21", FakeJava{.release_version = "17"});
    // This home sits inside the directory the fixture set as `system_jvm_dir`, so only the search
    // can find it.
    const fs::path found = test::make_fake_java_home(tmp / "no-jvm" / "jdk", FakeJava{.release_version = "17.0.1"});
    settings.java_path = other.string();
    auto p = prepare();
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->java, java17);
    // With no Java path on the instance, the settings' path takes over.
    instance.java_path.reset();
    EXPECT_EQ(prepare()->java, other);
    settings.java_path.reset();
    EXPECT_EQ(prepare()->java, found);
}

// A plain file where the game folder belongs makes creating that folder fail. The version JSON
// fetched before that step is kept, but the client jar is never requested.
TEST_F(PrepareFixture, GameFolderFailureStopsBeforeAnyGameFile) {
    write_text(root() / "instances/x/minecraft", "a file where the game folder belongs");
    auto p = prepare();
    ASSERT_FALSE(p);
    // The OS error is reported as its message plus the errno in parentheses; 20 is ENOTDIR on
    // Linux.
    EXPECT_EQ(p.error().text(), "Not a directory (os error 20)");
    EXPECT_TRUE(fs::exists(root() / "versions/1.20.1/1.20.1.json"));  // fetched before, kept
    EXPECT_EQ(mock.count("https://piston-data.mojang.com/client.jar"), 0u);
}

// The instance removed while its game files download: the preparation
// fails "instance not found: <id>" and makes none of its folders again.
TEST_F(PrepareFixture, AnInstanceRemovedMeanwhileStaysRemoved) {
    auto gate = hold_client_jar();
    std::optional<Result<Prepared>> result;
    std::thread run([&] { result = prepare(); });
    // Waiting for the jar request makes sure the preparation is parked inside its download before
    // the instance is removed.
    ASSERT_TRUE(mock.wait_for_requests("https://piston-data.mojang.com/client.jar", 1));
    ASSERT_TRUE(remove_instance(root(), "x"));
    // The gate opens only after the removal, so the preparation resumes and must notice the
    // instance is gone.
    gate->open();
    run.join();
    EXPECT_EQ(test::error_text(*result), "instance not found: x");
    // An empty listing shows that the resumed preparation recreated neither the game folder nor
    // the natives folder.
    EXPECT_EQ(test::listing_order(root() / "instances"), Strings{});
}

TEST_F(PrepareFixture, AStopInsideADownloadEndsThePreparationPromptly) {
    auto gate = hold_client_jar();
    std::stop_source stop;
    std::optional<Result<Prepared>> result;
    std::thread run([&] { result = prepare(0, stop.get_token()); });
    ASSERT_TRUE(mock.wait_for_requests("https://piston-data.mojang.com/client.jar", 1));
    stop.request_stop();
    run.join();  // the gate is still shut: the stop alone ended it
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().text(), kPreparationStopped);
    // The natives folder is made after the game files, so its absence shows the stop ended the
    // preparation inside the download.
    EXPECT_FALSE(fs::exists(root() / "instances/x/natives"));
    // The gate is opened only after the checks, so nothing before them could have let the download
    // through.
    gate->open();
}

// ---- both halves -------------------------------------------------------------------

struct LaunchFixture : PrepareFixture {
    // The sign-in endpoints are registered on the same mock, so both halves of a launch share one
    // loopback server.
    SignInMock signin{mock};
    SessionCache sessions;

    void SetUp() override {
        PrepareFixture::SetUp();
        fs::create_directories(root());
        // A single stored account; the active account must match its uuid for the session half to
        // sign in.
        ASSERT_TRUE(save_accounts({{SignInMock::kUuid, "n", "rt"}}, root()));
        settings.active_account = SignInMock::kUuid;
        settings.ms_client_id = "cid";
        // This value becomes the "-Xmx1024M" argument in the expected command.
        settings.default_memory_mb = 1024;
    }
    // Builds both halves of the launch, the preparation and the session, for the main copy (0),
    // with an optional stop.
    Result<LaunchCommand> build(std::stop_token stop = {}) {
        return build_launch_command(events, root(), client, sessions, settings, instance, 0, setup, stop);
    }
};

TEST_F(LaunchFixture, BothHalvesGiveTheCommand) {
    auto cmd = build();
    ASSERT_TRUE(cmd) << cmd.error().text();
    EXPECT_EQ(cmd->java, java17);
    EXPECT_EQ(cmd->dir, root() / "instances/x/minecraft");
    const std::string r = root().string();
    // The expected order is memory flags, the natives path of copy 0, a ':'-joined classpath of
    // the two libraries and then the client jar, the main class, and the game arguments carrying
    // the account name and access token.
    EXPECT_EQ(cmd->args, (Strings{"-Xmx1024M", "-Xms256M", "-Djava.library.path=" + r + "/instances/x/natives", "-cp",
                                  r + "/libraries/" + GameMirror::kLibraryPath + ":" + r + "/libraries/" +
                                      GameMirror::kNativesPath + ":" + r + "/versions/1.20.1/1.20.1.jar",
                                  "FakeGame", "--username", SignInMock::kName, "--version", "1.20.1", "--gameDir",
                                  r + "/instances/x/minecraft", "--accessToken", SignInMock::kMcAccess}));
    // Exactly one token request was made for the whole launch.
    EXPECT_EQ(signin.count(SignInMock::Token), 1u);
}

TEST_F(LaunchFixture, TheFirstFailureEndsTheOtherHalf) {
    // The session fails at once while the preparation waits in a download.
    auto gate = hold_client_jar();
    // An account that is not stored makes the session fail with "login required" while the
    // preparation is still held in the jar download.
    settings.active_account = "someone-not-stored";
    auto cmd = build();
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().text(), "login required");
    // The missing natives folder shows the preparation was ended before `build` returned, even
    // though its gate was still shut.
    EXPECT_FALSE(fs::exists(root() / "instances/x/natives"));
    gate->open();

    // The preparation fails while the session waits in its token request.
    settings.active_account = SignInMock::kUuid;
    auto token_gate = std::make_shared<test::Gate>();
    // The token reply is held behind its own gate, so the session waits inside its request while
    // the preparation fails.
    Reply held = SignInMock::json(200, std::string(R"({"access_token":")") + SignInMock::kMsAccess + R"("})");
    held.gate = token_gate;
    signin.reply(SignInMock::Token, held);
    instance.mc_version = "9.9.9";  // not in the manifest
    cmd = build();
    ASSERT_FALSE(cmd);
    EXPECT_EQ(cmd.error().text(), "unknown version 9.9.9");
    // `try_lock` succeeding shows the session half released the cache lock, and the empty entries
    // show no session was stored.
    EXPECT_TRUE(sessions.lock.try_lock());  // the session half let go of the lock
    sessions.lock.unlock();
    EXPECT_TRUE(sessions.entries.empty());
    token_gate->open();
}

// Both halves are parked, one in the jar download and one in the token request, before the stop.
// The result is the preparation's stop text, and the session lock is free again.
TEST_F(LaunchFixture, AStopEndsBothHalvesBeforeItReturns) {
    auto gate = hold_client_jar();
    auto token_gate = std::make_shared<test::Gate>();
    Reply held = SignInMock::json(200, std::string(R"({"access_token":")") + SignInMock::kMsAccess + R"("})");
    held.gate = token_gate;
    signin.reply(SignInMock::Token, held);
    std::stop_source stop;
    std::optional<Result<LaunchCommand>> result;
    std::thread run([&] { result = build(stop.get_token()); });
    ASSERT_TRUE(mock.wait_for_requests("https://piston-data.mojang.com/client.jar", 1));
    ASSERT_TRUE(mock.wait_for_requests(SignInMock::url(SignInMock::Token), 1));
    stop.request_stop();
    run.join();  // both gates are still shut
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().text(), kPreparationStopped);
    EXPECT_TRUE(sessions.lock.try_lock());
    sessions.lock.unlock();
    gate->open();
    token_gate->open();
}

}  // namespace
}  // namespace quillomere
