// A bounded, one-pass reader for the game's server list ("servers.dat"),
// which is uncompressed NBT with big-endian numbers.
//
// Nothing here builds a tree: the reader walks the bytes once, decodes only
// member names and the two wanted strings, and skips everything else. Every
// read first checks, in 64-bit arithmetic, that the bytes it needs are there,
// so a truncated or hostile file ends the reading instead of running past the
// data. Nesting is limited to 13 levels and list lengths are capped, which
// bounds both the stack and the work.
//
// This file stays free of the project's error types so that the fuzz targets
// can build it with any compiler that has libFuzzer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace quillomere {

// The bytes being read and the position of the next read.
struct NbtReader {
    std::string_view data;
    std::uint64_t pos = 0;

    // Whether n more bytes are available.
    bool has(std::uint64_t n) const { return pos <= data.size() && n <= data.size() - pos; }
    bool skip(std::uint64_t n) {
        if (!has(n)) return false;
        pos += n;
        return true;
    }
    std::optional<std::uint8_t> u8();
    std::optional<std::uint16_t> u16();
    std::optional<std::int32_t> i32();
    // A 16-bit length and that many bytes, undecoded.
    std::optional<std::string_view> raw_string();
};

// Tag types the server list uses.
inline constexpr std::uint8_t kNbtEnd = 0;
inline constexpr std::uint8_t kNbtString = 8;
inline constexpr std::uint8_t kNbtList = 9;
inline constexpr std::uint8_t kNbtCompound = 10;

// Depth at which every value is refused: a member of the root skipped at
// depth 1 may hold values nested 11 levels below it.
inline constexpr int kNbtMaxDepth = 13;
// Elements consumed of one skipped list and of the "servers" list.
inline constexpr std::int32_t kNbtSkipListLimit = 100000;
inline constexpr std::int32_t kServerListLimit = 500;

// A 16-bit big-endian length, then the bytes, decoded with lossy_utf8.
// Fails when fewer bytes remain.
std::optional<std::string> read_nbt_string(NbtReader& reader);

// Skips one payload of `type`. False when the data ends early, the type is
// not 1 to 12, or depth reaches kNbtMaxDepth.
bool skip_nbt_value(NbtReader& reader, std::uint8_t type, int depth);

// One server of the list: its address and its PNG icon as Base64.
struct ServerIcon {
    std::string ip;
    std::string icon;
    bool operator==(const ServerIcon&) const = default;
};

// The (ip, icon) pairs of the list named "servers", in file order. Never
// fails: a fault ends the reading and keeps what was complete before it.
std::vector<ServerIcon> read_server_icons(std::string_view bytes);

}  // namespace quillomere
