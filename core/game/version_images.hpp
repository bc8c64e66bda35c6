// Version pictures: pairs of a game version and the address of its picture,
// taken from Mojang's patch-notes feed. The web view loads the pictures
// straight from the launcher-content host; the backend fetches none.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "net/hosts.hpp"
#include "net/http.hpp"
#include "base/json.hpp"

namespace quillomere {

inline constexpr const char* kLauncherContentBase = "https://launchercontent.mojang.com";
inline constexpr const char* kPatchNotesPath = "/v2/javaPatchNotes.json";
static_assert(std::string_view(kLauncherContentBase) == std::string_view("https://launchercontent.mojang.com") &&
              std::string_view(kLauncherContentBase).substr(8) == hosts::kMojangLauncherContent);

// The feed's records (their own namespace: "Entry" is a common name).
namespace patch_notes {
struct Img {
    std::string url;  // the picture's path on the launcher-content host
};
struct Entry {
    std::string type;
    std::string version;
    std::optional<Img> image;
};
struct Feed {
    std::vector<Entry> entries;
};
Status read_json(const JsonValue& v, Img& out);
Status read_json(const JsonValue& v, Entry& out);
Status read_json(const JsonValue& v, Feed& out);
}  // namespace patch_notes

Result<patch_notes::Feed> parse_patch_notes(std::string_view text);

// [[version, address], ...] in the feed's order: releases and snapshots whose
// picture path starts with "/v2/images/" and holds no "..".
nlohmann::json version_image_pairs(const patch_notes::Feed& feed);

// Fetches the feed (status not examined) and answers the pairs.
Result<nlohmann::json> fetch_version_images(const HttpClient& client, std::stop_token stop = {});

}  // namespace quillomere
