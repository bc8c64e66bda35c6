// ms_login with a stand-in for the login window that plays the player's and
// Microsoft's part (navigations, the redirect, closing the window), against
// loopback stand-ins for the sign-in services.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "account_mocks.hpp"
#include "accounts/stored.hpp"
#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "discord.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

using nlohmann::json;

// A command's answer: JSON text when ok, else the error text.
struct Answer {
    // Set from the Responder's first argument; payload is the raw reply text in both cases, so
    // success payloads are compared as exact JSON strings.
    bool ok = false;
    std::string payload;
};

// One login window at a time, as the real window layer has it: opening a
// second one with the same label fails.
class LoginWindows final : public Windows {
public:
    // While any window is held, every open fails, whatever its label, with the text built from the
    // requested label; a successful open wakes wait_open.
    Status open(const WindowSpec& spec) override {
        std::lock_guard hold(lock_);
        if (spec_) return fail(window_exists_text(spec.label));
        spec_ = spec;
        opened_.notify_all();
        return {};
    }
    // There is nothing to focus, so a second call while a window is held fails just like open.
    Status open_or_focus(const WindowSpec& spec) override { return open(spec); }
    // The label is ignored: this reports whether any window is held.
    bool exists(const std::string&) override {
        std::lock_guard hold(lock_);
        return spec_.has_value();
    }
    void focus(const std::string&) override {}
    // The label is recorded even when no window is open; the lock is released before destroy,
    // which takes it again and runs the destroy handler.
    void close(const std::string& label) override {
        {
            std::lock_guard hold(lock_);
            closed.push_back(label);
        }
        destroy();
    }
    void minimize(const std::string&) override {}
    void restore(const std::string&) override {}
    void exit_app() override {}

    // Waits until a window is open and gives its description.
    WindowSpec wait_open() {
        std::unique_lock hold(lock_);
        opened_.wait_for(hold, std::chrono::seconds(20), [&] { return spec_.has_value(); });
        return spec_.value_or(WindowSpec{});
    }
    // The window's web view asks before each navigation.
    bool navigate(const std::string& url) {
        // The handler is copied out under the lock and called without it, so it may close the
        // window (which locks again) without deadlocking.
        std::function<bool(const std::string&)> handler;
        {
            std::lock_guard hold(lock_);
            if (spec_) handler = spec_->on_navigate;
        }
        // With no window open, or no handler set, every navigation is refused.
        return handler && handler(url);
    }
    // The window goes away (closed by the player or the program).
    void destroy() {
        // The spec is cleared before the handler runs, so a close triggered from inside the
        // handler, or a second destroy, finds nothing and returns early.
        std::function<void()> handler;
        {
            std::lock_guard hold(lock_);
            if (!spec_) return;
            handler = spec_->on_destroyed;
            spec_.reset();
        }
        if (handler) handler();
    }
    // Labels in the order close was called; written under lock_, read by the tests without it once
    // the reply has arrived.
    std::vector<std::string> closed;

private:
    std::mutex lock_;
    std::condition_variable opened_;
    std::optional<WindowSpec> spec_;
};

// Everything after "&state=" (7 characters) up to the end, so state must be the URL's last
// parameter: "...&redirect_uri=x&state=ab12" gives "ab12"; no state gives "".
std::string state_of(const std::string& authorize_url) {
    auto at = authorize_url.find("&state=");
    return at == std::string::npos ? "" : authorize_url.substr(at + 7);
}

// Members are built in declaration order: https before signin, tasks and windows before app, which
// keeps pointers to both; app is destroyed before them.
class MsLogin : public ::testing::Test {
protected:
    TempDir dir;
    MockHttps https;
    SignInMock signin{https};
    TaskPool tasks;
    LoginWindows windows;
    App app{dir.path(), https.client(), start_discord_presence(default_settings()), default_settings(),
            AppServices{&tasks, nullptr, &windows, nullptr}};
    const std::string redirect = "https://login.live.com/oauth20_desktop.srf";

