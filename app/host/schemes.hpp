// Our two URI schemes on the web context of our windows: app:// serves the
// embedded front end, quillomere:// the instance icons and screenshots
// (app/image_scheme.hpp decides what each request gets).
#pragma once

#include <filesystem>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quillomere {

// Our page origin: every front-end file is served from here.
inline constexpr const char* kPageOrigin = "app://localhost";

// Whether `uri` is a page of ours, under kPageOrigin.
bool is_page_uri(const char* uri);

// Registers both schemes on `context`, as secure; quillomere:// reads under
// the data root `root`.
void register_schemes(WebKitWebContext* context, const std::filesystem::path& root);

}  // namespace quillomere
