// The files compiled into the program as one GResource: the front end under
// ui/ and the icon.
#pragma once

#include <string>
#include <string_view>

typedef struct _GBytes GBytes;

namespace quillomere {

// Registers the embedded resources with GIO; safe to call more than once.
void ensure_resources();

// The embedded front-end file at `path` ("/index.html"), straight from the
// program's read-only data, or null when there is none or the path holds
// "..". The caller unrefs it.
GBytes* page_file(const std::string& path);
// The content type a front-end file is served with, by its file ending.
std::string content_type_for(const std::string& path);

// The embedded 256x256 PNG icon, and the same picture as raw RGBA rows
// (kIconSide rows of kIconSide pixels, four bytes each).
constexpr int kIconSide = 256;
std::string embedded_icon_png();
std::string_view embedded_icon_rgba();

}  // namespace quillomere
