// Microsoft accounts and skins: the account list, who is signed in with which
// skin, removing an account, and the sign-in through the login window.
//
// No reply, event or error text carries a refresh or access token: replies
// are built from the uuid, the name and the cached skin only.
#include <algorithm>

#include "accounts/auth.hpp"
#include "accounts/skin.hpp"
#include "accounts/stored.hpp"
#include "commands.hpp"

namespace quillomere::commands {

namespace {

using nlohmann::ordered_json;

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
    std::lock_guard hold(app.settings.lock);
    if (app.settings.value.active_account == uuid) {
        app.settings.value.active_account.reset();
        QM_TRY_STATUS(write_settings(app.root, app.settings.value));
    }
    return null_reply();
}

CommandResult ms_login(App&) {
    return not_available("ms_login");
}

}  // namespace quillomere::commands
