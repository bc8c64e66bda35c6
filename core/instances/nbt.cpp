/*
 * Walks uncompressed big-endian NBT bytes in one pass, with every reader sharing one NbtReader
 * cursor. The fixed-width readers check `has` before touching data and return nullopt without
 * moving `pos` when bytes are short. skip_nbt_value moves past any payload by its type, recursing
 * into lists and compounds with a depth counter. read_server_icons walks the root compound, hands
 * the compound elements of the "servers" list to read_server_elements and skips every other
 * member. Any failed read ends the walk, and the servers already complete are returned.
 */
#include "instances/nbt.hpp"

namespace quillomere {

std::optional<std::uint8_t> NbtReader::u8() {
    if (!has(1)) return std::nullopt;
    // The cast to uint8_t makes bytes above 0x7F come out as 128 to 255, not as negative chars.
    return static_cast<std::uint8_t>(data[pos++]);
}

std::optional<std::uint16_t> NbtReader::u16() {
    if (!has(2)) return std::nullopt;
    const auto hi = static_cast<std::uint8_t>(data[pos]);
    const auto lo = static_cast<std::uint8_t>(data[pos + 1]);
    pos += 2;
    // Big-endian: bytes 0x01 0x02 give 0x0102 = 258; both halves are already uint8_t, so the shift
    // picks up no sign bits.
    return static_cast<std::uint16_t>((hi << 8) | lo);
}

std::optional<std::int32_t> NbtReader::i32() {
    if (!has(4)) return std::nullopt;
    std::uint32_t v = 0;
    // Big-endian fold in unsigned arithmetic: bytes FF FF FF FE build 0xFFFFFFFE, which the cast
    // below turns into -2.
    for (int k = 0; k < 4; ++k) v = (v << 8) | static_cast<std::uint8_t>(data[pos + k]);
    pos += 4;
    return static_cast<std::int32_t>(v);
}

std::optional<std::string_view> NbtReader::raw_string() {
    const auto len = u16();
    // A failed length read leaves pos unchanged, but a length whose bytes are missing leaves pos
    // just past the two length bytes; every caller here stops reading in either case.
    if (!len || !has(*len)) return std::nullopt;
    // The view points into the reader's data and lives only as long as those bytes do.
    std::string_view s = data.substr(pos, *len);
    pos += *len;
    return s;
}

std::optional<std::string> read_nbt_string(NbtReader& reader) {
    const auto raw = reader.raw_string();
    if (!raw) return std::nullopt;
    // Only a short read makes this fail; whatever the bytes are, they are handed to lossy_utf8.
    return lossy_utf8(*raw);
}

namespace {

// Bytes of one element of the array types, and widths of the number types.
constexpr std::uint64_t fixed_width(std::uint8_t type) {
    // Any type outside 1 to 6 gets width 0; skip_nbt_value reaches this only with 1 to 6, because
    // it refuses other types and handles 7 to 12 itself.
    switch (type) {
        case 1: return 1;
        case 2: return 2;
        case 3: return 4;
        case 4: return 8;
        case 5: return 4;
        case 6: return 8;
        default: return 0;
    }
}

// Skips a signed 32-bit count of elements of `width` bytes; negative counts as 0.
bool skip_array(NbtReader& reader, std::uint64_t width) {
    const auto n = reader.i32();
    if (!n) return false;
    // A count of -5 becomes 0, so the skip succeeds without moving; 3 elements of width 4 skip 12
    // bytes.
    const std::uint64_t count = *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
    return reader.skip(count * width);  // at most 8 * (2^31 - 1): no overflow
}

}  // namespace

bool skip_nbt_value(NbtReader& reader, std::uint8_t type, int depth) {
    // The depth test comes first so recursion stays bounded; type 0 (End) is refused here, so an
    // End used as a value type fails.
    if (depth >= kNbtMaxDepth || type < 1 || type > 12) return false;
    switch (type) {
        case 7: return skip_array(reader, 1);
        case 11: return skip_array(reader, 4);
        case 12: return skip_array(reader, 8);
        case kNbtString: return reader.raw_string().has_value();
        case kNbtList: {
            const auto elem = reader.u8();
            if (!elem) return false;
            const auto count = reader.i32();
            if (!count) return false;
            // A list with no elements has no payloads, so its element type is not checked.
            if (*count <= 0) return true;
            // Only the first kNbtSkipListLimit elements are skipped; any further elements stay
            // unread, and the next read starts where the cap stopped.
            const std::int32_t n = *count < kNbtSkipListLimit ? *count : kNbtSkipListLimit;
            for (std::int32_t k = 0; k < n; ++k) {
                if (!skip_nbt_value(reader, *elem, depth + 1)) return false;
            }
            return true;
        }
        case kNbtCompound:
            for (;;) {
                const auto member = reader.u8();
                if (!member) return false;
                // A compound is a run of type, name and payload ended by a lone End byte that
                // carries no name.
                if (*member == kNbtEnd) return true;
                // Member names are skipped without being decoded.
                if (!reader.raw_string()) return false;
                if (!skip_nbt_value(reader, *member, depth + 1)) return false;
            }
        // Reached only for the number types 1 to 6.
        default: return reader.skip(fixed_width(type));
    }
}

namespace {

// Reads the compound elements of the "servers" list. False when reading must
// stop (the element being read is dropped).
bool read_server_elements(NbtReader& reader, std::int32_t count, std::vector<ServerIcon>& out) {
    // ip and icon are declared inside the loop, so a value never carries over from one element to
    // the next.
    for (std::int32_t k = 0; k < count; ++k) {
        std::optional<std::string> ip, icon;
        for (;;) {
            const auto type = reader.u8();
            if (!type) return false;
            if (*type == kNbtEnd) break;
            const auto name = reader.raw_string();
            if (!name) return false;
            // Names are compared as decoded text; an ASCII name matches its raw
            // bytes exactly when it matches the decoded text.
            if (*type == kNbtString && (*name == "ip" || *name == "icon")) {
                auto value = read_nbt_string(reader);
                if (!value) return false;
                (*name == "ip" ? ip : icon) = std::move(*value);
            } else if (!skip_nbt_value(reader, *type, 2)) {
                return false;
            }
        }
        // A server lacking either string is dropped; an ip or icon given twice keeps its last
        // value.
        if (ip && icon) out.push_back({std::move(*ip), std::move(*icon)});
    }
    return true;
}

}  // namespace

std::vector<ServerIcon> read_server_icons(std::string_view bytes) {
    std::vector<ServerIcon> out;
    NbtReader reader{bytes, 0};
    // The root must be a compound; three bytes is the least that holds its type byte and name
    // length.
    if (bytes.size() < 3 || static_cast<std::uint8_t>(bytes[0]) != kNbtCompound) return out;
    // Reading resumes right after the root's type byte.
    reader.pos = 1;
    if (!reader.raw_string()) return out;  // the root's name, ignored
    for (;;) {
        const auto type = reader.u8();
        // An End of the root, or the data running out, both end the walk with what was collected.
        if (!type || *type == kNbtEnd) return out;
        const auto name = reader.raw_string();
        if (!name) return out;
        if (*type == kNbtList && *name == "servers") {
            const auto elem = reader.u8();
            if (!elem) return out;
            const auto count = reader.i32();
            if (!count) return out;
            // An empty or negative-length "servers" list has no payload, so the walk moves on to
            // the next root member.
            if (*count <= 0) continue;
            // A longer list is consumed only this far; reading goes on from there.
            const std::int32_t n = *count < kServerListLimit ? *count : kServerListLimit;
            // A "servers" list whose elements are not compounds is skipped, not read.
            if (*elem == kNbtCompound) {
                if (!read_server_elements(reader, n, out)) return out;
            } else {
                for (std::int32_t k = 0; k < n; ++k) {
                    if (!skip_nbt_value(reader, *elem, 1)) return out;
                }
            }
        } else if (!skip_nbt_value(reader, *type, 1)) {
            return out;
        }
    }
}

}  // namespace quillomere
