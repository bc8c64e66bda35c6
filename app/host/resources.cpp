/*
 * Looks up files in the program's compiled-in GResource: front-end files by path under ui/, the
 * content type each is served with, and the icon as PNG bytes or raw RGBA rows. Every lookup calls
 * ensure_resources first, so registration happens on whichever call comes first.
 */
#include "resources.hpp"

#include <gio/gio.h>

#include <mutex>
#include <optional>

// Made by glib-compile-resources from the list in app/shell.cmake.
extern "C" void qm_ui_register_resource(void);

namespace quillomere {

namespace {

constexpr const char* kResourcePrefix = "/de/pimvaro/quillomere";

// Copies the resource into a string. nullopt means there is no such resource; an empty resource
// gives an empty string.
std::optional<std::string> resource_bytes(const std::string& name) {
    ensure_resources();
    GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", size);
    g_bytes_unref(bytes);
    return out;
}

}  // namespace

void ensure_resources() {
    // call_once registers exactly once, even when several threads make their first call at the
    // same time.
    static std::once_flag once;
    std::call_once(once, [] { qm_ui_register_resource(); });
}

GBytes* page_file(const std::string& path) {
    // Any path containing "..", even inside a name such as "a..b", is refused before the lookup.
    if (path.find("..") != std::string::npos) return nullptr;
    ensure_resources();
    // The lookup name is the prefix, then "/ui", then the path; "/index.html" becomes prefix +
    // "/ui/index.html".
    return g_resources_lookup_data((std::string(kResourcePrefix) + "/ui" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                   nullptr);
}

std::string content_type_for(const std::string& path) {
    // Endings are matched case-sensitively and in this order. "x.PNG", or a name with no known
    // ending, is served as application/octet-stream.
    auto ends = [&](std::string_view ext) { return path.ends_with(ext); };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".webp")) return "image/webp";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    if (ends(".gif")) return "image/gif";
    if (ends(".ico")) return "image/x-icon";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".woff")) return "font/woff";
    if (ends(".ttf")) return "font/ttf";
    if (ends(".txt")) return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::string embedded_icon_png() {
    // A missing icon gives an empty string instead of an error.
    return resource_bytes(std::string(kResourcePrefix) + "/icon.png").value_or("");
}

std::string_view embedded_icon_rgba() {
    ensure_resources();
    GBytes* bytes = g_resources_lookup_data((std::string(kResourcePrefix) + "/icon.rgba").c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return {};
    // The resource is compiled into the program and never unregistered, so
    // its bytes outlive the lookup.
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    g_bytes_unref(bytes);
    return {data, size};
}

}  // namespace quillomere
