// Player skins: one image per stored account in "cache/skins", fetched from
// Mojang's session service and texture host at most once per six hours, and
// handed to the front end as a data URL.
//
// The rules that judge what Mojang sends are in skin_rules.hpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "accounts/skin_rules.hpp"
#include "base/error.hpp"
#include "net/http.hpp"

namespace quillomere {

namespace fs = std::filesystem;

// <root>/cache/skins/<key>.png, or "bad uuid".
Result<fs::path> skin_path(const fs::path& root, std::string_view uuid);

// The result of fetch_skin: the slim flag of the cached skin, or no skin.
struct NoSkin {};
using SkinFetch = std::variant<bool, NoSkin>;

// Answers from a fresh cached skin, else asks Mojang and caches the image and
// its meta file (each through a temporary file and a rename).
Result<SkinFetch> fetch_skin(const fs::path& root, const HttpClient& client, std::string_view uuid,
                             std::stop_token stop = {},
                             fs::file_time_type now = fs::file_time_type::clock::now());

// The slim flag of a cached image with a readable meta file, or nothing.
std::optional<bool> cached_skin_slim(const fs::path& root, std::string_view uuid);

// "data:image/png;base64,..." of the cached image.
Result<std::string> cached_skin_data_url(const fs::path& root, std::string_view uuid);

}  // namespace quillomere
