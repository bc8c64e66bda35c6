#include "desktop_entry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/fsutil.hpp"
#include "base/text.hpp"

#include "app_info.hpp"

namespace quillomere {

namespace {

namespace fs = std::filesystem;

// Characters the desktop-entry format would interpret in an Exec or Icon
// value (quoting, field codes, escapes, substitution) or that break a line.
// The text is valid UTF-8.
bool has_unsafe_char(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const Utf8Char c = decode_utf8(utf8, i);
        const char32_t cp = c.cp.value_or(0xFFFD);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
        if (cp == '"' || cp == '$' || cp == '%' || cp == '\\' || cp == '`') return true;
        i += c.len;
    }
    return false;
}

// Whatever stands at the path (a folder, a pipe, a file that cannot be read
// or written) only means the file is not written: start-up goes on.
void write_if_changed(const fs::path& path, std::string_view content) {
    // One byte more than the content is enough to tell a longer file apart.
    if (auto current = read_regular_file_capped(path, content.size() + 1); current && *current == content) return;
    (void)create_dirs(path.parent_path());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return;
    (void)write_all(fd, content);
    ::close(fd);
}

}  // namespace

std::string desktop_entry_text(std::string_view appimage, std::string_view icon_path) {
    std::string t;
    t += "[Desktop Entry]\n";
    t += "Type=Application\n";
    t += std::string("Name=") + kProductName + "\n";
    t += "Comment=Minecraft launcher with modpacks\n";
    t += "Exec=\"" + std::string(appimage) + "\"\n";
    t += "Icon=" + std::string(icon_path) + "\n";
    t += std::string("StartupWMClass=") + kAppId + "\n";
    t += "Categories=Game;\n";
    t += "Terminal=false\n";
    return t;
}

void install_desktop_entry(std::string_view icon_png, const EnvGetter& env) {
    auto appimage = env("APPIMAGE");
    if (!appimage || appimage->empty() || appimage->front() != '/') return;

    fs::path base;
    if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/') {
        base = *xdg;
    } else if (auto home = env("HOME")) {
        base = fs::path(*home) / ".local/share";
    } else {
        return;
    }
    const std::string id = kAppId;
    fs::path icon = base / "icons/hicolor/256x256/apps" / (id + ".png");
    fs::path entry = base / "applications" / (id + ".desktop");

    const std::string icon_text = icon.string();
    if (!is_valid_utf8(*appimage) || !is_valid_utf8(icon_text)) return;
    if (has_unsafe_char(*appimage) || has_unsafe_char(icon_text)) return;

    write_if_changed(icon, icon_png);
    write_if_changed(entry, desktop_entry_text(*appimage, icon_text));
}

}  // namespace quillomere
