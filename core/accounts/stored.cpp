/*
 * Reads and writes the stored accounts file as a JSON array of uuid, name and refresh token
 * entries. Each reader accepts an object or a three-element array, and writing always produces
 * objects. store_account, store_refreshed_account and remove_stored_account each read, change and
 * rewrite the whole file while holding the process mutex and then the file lock, in that order, so
 * their updates never interleave. Every write replaces the file through a temporary file with mode
 * 0600.
 */
#include "accounts/stored.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/fsutil.hpp"
#include "base/json.hpp"

namespace quillomere {

namespace {

// Far above any real file (a few hundred bytes per account); a stray huge
// file is not read whole into memory.
constexpr std::uint64_t kMaxAccountsFileBytes = kMaxRecordFileBytes;

Status read_json(const JsonValue& v, Stored& out) {
    if (const JsonArray* seq = v.as_array()) {
        // The sequence form: exactly uuid, name, refresh token.
        if (seq->size() != 3)
            return fail("invalid length " + std::to_string(seq->size()) + ", expected struct Stored with 3 elements");
        QM_TRY_STATUS(quillomere::read_json((*seq)[0], out.uuid));
        QM_TRY_STATUS(quillomere::read_json((*seq)[1], out.name));
        QM_TRY_STATUS(quillomere::read_json((*seq)[2], out.refresh_token));
        return {};
    }
    QM_TRY(auto r, ObjectReader::open(v, "struct Stored"));
    QM_TRY_STATUS(r.required("uuid", out.uuid));
    QM_TRY_STATUS(r.required("name", out.name));
    QM_TRY_STATUS(r.required("refresh_token", out.refresh_token));
    return {};
}

fs::path accounts_path(const fs::path& root) { return root / kAccountsFile; }

}  // namespace

std::mutex& accounts_lock() {
    // A function-local static gives one mutex for the whole process, built on first use.
    static std::mutex lock;
    return lock;
}

std::string serialize_accounts(const std::vector<Stored>& accounts) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Stored& a : accounts)
        list.push_back(nlohmann::ordered_json{{"uuid", a.uuid}, {"name", a.name}, {"refresh_token", a.refresh_token}});
    return to_compact(list);
}

Result<std::vector<Stored>> parse_accounts(std::string_view text) {
    QM_TRY(JsonValue value, parse_json(text));
    const JsonArray* list = value.as_array();
    if (!list) return fail("invalid type: " + value.describe() + ", expected a sequence");
    std::vector<Stored> accounts;
    accounts.reserve(list->size());
    for (const JsonValue& item : *list) {
        Stored s;
        QM_TRY_STATUS(read_json(item, s));
        accounts.push_back(std::move(s));
    }
    return accounts;
}

Result<std::vector<Stored>> read_accounts(const fs::path& root) {
    fs::path path = accounts_path(root);
    struct stat st {};
    // Only a missing file means "no accounts". Any other stat failure falls through, and the read
    // reports its own error.
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::vector<Stored>{};
    QM_TRY(std::string text, read_file_capped(path, kMaxAccountsFileBytes));
    return parse_accounts(text);
}

std::vector<Stored> load_accounts(const fs::path& root) {
    auto accounts = read_accounts(root);
    // Every read or parse failure is turned into an empty list here, so callers cannot tell a
    // damaged file from no accounts.
    return accounts ? std::move(*accounts) : std::vector<Stored>{};
}

Status save_accounts(const std::vector<Stored>& accounts, const fs::path& root) {
    fs::path path = accounts_path(root);
    // Mode 0600 keeps the refresh tokens readable by the owner only.
    return atomic_write(path, json_tmp_path(path), serialize_accounts(accounts), {.mode = 0600});
}

namespace {

Result<FileLock> lock_accounts_file(const fs::path& root) {
    return FileLock::acquire(lock_file_path(accounts_path(root)), 0600, kAccountsFile);
}

}  // namespace

Status store_account(const fs::path& root, const Stored& account) {
    std::lock_guard hold(accounts_lock());
    QM_TRY(FileLock file, lock_accounts_file(root));
    auto current = read_accounts(root);
    std::vector<Stored> accounts;
    if (current) {
        accounts = std::move(*current);
    } else {
        // Keep the damaged file where the player can find it, then start anew.
        fs::path path = accounts_path(root);
        // If the rename fails, the error is returned and nothing is written, so the damaged file
        // is never overwritten.
        if (std::rename(path.c_str(), (root / kAccountsBrokenFile).c_str()) != 0) return fail(os_error(errno));
    }
    // An existing entry with the same uuid is replaced. The new entry goes to the end of the list,
    // so saving moves it last.
    std::erase_if(accounts, [&](const Stored& s) { return s.uuid == account.uuid; });
    accounts.push_back(account);
    return save_accounts(accounts, root);
}

Result<bool> store_refreshed_account(const fs::path& root, const Stored& account) {
    std::lock_guard hold(accounts_lock());
    QM_TRY(FileLock file, lock_accounts_file(root));
    auto current = read_accounts(root);
    // Unlike store_account, a damaged file is an error here and stays untouched.
    if (!current) return fail(std::move(current.error()).context("cannot read accounts.json"));
    auto gone = std::erase_if(*current, [&](const Stored& s) { return s.uuid == account.uuid; });
    // False means the account was removed meanwhile, and the file is not rewritten, so a removed
    // account is not brought back.
    if (gone == 0) return false;
    current->push_back(account);
    QM_TRY_STATUS(save_accounts(*current, root));
    return true;
}

Status remove_stored_account(const fs::path& root, std::string_view uuid) {
    std::lock_guard hold(accounts_lock());
    QM_TRY(FileLock file, lock_accounts_file(root));
    auto current = read_accounts(root);
    if (!current) return fail(std::move(current.error()).context("cannot read accounts.json"));
    // The file is rewritten even when no entry matched.
    std::erase_if(*current, [&](const Stored& s) { return s.uuid == uuid; });
    return save_accounts(*current, root);
}

}  // namespace quillomere
