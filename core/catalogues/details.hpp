// Project details: one project of either catalogue as one record that does
// not depend on the catalogue, for the front end's project page; and the two
// URL gates for what a catalogue hands us: pictures may come only from the
// catalogues' image hosts, links may point anywhere over https.
//
// The catalogue replies are read as generic JSON: a missing key or a value of
// another type gives the field's default, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "catalogues/modpacks.hpp"
#include "net/http.hpp"

namespace quillomere {

// The Modrinth web site; project pages are <site>/<type>/<slug>.
inline constexpr const char* kModrinthSiteUrl = "https://modrinth.com";

struct GalleryImage {
    std::string url;
    std::string title;
    bool operator==(const GalleryImage&) const = default;
};

struct ProjectLink {
    std::string label;  // "Fehler melden", "Quellcode", "Wiki", "Discord" or "Spenden"
    std::string url;
    bool operator==(const ProjectLink&) const = default;
};

struct ProjectDetails {
    std::string source;
    std::string id;
    std::string title;
    std::string summary;
    std::optional<std::string> icon;
    std::string body;
    std::string body_format;  // "markdown" or "html"
    std::uint64_t downloads = 0;
    std::optional<std::uint64_t> followers;
    std::vector<std::string> categories;
    std::vector<std::string> game_versions;  // newest first
    std::vector<std::string> loaders;
    std::vector<GalleryImage> gallery;
    std::vector<ProjectLink> links;
    std::optional<std::string> license;
    std::optional<std::string> updated;
    std::optional<std::string> page_url;
};

// The compact JSON object, keys in the record's order.
nlohmann::ordered_json to_json(const ProjectDetails& details);

// An https URL whose host is one of the catalogues' image hosts (exactly,
// no sub-domains). The host is read as every host check reads it: an
// authority with "@", "\" or "%", or white space or a control character
// anywhere, is refused.
bool is_allowed_image_url(std::string_view url);

// The text itself when it is an https URL with a host, at most 1,000 bytes
// long, and free of white space and control characters; else nothing.
std::optional<std::string> https_link(std::string_view text);

// Newest first by the dot-separated numbers (a part that is not a number
// counts 0; a prefix sorts below the longer key), stable, then adjacent
// equal texts removed.
void sort_game_versions(std::vector<std::string>& versions);

ProjectDetails modrinth_details(const JsonValue& project);
ProjectDetails curseforge_details(const JsonValue& mod, std::string description);

// The modrinth id rule of the details page: 1 to 64 ASCII letters, digits,
// "-" and "_" ("." is refused here). Fails with "invalid id".
Status check_details_modrinth_id(std::string_view id);

// The network half (details_fetch.cpp).

// Fetches and maps one project of "modrinth" or "curseforge". For CurseForge
// the access is asked first (before the id is read); its description is a
// second request whose failure leaves the body empty.
Result<ProjectDetails> project_details(const HttpClient& client, std::string_view source, std::string_view id,
                                       const CfAccess& cf_access, std::stop_token stop = {});

}  // namespace quillomere
