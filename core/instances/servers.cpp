/*
 * Handles the server side of recent play. It validates addresses, pulls an address out of a game
 * log line, keeps a short per-instance history of joined servers in servers-played.json, and finds
 * a server's icon in the game's servers.dat. record_played_server rewrites the history under a
 * PathLock with the newest join first, and read_played_servers reads it back as [address, seconds]
 * pairs. server_picture matches servers.dat entries through normalize_server_address, so case,
 * surrounding space and port 25565 are ignored.
 */
#include "instances/servers.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "instances/instance.hpp"
#include "base/json.hpp"
#include "instances/nbt.hpp"
#include "base/settings.hpp"
#include "instances/shared_options.hpp"

namespace quillomere {

bool is_valid_server_address(std::string_view a) {
    if (a.empty() || a.size() > 255) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // Only ASCII letters, digits or "[" may start an address, so "-x" and ".x" fail, as does any
    // non-ASCII name.
    if (!alnum(a[0]) && a[0] != '[') return false;
    for (char c : a) {
        // Any other character, such as a space or "/", refuses the whole address.
        if (!alnum(c) && c != '-' && c != '.' && c != ':' && c != '[' && c != ']' && c != '_') return false;
    }
    return true;
}

std::optional<std::string> server_from_log_line(std::string_view line) {
    static constexpr std::string_view kMarker = "Connecting to ";
    std::size_t at = line.find(kMarker);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = line.substr(at + kMarker.size());
    // Text from a second marker on is cut, so only the first "Connecting to " in the line counts.
    rest = rest.substr(0, rest.find(kMarker));
    const std::string candidate = trim_unicode_space(rest);
    std::size_t comma = candidate.find(", ");
    // Without ", " after the host the line is not taken as a connection.
    if (comma == std::string::npos) return std::nullopt;
    const std::string host = trim_unicode_space(std::string_view(candidate).substr(0, comma));
    std::string_view after = std::string_view(candidate).substr(comma + 2);
    std::size_t digits = 0;
    while (digits < after.size() && after[digits] >= '0' && after[digits] <= '9') ++digits;
    std::string_view port = after.substr(0, digits);
    // No digits, or the default port 25565, leaves the bare host.
    std::string address = port.empty() || port == "25565" ? host : host + ":" + std::string(port);
    if (!is_valid_server_address(address)) return std::nullopt;
    return address;
}

fs::path played_servers_path(const fs::path& root, std::string_view id) {
    return instance_dir(root, id) / "servers-played.json";
}

std::vector<PlayedServer> read_played_servers(const fs::path& root, std::string_view id) {
    auto text = read_regular_file_capped(played_servers_path(root, id), kMaxRecordFileBytes);
    if (!text) return {};
    auto value = parse_json(*text);
    if (!value) return {};
    const JsonArray* items = value->as_array();
    // Anything other than a top-level array gives an empty history.
    if (!items) return {};
    std::vector<PlayedServer> out;
    for (const JsonValue& item : *items) {
        const JsonArray* pair = item.as_array();
        // One malformed pair discards the whole list, not just that pair.
        if (!pair || pair->size() != 2) return {};
        PlayedServer entry;
        if (!read_json((*pair)[0], entry.address) || !read_json((*pair)[1], entry.when)) return {};
        out.push_back(std::move(entry));
    }
    return out;
}

void record_played_server(const fs::path& root, std::string_view id, std::string_view address, std::uint64_t now) {
    // Bad ids or addresses are dropped without any error.
    if (!is_valid_instance_id(id) || !is_valid_server_address(address)) return;
    // Two games of one instance (main and extra copies) may join at the same
    // moment; taking turns keeps both joins.
    const fs::path path = played_servers_path(root, id);
    PathLock guard(path);
    std::vector<PlayedServer> list = read_played_servers(root, id);
    // An earlier entry with the exact same text is removed, so the address appears once, at the
    // front with the new time.
    std::erase_if(list, [&](const PlayedServer& e) { return e.address == address; });
    list.insert(list.begin(), PlayedServer{std::string(address), now});
    // Entries past kPlayedServersKept fall off the old end.
    if (list.size() > kPlayedServersKept) list.resize(kPlayedServersKept);

    nlohmann::json out = nlohmann::json::array();
    // Written as [[address, seconds], ...], the shape read_played_servers accepts.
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
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock before 1970 is recorded as 0.
    record_played_server(root, id, address, secs > 0 ? static_cast<std::uint64_t>(secs) : 0);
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
    auto bytes = read_regular_file_capped(instance_game_dir(root, id) / "servers.dat", kServerListMaxBytes);
    if (!bytes) return std::nullopt;
    // The first matching server decides; a later duplicate is not looked at, even when the first
    // one's icon is refused.
    for (const ServerIcon& server : read_server_icons(*bytes)) {
        if (!same_server(server.ip, address)) continue;
        // An overlong icon gives no picture at all instead of trying the next match.
        if (server.icon.size() > kServerIconMaxChars) return std::nullopt;
        for (char c : server.icon) {
            const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
            // Only Base64 characters may appear in the data URL; a newline or quote refuses the
            // icon.
            if (!ok) return std::nullopt;
        }
        return "data:image/png;base64," + server.icon;
    }
    return std::nullopt;
}

}  // namespace quillomere
