/*
 * Reads the patch-notes feed into Feed records and reduces it to pairs of version and picture
 * address: fetch_version_images sends one request, parse_patch_notes reads the body, and
 * version_image_pairs filters the entries.
 */
#include "game/version_images.hpp"

#include <utility>

namespace quillomere {

namespace patch_notes {

Status read_json(const JsonValue& v, Img& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Img"));
    QM_TRY_STATUS(r.required("url", out.url));
    return {};
}

Status read_json(const JsonValue& v, Entry& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Entry"));
    // type and version are required, so a single entry missing either fails the whole feed.
    QM_TRY_STATUS(r.required("type", out.type));
    QM_TRY_STATUS(r.required("version", out.version));
    QM_TRY_STATUS(r.optional("image", out.image));
    return {};
}

Status read_json(const JsonValue& v, Feed& out) {
    QM_TRY(auto r, ObjectReader::open(v, "struct Feed"));
    QM_TRY_STATUS(r.required("entries", out.entries));
    return {};
}

}  // namespace patch_notes

Result<patch_notes::Feed> parse_patch_notes(std::string_view text) {
    QM_TRY(JsonValue v, parse_json(text));
    patch_notes::Feed feed;
    QM_TRY_STATUS(read_json(v, feed));
    return feed;
}

nlohmann::json version_image_pairs(const patch_notes::Feed& feed) {
    auto out = nlohmann::json::array();
    for (const auto& entry : feed.entries) {
        // Any other entry type is left out, as is an entry without an image.
        if (entry.type != "release" && entry.type != "snapshot") continue;
        if (!entry.image) continue;
        const std::string& path = entry.image->url;
        // Only pictures under the feed's own image folder: the address is
        // the host followed directly by this path.
        if (path.size() < 11 || !path.starts_with("/v2/images/") || path.find("..") != std::string::npos) continue;
        out.push_back(nlohmann::json::array({entry.version, std::string(kLauncherContentBase) + path}));
    }
    return out;
}

Result<nlohmann::json> fetch_version_images(const HttpClient& client, std::stop_token stop) {
    HttpRequest request;
    request.url = std::string(kLauncherContentBase) + kPatchNotesPath;
    // The response status is not examined; an error page fails only because its body does not read
    // as a feed.
    QM_TRY(HttpResponse response, client.send(request, stop));
    QM_TRY(patch_notes::Feed feed, parse_patch_notes(response.body));
    return version_image_pairs(feed);
}

}  // namespace quillomere
