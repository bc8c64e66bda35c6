// The pure rules of player skins: the cache key of an account, the image
// rule, freshness, and the readers of a profile's texture record (the lenient
// Base64 reader, the skin URL and the texture host rule). They take any bytes
// a peer sends and touch neither disk nor network (nor the error values of
// the rest of the backend, so the fuzz target builds them alone).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace quillomere {

namespace fs = std::filesystem;

namespace skins {
inline constexpr const char* kProfileUrl = "https://sessionserver.mojang.com/session/minecraft/profile/";
// A cached skin is fetched again once it is this old.
inline constexpr std::chrono::seconds kFreshFor{6 * 3600};
// The largest image the skin rule accepts.
inline constexpr std::size_t kMaxImageBytes = 65536;
inline constexpr const char* kBadUuid = "bad uuid";
inline constexpr const char* kRateLimited = "Mojang limits skin requests, try again in a minute";
inline constexpr const char* kUnexpectedHost = "skin from unexpected host";
inline constexpr const char* kNotASkin = "not a valid skin image";
inline constexpr const char* kCachedNotValid = "cached skin is not valid";
}  // namespace skins

// The account's key: the uuid without "-", exactly 32 ASCII letters, digits
// or "_"; otherwise nothing.
std::optional<std::string> skin_key(std::string_view uuid);

// 33 to 65,536 bytes, the PNG signature, an "IHDR" chunk type at 12, width
// 64 and height 32 or 64. Nothing else is looked at.
bool is_valid_skin_image(std::string_view bytes);

// Whether an image written at `modified` is fresh at `now`: less than six
// hours old in whole seconds, and not in the future.
bool is_skin_fresh(fs::file_time_type modified, fs::file_time_type now);

// Base64 in the standard and the URL-safe alphabet, mixed; every "=" is
// skipped wherever it stands and bits left over at the end are dropped. Any
// other character, white space included, gives nothing.
std::optional<std::string> base64_decode_lenient(std::string_view text);

// The skin URL and slim flag of a profile's "textures" property, or nothing.
// Of two equal names in an object the later counts, as the profile service's
// own readers have it.
std::optional<std::pair<std::string, bool>> skin_from_profile(const nlohmann::json& profile);

// "https://" + texture host + path for an http or https URL on exactly
// Mojang's texture host with no port but the default; query and fragment
// dropped. Anything else gives nothing.
std::optional<std::string> skin_texture_url(std::string_view url);

}  // namespace quillomere
