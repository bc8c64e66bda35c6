/*
 * Builds the project detail view from raw Modrinth or CurseForge JSON into ProjectDetails, and
 * turns that back into JSON for the front end. Unlike the strict record readers, the small helpers
 * here are lenient: a missing member, a null or a value of the wrong type gives an empty text,
 * nullopt, 0 or an empty list instead of an error. An image URL survives only if it is https and
 * its host is on the image host list. A link survives only if it is https and at most 1000 bytes
 * long. Game versions end up sorted newest first, with repeated texts dropped. A separate check
 * limits which Modrinth ids are accepted.
 */
#include "catalogues/details.hpp"

#include <algorithm>
#include <charconv>

#include "net/hosts.hpp"

namespace quillomere {

namespace {

// Longest link offered to the player; catalogue links are far shorter.
constexpr std::size_t kMaxLinkBytes = 1000;

// Every lookup goes through here, so a non-object parent simply yields nothing.
const JsonValue* member(const JsonValue& object, std::string_view key) {
    return object.is_object() ? object.find(key) : nullptr;
}

// Only a JSON string counts: a number or null under the key gives nullopt, not its text.
std::optional<std::string> text_of(const JsonValue& object, std::string_view key) {
    const JsonValue* v = member(object, key);
    if (const std::string* s = v ? v->as_string() : nullptr) return *s;
    return std::nullopt;
}

std::string text_or_empty(const JsonValue& object, std::string_view key) {
    return text_of(object, key).value_or("");
}

// A number written without fraction or exponent that fits 64 unsigned bits.
std::optional<std::uint64_t> integer_of(const JsonValue& object, std::string_view key) {
    const JsonValue* v = member(object, key);
    if (const auto* u = v ? std::get_if<std::uint64_t>(&v->data) : nullptr) return *u;
    return std::nullopt;
}

// Elements that are not strings are skipped silently, and a missing or non-array member gives an
// empty list.
std::vector<std::string> text_elements(const JsonValue& object, std::string_view key) {
    std::vector<std::string> out;
    const JsonValue* v = member(object, key);
    if (const JsonArray* items = v ? v->as_array() : nullptr)
        for (const JsonValue& item : *items)
            if (const std::string* s = item.as_string()) out.push_back(*s);
    return out;
}

// The object elements of an array member, in order.
std::vector<const JsonValue*> objects_in(const JsonValue& object, std::string_view key) {
    std::vector<const JsonValue*> out;
    const JsonValue* v = member(object, key);
    if (const JsonArray* items = v ? v->as_array() : nullptr)
        for (const JsonValue& item : *items)
            if (item.is_object()) out.push_back(&item);
    return out;
}

std::optional<std::string> allowed_image(std::optional<std::string> url) {
    if (url && is_allowed_image_url(*url)) return url;
    return std::nullopt;
}

// An entry without an allowed image URL is dropped; a missing title becomes "".
std::vector<GalleryImage> gallery_of(const JsonValue& object, std::string_view key) {
    std::vector<GalleryImage> out;
    for (const JsonValue* item : objects_in(object, key)) {
        auto url = allowed_image(text_of(*item, "url"));
        if (url) out.push_back({std::move(*url), text_or_empty(*item, "title")});
    }
    return out;
}

// The link is added only when the URL is present and passes https_link. Links appear in the order
// of the calls.
void add_link(std::vector<ProjectLink>& links, const char* label, const std::optional<std::string>& url) {
    if (!url) return;
    if (auto link = https_link(*url)) links.push_back({label, std::move(*link)});
}

constexpr const char* kIssues = "Fehler melden";
constexpr const char* kSource = "Quellcode";
constexpr const char* kWiki = "Wiki";
constexpr const char* kDiscord = "Discord";
constexpr const char* kDonate = "Spenden";

// The key of a game version: its dot-separated parts as numbers, 0 for a
// part that is not an unsigned 32-bit decimal.
std::vector<std::uint32_t> version_key(std::string_view text) {
    std::vector<std::uint32_t> key;
    for (std::size_t start = 0;;) {
        std::size_t dot = text.find('.', start);
        std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        std::uint32_t value = 0;
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || part[0] == '+' || part[0] == '-')
            value = 0;
        key.push_back(value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return key;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

// Empty optionals are written as null and lists always as arrays, even when empty. ordered_json
// keeps the keys in the order written.
nlohmann::ordered_json to_json(const ProjectDetails& d) {
    auto opt = [](const auto& v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr); };
    auto strings = [](const std::vector<std::string>& list) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const std::string& s : list) out.push_back(s);
        return out;
    };
    nlohmann::ordered_json j;
    j["source"] = d.source;
    j["id"] = d.id;
    j["title"] = d.title;
    j["summary"] = d.summary;
    j["icon"] = opt(d.icon);
    j["body"] = d.body;
    j["body_format"] = d.body_format;
    j["downloads"] = d.downloads;
    j["followers"] = opt(d.followers);
    j["categories"] = strings(d.categories);
    j["game_versions"] = strings(d.game_versions);
    j["loaders"] = strings(d.loaders);
    j["gallery"] = nlohmann::ordered_json::array();
    for (const GalleryImage& g : d.gallery) j["gallery"].push_back({{"url", g.url}, {"title", g.title}});
    j["links"] = nlohmann::ordered_json::array();
    for (const ProjectLink& l : d.links) j["links"].push_back({{"label", l.label}, {"url", l.url}});
    j["license"] = opt(d.license);
    j["updated"] = opt(d.updated);
    j["page_url"] = opt(d.page_url);
    return j;
}

bool is_allowed_image_url(std::string_view url) {
    auto host = parse_https_host(url);
    return host && host_in(*host, hosts::kImageHosts);
}

// The length limit is checked before the host is parsed.
std::optional<std::string> https_link(std::string_view text) {
    if (text.size() > kMaxLinkBytes || !parse_https_host(text)) return std::nullopt;
    return std::string(text);
}

// Trace: "1.20", "1.21", "1.20.1" sorts to 1.21, 1.20.1, 1.20. Equal texts always share a key, but
// another text with that same key, such as "1.x" beside "1.0", can sit between two copies and keep
// both.
void sort_game_versions(std::vector<std::string>& versions) {
    std::vector<std::pair<std::vector<std::uint32_t>, std::string>> keyed;
    keyed.reserve(versions.size());
    for (std::string& v : versions) keyed.emplace_back(version_key(v), std::move(v));
    // Lexicographic comparison of the parts: a prefix is the smaller key.
    std::ranges::stable_sort(keyed, [](const auto& a, const auto& b) { return a.first > b.first; });
    versions.clear();
    for (auto& [key, text] : keyed)
        if (versions.empty() || versions.back() != text) versions.push_back(std::move(text));
}

// Modrinth's "description" becomes the summary and "body" becomes the markdown text.
ProjectDetails modrinth_details(const JsonValue& p) {
    ProjectDetails d;
    d.source = "modrinth";
    d.id = text_or_empty(p, "id");
    d.title = text_or_empty(p, "title");
    d.summary = text_or_empty(p, "description");
    d.icon = allowed_image(text_of(p, "icon_url"));
    d.body = text_or_empty(p, "body");
    d.body_format = "markdown";
    d.downloads = integer_of(p, "downloads").value_or(0);
    d.followers = integer_of(p, "followers");
    d.categories = text_elements(p, "categories");
    d.game_versions = text_elements(p, "game_versions");
    sort_game_versions(d.game_versions);
    d.loaders = text_elements(p, "loaders");
    d.gallery = gallery_of(p, "gallery");
    add_link(d.links, kIssues, text_of(p, "issues_url"));
    add_link(d.links, kSource, text_of(p, "source_url"));
    add_link(d.links, kWiki, text_of(p, "wiki_url"));
    add_link(d.links, kDiscord, text_of(p, "discord_url"));
    for (const JsonValue* donation : objects_in(p, "donation_urls")) add_link(d.links, kDonate, text_of(*donation, "url"));
    // A license that is not an object, or that has no string name, leaves d.license empty.
    if (const JsonValue* license = member(p, "license"); license && license->is_object())
        d.license = text_of(*license, "name");
    d.updated = text_of(p, "updated");
    // Without a project_type the page URL uses "modpack". For example, slug "abc" with type "mod"
    // gives kModrinthSiteUrl + "/mod/abc", which still has to pass https_link.
    const std::string type = text_of(p, "project_type").value_or("modpack");
    const std::string slug = text_or_empty(p, "slug");
    if (!slug.empty()) d.page_url = https_link(std::string(kModrinthSiteUrl) + "/" + type + "/" + slug);
    return d;
}

// The body is the description passed in, used as HTML as it stands; `m` is a raw mod object, read
// leniently here rather than through the strict readers.
ProjectDetails curseforge_details(const JsonValue& m, std::string description) {
    ProjectDetails d;
    d.source = "curseforge";
    if (auto id = integer_of(m, "id")) d.id = std::to_string(*id);
    d.title = text_or_empty(m, "name");
    d.summary = text_or_empty(m, "summary");
    if (const JsonValue* logo = member(m, "logo")) d.icon = allowed_image(text_of(*logo, "thumbnailUrl"));
    d.body = std::move(description);
    d.body_format = "html";
    // If read_json fails, its status is ignored and value stays 0, so the count becomes 0.
    if (const JsonValue* count = member(m, "downloadCount"); count && count->is_number()) {
        double value = 0;
        (void)read_json(*count, value);
        d.downloads = curseforge_download_count(value);
    }
    for (const JsonValue* category : objects_in(m, "categories"))
        if (auto name = text_of(*category, "name")) d.categories.push_back(std::move(*name));
    // A version text that does not start with a digit is left out. Loader codes follow
    // curseforge_loader_code; unknown or missing codes are skipped, and each loader is added once,
    // in the order first seen.
    for (const JsonValue* index : objects_in(m, "latestFilesIndexes")) {
        auto game = text_of(*index, "gameVersion");
        if (game && starts_with_digit(*game)) d.game_versions.push_back(std::move(*game));
        const char* loader = nullptr;
        switch (integer_of(*index, "modLoader").value_or(0)) {
            case 1: loader = "forge"; break;
            case 4: loader = "fabric"; break;
            case 5: loader = "quilt"; break;
            case 6: loader = "neoforge"; break;
            default: break;
        }
        if (loader && std::ranges::find(d.loaders, loader) == d.loaders.end()) d.loaders.push_back(loader);
    }
    sort_game_versions(d.game_versions);
    d.gallery = gallery_of(m, "screenshots");
    if (const JsonValue* links = member(m, "links")) {
        add_link(d.links, kIssues, text_of(*links, "issuesUrl"));
        add_link(d.links, kSource, text_of(*links, "sourceUrl"));
        add_link(d.links, kWiki, text_of(*links, "wikiUrl"));
        // The website becomes the page URL, not an entry in the link list.
        if (auto site = text_of(*links, "websiteUrl")) d.page_url = https_link(*site);
    }
    d.updated = text_of(m, "dateModified");
    return d;
}

// Accepts 1 to 64 ASCII letters, digits, '-' or '_'. For example, "Ab_1" passes, while "a/b", an
// empty id or 65 characters give "invalid id".
Status check_details_modrinth_id(std::string_view id) {
    const bool ok = !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
    if (!ok) return fail("invalid id");
    return {};
}

}  // namespace quillomere
