// The accounts file "accounts.json": one entry per Microsoft account that has
// signed in on this machine (profile id, player name, refresh token).
//
// No access token is ever written here. The file holds refresh tokens, so it
// and its temporary file are created with mode 0600. Every read-change-write
// of the file runs under one process-wide lock, so a sign-in, a removal and a
// launch's token refresh never lose each other's change.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct Stored {
    std::string uuid;           // the Minecraft profile id, the account's key everywhere
    std::string name;           // the player name at the last sign-in or refresh
    std::string refresh_token;  // the Microsoft refresh token

    bool operator==(const Stored&) const = default;
};

inline constexpr const char* kAccountsFile = "accounts.json";
inline constexpr const char* kAccountsBrokenFile = "accounts.json.broken";

// The lock around every read-change-write of "accounts.json" in this
// process. Holders may take it after the session lock, never the other way
// round. Under it, the change also holds the file's lock among processes
// ("accounts.json.lock", mode 0600), so another launcher process on the same
// data root loses no change either.
std::mutex& accounts_lock();

// The compact file text: [{"uuid":..,"name":..,"refresh_token":..},...].
std::string serialize_accounts(const std::vector<Stored>& accounts);

// Reads the file text. Elements are objects (other keys ignored) or arrays of
// exactly three texts (uuid, name, refresh token). Any fault fails the whole
// text with the JSON reader's message.
Result<std::vector<Stored>> parse_accounts(std::string_view text);

// The stored accounts in file order; a missing, unreadable or damaged file
// gives an empty list. Never fails.
std::vector<Stored> load_accounts(const fs::path& root);

// The stored accounts, telling a missing file (an empty list) from one that
// exists but cannot be read or parsed (an error).
Result<std::vector<Stored>> read_accounts(const fs::path& root);

// Writes the whole list through "accounts.json.tmp" (mode 0600, flushed) and
// a rename. Fails with the operating system's text for the failed step.
// Callers that read the list first hold accounts_lock() and the file's lock.
Status save_accounts(const std::vector<Stored>& accounts, const fs::path& root);

// Adds the account at the end, replacing every entry with the same uuid
// (byte for byte). A file that exists but cannot be read or parsed is first
// kept as "accounts.json.broken", so the other entries are not lost unseen.
Status store_account(const fs::path& root, const Stored& account);

// A credential refresh's store: like store_account, but only while an entry
// with this uuid is still there, read again under both locks. False, with
// nothing written, when the account is gone (removed meanwhile, also by
// another process): a removed account and its token never come back. A file
// that exists but cannot be read or parsed is left alone and the store fails.
Result<bool> store_refreshed_account(const fs::path& root, const Stored& account);

// Removes every entry with this uuid and saves the rest in order (also when
// nothing was removed). A file that exists but cannot be read or parsed is
// left alone and the removal fails.
Status remove_stored_account(const fs::path& root, std::string_view uuid);

}  // namespace quillomere
