/*
 * Pulls joined server addresses out of game log lines and keeps a per-instance list of them in
 * "servers-played.json", newest first. It also finds a server's picture in the game's own
 * "servers.dat". Addresses are compared after normalize_server_address, which trims Unicode space,
 * lower-cases by Unicode rules and strips trailing ":25565", so "Mc.Host:25565" and "mc.host"
 * count as one server. record_played_server takes a lock on the list file for its whole
 * read-change-write, so two games of one instance cannot lose each other's entry.
 */
#include "servers.hpp"

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cwctype>
#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include "fsutil.hpp"
#include "instance.hpp"
#include "json.hpp"
#include "nbt.hpp"
#include "settings.hpp"
#include "sync.hpp"

namespace quillomere {

// Only the length (1 to 255) and the character set are checked; the first character may be "[" so
// that bracketed IPv6 forms like "[::1]:25570" pass.
bool is_valid_server_address(std::string_view a) {
    if (a.empty() || a.size() > 255) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(a[0]) && a[0] != '[') return false;
    for (char c : a) {
        if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']' && c != '_') return false;
    }
    return true;
}

std::optional<std::string> server_from_log_line(std::string_view line) {
    static constexpr std::string_view kMarker = "Connecting to ";
    std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    // Cuts at a second "Connecting to " so that a line carrying two such messages yields only the
    // first.
    std::string_view rest = line.substr(at + kMarker.size());
    rest = rest.substr(0, rest.find(kMarker));
    const std::string candidate = trim_unicode_space(rest);
    // The rest must read "host, port"; text without ", " is not a join line.
    std::size_t comma = candidate.find(", ");
    if (comma == std::string::npos) return std::nullopt;
    const std::string host = trim_unicode_space(std::string_view(candidate).substr(0, comma));
    std::string_view after = std::string_view(candidate).substr(comma + 2);
    // Only the leading digits count as the port, so ", 25570 (extra)" gives "25570", and a comma
    // followed by no digits gives the bare host.
    std::size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    std::string_view port = after.substr(0, digits);
    // The default port is dropped so that the recorded address matches one typed without a port:
    // "mc.host, 25565" gives "mc.host", while "mc.host, 25570" gives "mc.host:25570".
    std::string address = port.empty() || port == "25565" ? host : host + ":" + std::string(port);
    if (!is_valid_server_address(address)) return std::nullopt;
    return address;
}

fs::path played_servers_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "servers-played.json";
}

// The file is a JSON array of [address, seconds] pairs. A missing, oversized or unparsable file
// gives an empty list, and so does any single malformed entry, so callers never see a partial
// list.
std::vector<PlayedServer> read_played_servers(const fs::path& root, std::string_view id) {
    auto text = read_regular_file_capped(played_servers_path(root, id), kMaxRecordFileBytes);
    if (!text) return {};
    auto value = parse_json(*text);
    if (!value) return {};
    const JsonArray* items = value->as_array();
    if (!items) return {};
    std::vector<PlayedServer> out;
    for (const JsonValue& item : *items) {
        const JsonArray* pair = item.as_array();
        if (!pair || pair->size() != 2) return {};
        PlayedServer entry;
        if (!read_json((*pair)[0], entry.address) || !read_json((*pair)[1], entry.when)) return {};
        out.push_back(std::move(entry));
    }
    return out;
}

// An invalid id or address is ignored silently. The address moves to the front with the new time,
// and its older entry is removed by exact string match rather than by same_server. The list is
// then cut to kPlayedServersKept entries.
void record_played_server(const fs::path& root, std::string_view id, std::string_view address, std::uint64_t now) {
    if (!is_valid_instance_id(id) || !is_valid_server_address(address)) return;
    // Two games of one instance (main and extra copies) may join at the same
    // moment; taking turns keeps both joins.
    const fs::path path = played_servers_path(root, id);
    PathLock guard(path);
    std::vector<PlayedServer> list = read_played_servers(root, id);
    std::erase_if(list, [&](const PlayedServer& e) { return e.address == address; });
    list.insert(list.begin(), PlayedServer{std::string(address), now});
    if (list.size() > kPlayedServersKept) list.resize(kPlayedServersKept);

    nlohmann::json out = nlohmann::json::array();
    for (const PlayedServer& e : list) out.push_back(nlohmann::json::array({e.address, e.when}));
    const std::string text = to_compact(out);
    // Written in place: the file is a short history and a torn write only
    // makes the next read start from an empty list.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)write_all(fd, text);  // failures are ignored, as said above
    ::close(fd);
}

