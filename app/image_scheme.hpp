// The "quillomere" URI scheme: instance icons and screenshots for the page.
//
// "quillomere://icon/<id>/<file>" and "quillomere://shot/<id>/<file>", or the
// host form "http://quillomere.localhost/icon/<id>/<file>". Every file is
// resolved through the same checks as the instance store and the screenshot
// list, so a URL never reaches a file outside those two places. Every
// failure is the same empty 404.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct ImageResponse {
    int status = 404;
    std::string content_type = "text/plain";
    std::string body;
    // A screenshot is not read into memory: the response names the file and
    // its size, and the web view reads it as a stream.
    std::optional<fs::path> stream_file;
    std::uint64_t stream_size = 0;

    // Content-Type and "X-Content-Type-Options: nosniff", on every response.
    std::vector<std::pair<std::string, std::string>> headers() const;
};

ImageResponse image_response(int status, std::string content_type, std::string body);

// Answers one request by its URI (query and fragment are ignored). An icon
// larger than the store's 3 MiB limit is refused rather than read whole on
// the user-interface thread.
ImageResponse serve_local_image(const fs::path& root, std::string_view uri);

}  // namespace quillomere
