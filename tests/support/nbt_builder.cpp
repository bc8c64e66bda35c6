/*
 * Writes NBT bytes big-endian through chained appends onto one string: tag headers are composed
 * from a type byte and a length-prefixed name, and payloads follow. The server-list builders open
 * an unnamed root compound, add a list of compounds whose members are only the fields present, and
 * close each compound with a zero byte.
 */
#include "nbt_builder.hpp"

namespace quillomere::test {

NbtBuilder& NbtBuilder::u8(std::uint8_t v) {
    out_.push_back(static_cast<char>(v));
    return *this;
}
NbtBuilder& NbtBuilder::u16(std::uint16_t v) {
    out_.push_back(static_cast<char>(v >> 8));
    out_.push_back(static_cast<char>(v & 0xFF));
    return *this;
}
NbtBuilder& NbtBuilder::i32(std::int32_t v) {
    // Casting to unsigned keeps the shifts defined for negative values, so -1 becomes FF FF FF FF.
    auto u = static_cast<std::uint32_t>(v);
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xFF));
    return *this;
}
NbtBuilder& NbtBuilder::raw(std::string_view bytes) {
    out_.append(bytes);
    return *this;
}
NbtBuilder& NbtBuilder::str(std::string_view s) {
    // The length is cast to 16 bits, so only strings under 65536 bytes get a matching length.
    u16(static_cast<std::uint16_t>(s.size()));
    return raw(s);
}
NbtBuilder& NbtBuilder::tag(std::uint8_t type, std::string_view name) { return u8(type).str(name); }
NbtBuilder& NbtBuilder::string_member(std::string_view name, std::string_view value) {
    return tag(8, name).str(value);
}
NbtBuilder& NbtBuilder::int_member(std::string_view name, std::int32_t value) { return tag(3, name).i32(value); }
NbtBuilder& NbtBuilder::begin_compound(std::string_view name) { return tag(10, name); }
NbtBuilder& NbtBuilder::end() { return u8(0); }
NbtBuilder& NbtBuilder::list(std::string_view name, std::uint8_t element_type, std::int32_t count) {
    return tag(9, name).u8(element_type).i32(count);
}

namespace {
// List elements of type 10 are unnamed compound payloads, so each server writes its members and
// then its end byte.
void add_servers(NbtBuilder& b, const std::vector<NbtServer>& servers) {
    b.list("servers", 10, static_cast<std::int32_t>(servers.size()));
    for (const NbtServer& s : servers) {
        if (s.name) b.string_member("name", *s.name);
        if (s.ip) b.string_member("ip", *s.ip);
        if (s.icon) b.string_member("icon", *s.icon);
        b.end();
    }
}
}  // namespace

std::string nbt_server_list(const std::vector<NbtServer>& servers) {
    NbtBuilder b;
    b.begin_compound("");
    add_servers(b, servers);
    b.end();
    return b.bytes();
}

std::string nbt_nested_lists(int depth) {
    NbtBuilder b;
    b.begin_compound("");
    // Each list holds one element: the next list, given as element payload.
    b.list("deep", 9, 1);
    // Each step writes an element list's payload header: its element type is 9 and its count is 1.
    for (int k = 1; k < depth; ++k) b.u8(9).i32(1);
    b.u8(1).i32(0);  // the innermost list: byte elements, none
    // Aggregate order fills ip and icon, and name stays at its default.
    add_servers(b, {{"after.example", "QUJD"}});
    b.end();
    return b.bytes();
}

}  // namespace quillomere::test