void record_played_server(const fs::path& root, std::string_view id, std::string_view address) {
    // A clock set before the epoch records time 0 instead of wrapping to a huge unsigned value.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    record_played_server(root, id, address, secs > 0 ? static_cast<std::uint64_t>(secs) : 0);
}

namespace {

// Decodes one code point of valid UTF-8 at `i`.
char32_t decode(std::string_view s, std::size_t& i) {
    // Relies on the input already being valid UTF-8, as produced by lossy_utf8: the lead byte
    // alone sets the length, and no bounds or continuation checks are made.
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

// Writes one code point in the shortest UTF-8 form. It is fed only decode output or fixed
// lower-case values.
void encode(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The C library's Unicode case tables, independent of the process locale.
locale_t unicode_ctype() {
    // The locale is built once on first use. If "C.UTF-8" is missing it stays null, and then
    // lower-casing covers only ASCII and no character counts as a letter.
    static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

// Works on whole code points so that the context rules below can look at neighbours. Example:
// "ΟΔΟΣ" has its last Σ preceded by a letter and followed by none, so it becomes ς, while the Σ in
// "ΣΑ" becomes σ.
std::string unicode_lower(std::string_view text) {
    const std::string valid = lossy_utf8(text);
    std::vector<char32_t> cps;
    for (std::size_t i = 0; i < valid.size();) cps.push_back(decode(valid, i));
    const locale_t loc = unicode_ctype();
    auto lower = [&](char32_t cp) -> char32_t {
        if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
        if (!loc) return cp;
        return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
    };
    auto is_letter = [&](char32_t cp) { return loc && ::iswalpha_l(static_cast<wint_t>(cp), loc); };
    std::string out;
    out.reserve(valid.size());
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const char32_t cp = cps[k];
        if (cp == 0x130) {  // İ lower-cases to "i" and a combining dot above
            out += "i\xCC\x87";
        } else if (cp == 0x3A3) {  // Σ at the end of a word becomes ς
            const bool after_letter = k > 0 && is_letter(cps[k - 1]);
            const bool before_letter = k + 1 < cps.size() && is_letter(cps[k + 1]);
            encode(after_letter && !before_letter ? 0x3C2 : 0x3C3, out);
        } else {
            encode(lower(cp), out);
        }
    }
    return out;
}

std::string normalize_server_address(std::string_view address) {
    std::string text = unicode_lower(trim_unicode_space(address));
    while (text.ends_with(":25565")) text.resize(text.size() - 6);
    return text;
}

bool same_server(std::string_view a, std::string_view b) {
    return normalize_server_address(a) == normalize_server_address(b);
}

std::optional<std::string> server_picture(const fs::path& root, std::string_view id, std::string_view address) {
    // Reads at most kServerListMaxBytes; a missing or larger file gives no picture.
    auto bytes = read_regular_file_capped(instance_game_dir(root, id) / "servers.dat", kServerListMaxBytes);
    if (!bytes) return std::nullopt;
    for (const ServerIcon& server : read_server_icons(*bytes)) {
        if (!same_server(server.ip, address)) continue;
        // Only the first matching entry is considered. An icon that is too long or has a character
        // outside the base64 alphabet gives no picture, even when a later entry for the same
        // server would have one.
        if (server.icon.size() > kServerIconMaxChars) return std::nullopt;
        for (char c : server.icon) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
            if (!ok) return std::nullopt;
        }
        return "data:image/png;base64," + server.icon;
    }
    return std::nullopt;
}

}  // namespace quillomere
