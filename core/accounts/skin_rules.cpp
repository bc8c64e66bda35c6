/*
 * Judges bytes from Mojang without touching disk or network. skin_from_profile finds the
 * "textures" property, decodes it with base64_decode_lenient and pulls out the skin URL and model.
 * skin_texture_url then pins that URL to the texture host. is_valid_skin_image checks the
 * downloaded PNG header, skin_key builds the cache file name, and is_skin_fresh decides when the
 * cache is stale.
 */
#include "accounts/skin_rules.hpp"

#include <cstdint>

#include "net/hosts.hpp"

namespace quillomere {

namespace {

// Under the PNG layout, the 8-byte signature, a 4-byte length, the 4-byte type, 13 bytes of IHDR
// data and a 4-byte CRC add up to 33. This also covers the width and height read at offsets
// 16..23.
constexpr std::size_t kMinSkinBytes = 33;

// Big-endian read of four bytes starting at `at`; the caller guarantees the bytes exist.
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) | (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

// Null-tolerant lookup, so calls can be chained: any missing or non-object step yields null.
const nlohmann::json* member(const nlohmann::json* v, const char* key) {
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> skin_key(std::string_view uuid) {
    std::string key;
    for (char c : uuid)
        if (c != '-') key += c;
    // A 36-character dashed uuid loses its 4 dashes and gives 32 characters. Any other length is
    // refused before the characters are checked.
    if (key.size() != 32) return std::nullopt;
    for (char c : key) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return std::nullopt;
    }
    return key;
}

bool is_valid_skin_image(std::string_view b) {
    static constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
    if (b.size() < kMinSkinBytes || b.size() > skins::kMaxImageBytes) return false;
    // The chunk type must sit at offset 12, right after the signature and the first chunk's length
    // field.
    if (b.substr(0, 8) != kPngSignature || b.substr(12, 4) != "IHDR") return false;
    std::uint32_t width = be32(b, 16), height = be32(b, 20);
    return width == 64 && (height == 32 || height == 64);
}

bool is_skin_fresh(fs::file_time_type modified, fs::file_time_type now) {
    // A modification time in the future counts as stale, so a wrong clock causes a refetch.
    if (modified > now) return false;
    // duration_cast truncates: an age of 21,599.9 s becomes 21,599 s, below the 21,600 s limit, so
    // the image is still fresh.
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - modified);
    return age < skins::kFreshFor;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') continue;
        else return std::nullopt;
        // Only the low bits matter. After each byte is emitted, `count` stays below 8, so older
        // bits shifted out of the 32-bit value are never needed.
        bits = (bits << 6) | std::uint32_t(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    // Leftover bits are dropped: 4 characters give 24 bits and 3 bytes, while 3 characters give 18
    // bits, 2 bytes and 2 bits discarded.
    return out;
}

std::optional<std::pair<std::string, bool>> skin_from_profile(const nlohmann::json& profile) {
    using nlohmann::json;
    if (!profile.is_object()) return std::nullopt;
    auto properties = profile.find("properties");
    if (properties == profile.end() || !properties->is_array() || properties->empty()) return std::nullopt;
    const json* textures = nullptr;
    for (const json& item : *properties) {
        if (!item.is_object()) continue;
        auto name = item.find("name");
        // Only the first property named "textures" is used; later ones are ignored.
        if (name != item.end() && name->is_string() && name->get_ref<const std::string&>() == "textures") {
            textures = &item;
            break;
        }
    }
    if (!textures) return std::nullopt;
    auto value = textures->find("value");
    if (value == textures->end() || !value->is_string()) return std::nullopt;
    auto decoded = base64_decode_lenient(value->get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    // One JSON value, white space around it allowed; no exceptions.
    json record = json::parse(*decoded, nullptr, false);
    // With exceptions off, invalid JSON comes back as a discarded value instead of throwing.
    if (record.is_discarded()) return std::nullopt;
    const json* skin = member(member(&record, "textures"), "SKIN");
    const json* url = member(skin, "url");
    if (!url || !url->is_string()) return std::nullopt;
    const json* model = member(member(skin, "metadata"), "model");
    // Only the exact string "slim" gives true. A missing, non-string or other model means the
    // classic model.
    bool slim = model && model->is_string() && model->get_ref<const std::string&>() == "slim";
    return std::pair{url->get<std::string>(), slim};
}

std::optional<std::string> skin_texture_url(std::string_view url) {
    auto parsed = parse_url_host(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    // Any explicit port is refused, even the scheme's default one written out.
    if (parsed->host != hosts::kMojangTextures || parsed->port) return std::nullopt;
    // The path only: query and fragment are dropped.
    std::string_view path = split_url(url)->rest;
    path = path.substr(0, path.find_first_of("?#"));
    // The scheme is always rewritten to https, and an empty path becomes "/".
    return "https://" + std::string(hosts::kMojangTextures) + (path.empty() ? std::string("/") : std::string(path));
}

}  // namespace quillomere
