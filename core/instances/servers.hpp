// Game servers of an instance: the launcher's own history of joined servers
// ("servers-played.json" in the instance folder), the address rules, and the
// server pictures read from the game's server list ("servers.dat").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillomere {

namespace fs = std::filesystem;

// 1 to 255 bytes; first "[" or an ASCII letter or digit; every character an
// ASCII letter, digit or one of "-", ".", ":", "[", "]", "_".
bool is_valid_server_address(std::string_view address);

// The address named by the game's "Connecting to <host>, <port>" output line:
// the host alone for the default port 25565, else "host:port".
std::optional<std::string> server_from_log_line(std::string_view line);

// One element of "servers-played.json": address and Unix seconds.
struct PlayedServer {
    std::string address;
    std::uint64_t when = 0;
    bool operator==(const PlayedServer&) const = default;
};

inline constexpr std::size_t kPlayedServersKept = 5;

fs::path played_servers_path(const fs::path& root, std::string_view id);

// The list in "servers-played.json"; a missing, unreadable or malformed file
// gives an empty list.
std::vector<PlayedServer> read_played_servers(const fs::path& root, std::string_view id);

// Puts the address at the front of the instance's list with the time `now`,
// keeping at most five distinct addresses. An invalid id or address does
// nothing; a write failure is ignored. The file is written in place.
void record_played_server(const fs::path& root, std::string_view id, std::string_view address,
                          std::uint64_t now);
// The same with the current time.
void record_played_server(const fs::path& root, std::string_view id, std::string_view address);

// Trimmed, lower-cased, every trailing ":25565" removed.
std::string normalize_server_address(std::string_view address);
bool same_server(std::string_view a, std::string_view b);

inline constexpr std::uint64_t kServerListMaxBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kServerIconMaxChars = 300000;

// The icon of the first entry of the instance's "servers.dat" that names the
// same server, as a PNG data URL; nothing when there is none or it is unusable.
std::optional<std::string> server_picture(const fs::path& root, std::string_view id, std::string_view address);

}  // namespace quillomere
