// The data root, safe file names and joins.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// Reads one environment variable; absent gives nullopt. Injectable so tests
// can compute paths for any environment without touching the process's own.
using EnvGetter = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// Looks up the home folder in the password database; injectable for tests.
using PasswdHome = std::function<std::optional<std::string>()>;
std::optional<std::string> passwd_home();

// HOME when set and not empty, else the password database's entry when not empty.
std::optional<fs::path> home_dir(const EnvGetter& env = process_env, const PasswdHome& pw = passwd_home);

// XDG_DATA_HOME (only when absolute) or ~/.local/share, or "." without a
// home, joined with "quillomere". Creates nothing.
fs::path data_dir(const EnvGetter& env = process_env, const PasswdHome& pw = passwd_home);

// One normal path component of 1 to 200 bytes: no "/", not "." or "..".
bool is_safe_file_name(std::string_view name);

// Joins a relative path from outside under `root`. "\" counts as "/"; empty
// and "." parts vanish; a leading "/" or any ".." fails with
// "unsafe path: <rel>", nothing left fails with "empty path". A NUL byte
// fails as unsafe too: the operating system would cut the name there.
Result<fs::path> safe_join(const fs::path& root, std::string_view rel);

}  // namespace quillomere
