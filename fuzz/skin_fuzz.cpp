// libFuzzer target: the readers of a profile's texture record on arbitrary
// bytes: the lenient Base64 reader, the profile reader (with the bytes both as
// the whole profile and as the Base64 "value" of its textures property), the
// texture URL rule and the image rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accounts/skin_rules.hpp"
#include "net/hosts.hpp"

using namespace quillomere;

namespace {

void check_skin(const std::optional<std::pair<std::string, bool>>& skin) {
    if (!skin) return;
    // A URL the texture rule accepts is rebuilt on the texture host over https,
    // and rebuilding it again changes nothing.
    if (auto url = skin_texture_url(skin->first)) {
        if (!url->starts_with("https://textures.minecraft.net/")) std::abort();
        if (skin_texture_url(*url) != url) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto decoded = base64_decode_lenient(bytes)) {
        if (decoded->size() > bytes.size() * 3 / 4 + 1) std::abort();
    }
    auto profile = nlohmann::json::parse(bytes, nullptr, false);
    if (!profile.is_discarded()) check_skin(skin_from_profile(profile));

    // The bytes as the Base64 text of a textures property.
    nlohmann::json wrapped = {{"properties", {{{"name", "textures"}, {"value", std::string(bytes)}}}}};
    check_skin(skin_from_profile(wrapped));

    if (auto url = skin_texture_url(bytes)) {
        auto host = parse_url_host(*url);
        if (!host || host->host != hosts::kMojangTextures || host->port) std::abort();
    }
    (void)is_valid_skin_image(bytes);
    return 0;
}