    // The promise is shared so the Responder, which may be copied and run on a task thread, keeps
    // it alive after start returns.
    std::future<Answer> start(const std::string& cmd, JsonMembers args = {}) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        dispatch_command(app, CommandCall{cmd, JsonValue(std::move(args)),
                                          Responder([promise](bool ok, std::string payload) {
                                              promise->set_value(Answer{ok, std::move(payload)});
                                          })});
        return future;
    }
    std::future<Answer> start_login() { return start("ms_login"); }
    // The form body the token request must send; the code is spliced in unchanged, so callers pass
    // it in the same percent-encoded form it has in the redirect.
    std::string token_form(const std::string& code) {
        return "client_id=" + default_settings().ms_client_id + "&code=" + code +
               "&grant_type=authorization_code&redirect_uri=https%3A%2F%2Flogin.live.com%2Foauth20_desktop.srf"
               "&scope=XboxLive.signin+offline_access";
    }
    // True only when neither accounts.json nor settings.json exists and no login is cached; the
    // cache is read under its own lock.
    bool nothing_changed() {
        std::lock_guard hold(app.logins.lock);
        return !fs::exists(dir / "accounts.json") && !fs::exists(dir / "settings.json") && app.logins.entries.empty();
    }
};

TEST_F(MsLogin, SignsInStoresCachesAndActivates) {
    signin.expect_token_form(token_form("M.C5_BAY.2%2B2"));
    auto reply = start_login();
    WindowSpec w = windows.wait_open();
    EXPECT_EQ(w.label, "msa");
    EXPECT_EQ(w.title, "Microsoft-Anmeldung");
    EXPECT_EQ(w.width, 520);
    EXPECT_EQ(w.height, 700);
    EXPECT_EQ(w.min_width, 0);
    const std::string state = state_of(w.url);
    ASSERT_EQ(state.size(), 32u) << w.url;
    EXPECT_TRUE(w.url.starts_with("https://login.live.com/oauth20_authorize.srf?client_id=")) << w.url;

    // Allowed: the authorize page and a consent page on account.live.com. Refused: plain http, a
    // look-alike host, foreign hosts, and the redirect itself, which is caught and answered rather
    // than loaded.
    EXPECT_TRUE(windows.navigate(w.url));
    EXPECT_TRUE(windows.navigate("https://account.live.com/Consent"));
    EXPECT_FALSE(windows.navigate("http://login.live.com/oauth20_authorize.srf"));
    EXPECT_FALSE(windows.navigate("https://evillive.com/"));
    EXPECT_FALSE(windows.navigate("https://example.com/"));
    EXPECT_FALSE(windows.navigate(redirect + "?code=M.C5_BAY.2%2B2&state=" + state));  // caught, never loaded
    EXPECT_FALSE(windows.navigate(redirect + "?code=other&state=" + state));        // a second one goes nowhere

    // Blocks until the token, profile and storage chain has run after the caught redirect.
    Answer r = reply.get();
    ASSERT_TRUE(r.ok) << r.payload;
    EXPECT_EQ(r.payload, std::string(R"({"uuid":")") + SignInMock::kUuid + R"(","name":")" + SignInMock::kName + "\"}");
    for (const std::string& secret : SignInMock::secrets()) EXPECT_EQ(r.payload.find(secret), std::string::npos);
    EXPECT_EQ(windows.closed, std::vector<std::string>{"msa"});
    EXPECT_EQ(signin.problems(), std::vector<std::string>{});
    EXPECT_EQ(signin.count(SignInMock::Token), 1u);

    // The new account is the last one stored, with the Microsoft refresh token as its secret.
    EXPECT_EQ(load_accounts(dir.path()).back(), (Stored{SignInMock::kUuid, SignInMock::kName, SignInMock::kMsRefresh}));
    EXPECT_EQ(load_settings(dir.path()).active_account, SignInMock::kUuid);
    // Held to the end of the test while the cached session is read.
    std::lock_guard hold(app.logins.lock);
    ASSERT_EQ(app.logins.entries.count(SignInMock::kUuid), 1u);
    EXPECT_EQ(app.logins.entries[SignInMock::kUuid].session.access_token, SignInMock::kMcAccess);
}

