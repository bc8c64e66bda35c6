// Microsoft accounts and skins: the account list, who is signed in with which
// skin, removing an account, and the sign-in through the login window.
//
// No reply, event or error text carries a refresh or access token: replies
// are built from the uuid, the name and the cached skin only.
#include <algorithm>
#include <future>
#include <mutex>
#include <optional>

#include "accounts/auth.hpp"
#include "accounts/login.hpp"
#include "accounts/skin.hpp"
#include "accounts/stored.hpp"
#include "base/settings.hpp"
#include "commands.hpp"
#include "net/hosts.hpp"

namespace quillomere::commands {

namespace {

using nlohmann::ordered_json;

// The label of the login window.
constexpr const char* kLoginWindow = "msa";

// The German notice shown when Mojang reports that the account has no skin.
constexpr const char* kNoOwnSkin = "Dein Konto hat keinen eigenen Skin";

// Each stored account with its cached skin; no request is made.
ordered_json list_account_skins(const fs::path& root) {
    ordered_json list = ordered_json::array();
    for (const Stored& account : load_accounts(root)) {
        ordered_json skin = nullptr;
        if (cached_skin_slim(root, account.uuid))
            if (auto url = cached_skin_data_url(root, account.uuid)) skin = *url;
        list.push_back(ordered_json{{"uuid", account.uuid}, {"name", account.name}, {"skin", std::move(skin)}});
    }
    return list;
}

ordered_json load_player_info(App& app, bool refresh) {
    std::optional<std::string> active = app.settings_copy().active_account;
    std::vector<Stored> accounts = load_accounts(app.root);
    auto account = std::find_if(accounts.begin(), accounts.end(),
                                [&](const Stored& s) { return active && s.uuid == *active; });
    ordered_json skin = nullptr;
    bool slim = false;
    ordered_json skin_error = nullptr;
    auto reply = [&](bool signed_in, const std::string& name) {
        return ordered_json{{"signed_in", signed_in},
                            {"name", name},
                            {"skin", skin},
                            {"slim", slim},
                            {"skin_error", skin_error}};
    };
    if (account == accounts.end()) return reply(false, "");

    std::optional<bool> found;  // the slim flag of a skin to show
    if (refresh) {
        auto fetched = fetch_skin(app.root, app.client, account->uuid);
        if (!fetched) skin_error = fetched.error().text();
        else if (const bool* s = std::get_if<bool>(&*fetched)) found = *s;
    }
    if (!found) {
        found = cached_skin_slim(app.root, account->uuid);
        if (!found) {
            if (refresh && skin_error.is_null()) skin_error = kNoOwnSkin;
            return reply(true, account->name);
        }
    }
    if (auto url = cached_skin_data_url(app.root, account->uuid)) {
        skin = *url;
        slim = *found;
    } else {
        skin_error = url.error().text();
    }
    return reply(true, account->name);
}

}  // namespace

CommandResult list_accounts(App& app) { return json_reply(list_account_skins(app.root)); }

CommandResult refresh_account_skins(App& app) {
    // One after the other: a fresh cached skin makes no request.
    for (const Stored& account : load_accounts(app.root)) (void)fetch_skin(app.root, app.client, account.uuid);
    return json_reply(list_account_skins(app.root));
}

CommandResult player_info(App& app) { return json_reply(load_player_info(app, false)); }

CommandResult refresh_skin(App& app) { return json_reply(load_player_info(app, true)); }

CommandResult remove_account(App& app, const std::string& uuid) {
    {
        // Under the session lock, so a credential refresh running now ends
        // first and one starting later finds the account gone.
        std::lock_guard hold(app.logins.lock);
        QM_TRY_STATUS(remove_stored_account(app.root, uuid));
        app.logins.entries.erase(uuid);
    }
    QM_TRY_STATUS(clear_active_account(app.root, app.settings, uuid));
    return null_reply();
}

namespace {

// The one-shot answer of the login window: the authorization code or an
// error. The navigation handler and the destroy handler share it; the first
// to take the promise out answers, a later one finds it gone.
struct LoginAnswer {
    std::mutex lock;
    std::optional<std::promise<Result<std::string>>> promise{std::in_place};

    void send(Result<std::string> value) {
        std::lock_guard hold(lock);
        if (!promise) return;
        promise->set_value(std::move(value));
        promise.reset();
    }
};

}  // namespace

CommandResult ms_login(App& app) {
    const std::string client_id = app.settings_copy().ms_client_id;
    const std::string state = make_login_state();

    auto answer = std::make_shared<LoginAnswer>();
    std::future<Result<std::string>> code_future = answer->promise->get_future();
    WindowSpec window;
    window.label = kLoginWindow;
    window.title = "Microsoft-Anmeldung";
    window.url = authorize_url(client_id, state, app.login.authorize_base);
    window.extra_cert_pem = app.login.extra_cert_pem;
    window.extra_cert_host = app.login.extra_cert_host;
    window.width = 520;
    window.height = 700;
    std::vector<std::string_view> domains(app.login.domains.begin(), app.login.domains.end());
    window.on_navigate = [answer, state, domains = std::move(domains)](const std::string& url) {
        switch (login_navigation(url, signin::kDesktopRedirectUri, domains)) {
            case LoginNavigation::Load: return true;
            case LoginNavigation::Refuse: return false;
            case LoginNavigation::Redirect:
                // Caught and never loaded: the code goes to the token endpoint only.
                answer->send(parse_redirect(url, state));
                return false;
        }
        return false;
    };
    window.on_destroyed = [answer] { answer->send(fail("login cancelled")); };
    // A second sign-in while the window is open fails here: the label is taken.
    QM_TRY_STATUS(app.services.windows->open(window));

    Result<std::string> code = code_future.get();
    app.services.windows->close(kLoginWindow);
    if (!code) return fail(std::move(code.error()));

    QM_TRY(Tokens tokens, request_ms_token(app.client, code_grant_form(client_id, *code), {}));
    QM_TRY(McLogin login, minecraft_login(app.client, tokens.access_token, {}));
    QM_TRY(LoginResult result, build_login_result(std::nullopt, tokens, login));
    QM_TRY_STATUS(store_account(app.root, result.stored));
    app.logins.insert(result.session, result.expires_in);
    QM_TRY_STATUS(set_active_account(app.root, app.settings, result.stored.uuid));
    return json_reply(ordered_json{{"uuid", result.stored.uuid}, {"name", result.stored.name}});
}

}  // namespace quillomere::commands
