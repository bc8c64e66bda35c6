// The desktop entry and icon that make the launcher appear in the desktop's
// application menu when it runs as an AppImage.
#pragma once

#include <string>
#include <string_view>

#include "base/paths.hpp"

namespace quillomere {

// The nine lines of the entry, each ended by "\n".
std::string desktop_entry_text(std::string_view appimage, std::string_view icon_path);

// Writes "<base>/icons/hicolor/256x256/apps/<app id>.png" and
// "<base>/applications/<app id>.desktop" when APPIMAGE is an absolute path;
// rewrites a file only when its content differs. Never fails, never reports.
void install_desktop_entry(std::string_view icon_png, const EnvGetter& env = process_env);

}  // namespace quillomere