// Destroying the window before any redirect ends the login without a single HTTPS request and
// without writing anything.
TEST_F(MsLogin, ClosingTheWindowCancels) {
    auto reply = start_login();
    windows.wait_open();
    windows.destroy();
    Answer r = reply.get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.payload, "login cancelled");
    EXPECT_TRUE(https.requests().empty());
    EXPECT_TRUE(nothing_changed());
}

TEST_F(MsLogin, ASecondSignInWhileTheWindowIsOpenFails) {
    // The second login fails at once because the fake window layer refuses a second open; the
    // first keeps its window.
    auto first = start_login();
    WindowSpec w = windows.wait_open();
    Answer second = start_login().get();
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.payload, window_exists_text("msa"));
    // The first one carries on: Microsoft refuses, with a foreign state first.
    EXPECT_FALSE(windows.navigate(redirect + "?error=access_denied&state=not-ours"));
    Answer r = first.get();
    EXPECT_EQ(r.payload, "login state mismatch");
    EXPECT_TRUE(nothing_changed());

    // The window can be opened again, so the failed first login left none behind; the '+' in the
    // error comes back as a space.
    auto again = start_login();
    w = windows.wait_open();
    windows.navigate(redirect + "?error=access+denied&state=" + state_of(w.url));
    EXPECT_EQ(again.get().payload, "login denied: access denied");
}

TEST_F(MsLogin, AFailedChainLeavesNothingBehind) {
    // A 404 from the profile service is reported as the account not owning the game, and nothing
    // is stored.
    signin.reply(SignInMock::Profile, SignInMock::json(404, "{}"));
    auto reply = start_login();
    WindowSpec w = windows.wait_open();
    windows.navigate(redirect + "?code=c&state=" + state_of(w.url));
    Answer r = reply.get();
    EXPECT_EQ(r.payload, "This account does not own Minecraft Java Edition.");
    EXPECT_TRUE(nothing_changed());
    for (const std::string& secret : SignInMock::secrets()) EXPECT_EQ(r.payload.find(secret), std::string::npos);
}

// Another launcher process on the same data root saved its settings after
// this one had read them: signing in and removing the account change only
// the active account in the file; what the other saved stays.
TEST_F(MsLogin, SignInAndRemovalKeepWhatAnotherLauncherSaved) {
    // Written before the login starts, standing for another launcher's save made after this App
    // read its settings.
    Settings theirs = default_settings();
    theirs.language = "en";
    ASSERT_TRUE(write_settings(dir.path(), theirs));
    auto reply = start_login();
    WindowSpec w = windows.wait_open();
    windows.navigate(redirect + "?code=c&state=" + state_of(w.url));
    Answer r = reply.get();
    ASSERT_TRUE(r.ok) << r.payload;
    Settings on_disk = load_settings(dir.path());
    EXPECT_EQ(on_disk.language, "en");
    EXPECT_EQ(on_disk.active_account, SignInMock::kUuid);
    // The other launcher's language reaches only the file; the App's copy keeps its own.
    EXPECT_EQ(app.settings_copy().language, "de");  // in memory only the active account changed
    EXPECT_EQ(app.settings_copy().active_account, SignInMock::kUuid);

    theirs = on_disk;
    theirs.color = "gold";
    ASSERT_TRUE(write_settings(dir.path(), theirs));
    Answer removed = start("remove_account", JsonMembers{{"uuid", JsonValue(std::string(SignInMock::kUuid))}}).get();
    ASSERT_TRUE(removed.ok) << removed.payload;
    // Removal clears only the active account; the colour the other launcher saved meanwhile stays
    // in the file.
    theirs.active_account.reset();
    EXPECT_EQ(load_settings(dir.path()), theirs);
    EXPECT_FALSE(app.settings_copy().active_account);
}

}  // namespace
}  // namespace quillomere::test
