/*
 * Works out the data root from the environment and the password database, and checks or joins
 * names that come from outside. The lookups arrive as callables, so home_dir and data_dir read
 * nothing of the process directly and data_dir reuses home_dir's fallback order. safe_join
 * rebuilds a relative path part by part under a root and refuses a leading slash or any ".." part.
 */
#include "base/paths.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace quillomere {

std::optional<std::string> process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> passwd_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit, so a fixed 16384-byte buffer is used
    // instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
        return std::nullopt;
    return std::string(result->pw_dir);
}

std::optional<fs::path> home_dir(const EnvGetter& env, const PasswdHome& pw) {
    if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
    if (auto home = pw(); home && !home->empty()) return fs::path(*home);
    return std::nullopt;
}

fs::path data_dir(const EnvGetter& env, const PasswdHome& pw) {
    fs::path base;
    // A relative XDG_DATA_HOME is ignored and the home fallback is used.
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = home_dir(env, pw)) {
        base = *home / ".local/share";
    } else {
        base = ".";
    }
    return base / "quillomere";
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name.size() > 200) return false;
    if (name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<fs::path> safe_join(const fs::path& root, std::string_view rel) {
    std::string norm(rel);
    for (char& c : norm)
        if (c == '\\') c = '/';
    auto unsafe = [&] { return fail("unsafe path: " + norm); };
    if (norm.find('\0') != std::string::npos) return unsafe();
    if (!norm.empty() && norm.front() == '/') return unsafe();
    fs::path out = root;
    bool appended = false;
    std::size_t start = 0;
    // The "<=" lets the last part after the final "/" be seen too. For "./x//y" the parts are ".",
    // "x", "", "y", giving root/x/y; "" yields one empty part.
    while (start <= norm.size()) {
        std::size_t end = norm.find('/', start);
        if (end == std::string::npos) end = norm.size();
        std::string_view part(norm.data() + start, end - start);
        if (part == "..") return unsafe();
        if (!part.empty() && part != ".") {
            out /= std::string(part);
            appended = true;
        }
        start = end + 1;
    }
    // Reached for "", "." or "./", where every part vanished.
    if (!appended) return fail("empty path");
    return out;
}


}  // namespace quillomere
