// The screenshots the game has taken in every instance's "screenshots"
// folder, and the check that turns a screenshot reference from the web view
// into a path. The launcher only reads these files, and only their metadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace quillomere {

namespace fs = std::filesystem;

struct ScreenshotInfo {
    std::string instance_id;
    std::string file;            // name as on disk, invalid UTF-8 replaced
    std::uint64_t modified = 0;  // Unix seconds, 0 when unknown or before 1970
    std::uint64_t size = 0;

    bool operator==(const ScreenshotInfo&) const = default;
};

nlohmann::ordered_json screenshot_json(const ScreenshotInfo& shot);
// The compact JSON array of a list.
std::string screenshots_compact(const std::vector<ScreenshotInfo>& shots);

// 1 to 200 bytes, one plain path component, ending (ASCII case ignored) in
// ".png", ".jpg" or ".webp".
bool is_screenshot_name(std::string_view name);

// "<game folder of id>/screenshots/<file>", or "bad screenshot reference"
// when the id or the name breaks its rule. Touches no file.
Result<fs::path> screenshot_path(const fs::path& root, std::string_view id, std::string_view file);

// list_screenshots: every screenshot of every instance, newest first
// (stable: instance order, then directory order). A missing folder adds
// nothing; a listing that breaks off midway fails.
Result<std::vector<ScreenshotInfo>> list_screenshots(const fs::path& root);

}  // namespace quillomere
