/*
 * Answers requests of the page's image scheme from a data root. serve_local_image splits the URI
 * into host and path. It takes the kind, icon or shot, from the host, or from the first path
 * segment in the host form, and then needs exactly two more segments: an id and a file name. A
 * screenshot answer names the checked file and its size so the body can be streamed. An icon is
 * read whole, up to a cap. Every refusal goes through not_found, so all failures look the same.
 */
#include "image_scheme.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fsutil.hpp"
#include "base/text.hpp"
#include "instances/instance.hpp"
#include "instances/screenshots.hpp"

namespace quillomere {

namespace {

// The only dotted host accepted, compared exactly. With it, the kind moves into the first path
// segment.
constexpr std::string_view kHostForm = "quillomere.localhost";

struct UriParts {
    std::optional<std::string_view> host;
    std::string_view path;
};

// Splits "scheme://authority/path?query#fragment" far enough for the scheme
// handler: the host (without user info and port) and the raw path.
UriParts split_uri(std::string_view uri) {
    UriParts parts;
    if (auto cut = uri.find_first_of("?#"); cut != std::string_view::npos) uri = uri.substr(0, cut);
    // The scheme ends at the first colon. Without one, host stays empty and the caller answers
    // 404.
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return parts;
    std::string_view rest = uri.substr(colon + 1);
    // Only a "//" after the scheme gives a host, so "quillomere:icon/a/b" has none.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
        // A colon counts as a port only when no "]" is present, so an IPv6 literal such as "[::1]"
        // keeps its colons.
        if (auto c = authority.rfind(':'); c != std::string_view::npos && authority.find(']') == std::string_view::npos)
            authority = authority.substr(0, c);
        if (!authority.empty()) parts.host = authority;
    }
    parts.path = rest;
    return parts;
}

// Leading slashes are dropped and empty segments are kept. "/a//b" gives ["a", "", "b"] and an
// empty path gives [""], so the result is never empty and segs.front() in serve_local_image is
// always valid.
std::vector<std::string_view> split_segments(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::vector<std::string_view> segs;
    std::size_t pos = 0;
    for (;;) {
        auto slash = path.find('/', pos);
        segs.push_back(path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return segs;
}

ImageResponse not_found() { return image_response(404, "text/plain", ""); }

}  // namespace

std::vector<std::pair<std::string, std::string>> ImageResponse::headers() const {
    return {{"Content-Type", content_type}, {"X-Content-Type-Options", "nosniff"}};
}

ImageResponse image_response(int status, std::string content_type, std::string body) {
    ImageResponse r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.body = std::move(body);
    return r;
}

ImageResponse serve_local_image(const fs::path& root, std::string_view uri) {
    UriParts parts = split_uri(uri);
    if (!parts.host) return not_found();
    std::vector<std::string_view> segs = split_segments(parts.path);
    std::string_view kind;
    if (*parts.host == kHostForm) {
        kind = segs.front();
        segs.erase(segs.begin());
    } else if (parts.host->find('.') == std::string_view::npos) {
        kind = *parts.host;
    } else {
        return not_found();
    }
    if ((kind != "icon" && kind != "shot") || segs.size() != 2) return not_found();

    if (kind == "shot") {
        auto path = screenshot_path(root, segs[0], segs[1]);
        if (!path) return not_found();
        struct stat st {};
        // The path must name a regular, readable file at this point, since only its name and size
        // go into the response and the body is read later.
        if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path->c_str(), R_OK) != 0)
            return not_found();
        std::string lower = ascii_lower(segs[1]);
        // The content type comes from the lowercased file name. Anything not ending in .png or
        // .webp is served as image/jpeg.
        std::string type = lower.ends_with(".png")                            ? "image/png"
                           : (lower.size() > 4 && lower.ends_with(".webp")) ? "image/webp"
                                                                            : "image/jpeg";
        ImageResponse r = image_response(200, std::move(type), "");
        r.stream_file = *path;
        r.stream_size = static_cast<std::uint64_t>(st.st_size);
        return r;
    }

    auto path = icon_path(root, segs[0], segs[1]);
    if (!path) return not_found();
    // Icons are read into the body, never more than kMaxIconBytes. A larger or unreadable file
    // gives the same 404.
    auto data = read_regular_file_capped(*path, kMaxIconBytes);
    if (!data) return not_found();
    std::string_view name = segs[1];
    std::string type = name.ends_with(".png") ? "image/png" : name.ends_with(".webp") ? "image/webp" : "image/jpeg";
    return image_response(200, std::move(type), std::move(*data));
}

}  // namespace quillomere
