// Builds NBT bytes for tests: the game's server list and malformed variants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere::test {

// Appends raw NBT pieces, big-endian. Chain calls and take bytes().
class NbtBuilder {
public:
    NbtBuilder& u8(std::uint8_t v);
    NbtBuilder& u16(std::uint16_t v);
    NbtBuilder& i32(std::int32_t v);
    NbtBuilder& raw(std::string_view bytes);
    // A string payload: 16-bit length and bytes.
    NbtBuilder& str(std::string_view s);
    // A named tag header: type byte and name.
    NbtBuilder& tag(std::uint8_t type, std::string_view name);
    NbtBuilder& string_member(std::string_view name, std::string_view value);
    NbtBuilder& int_member(std::string_view name, std::int32_t value);
    NbtBuilder& begin_compound(std::string_view name);
    NbtBuilder& end();  // type 0: closes a compound
    // A named list header: type 9, name, element type, count.
    NbtBuilder& list(std::string_view name, std::uint8_t element_type, std::int32_t count);
    const std::string& bytes() const { return out_; }

private:
    std::string out_;
};

// One server of a list; a missing field leaves the member out.
struct NbtServer {
    std::optional<std::string> ip;
    std::optional<std::string> icon;
    std::optional<std::string> name = "Server";
};

// A server list as the game writes it: root compound "" holding the list
// "servers" of compounds {name, ip, icon}.
std::string nbt_server_list(const std::vector<NbtServer>& servers);

// `depth` lists nested inside each other under the root member "deep",
// the innermost one empty, then a "servers" list with one server.
std::string nbt_nested_lists(int depth);

}  // namespace quillomere::test
