#include "schemes.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "app_info.hpp"
#include "image_scheme.hpp"
#include "resources.hpp"

namespace quillomere {

namespace {

// Answers a scheme request. Every header travels in the header set, the
// content type included (WebKit drops a content type given only apart).
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    GInputStream* stream, gint64 length, bool with_csp) {
    // The response takes the stream and its length; the caller keeps its own reference to the
    // stream and drops it afterwards.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Computed on the first response and reused for every later one.
    static const std::string csp = content_security_policy();
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    // nosniff stops the browser from guessing a type other than the one sent.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (with_csp) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                       const std::string& body, bool with_csp) {
    // g_bytes_new copies the body, so the stream stays valid after body is gone.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_request(request, status, content_type, stream, static_cast<gint64>(body.size()), with_csp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // The path is percent-decoded before the lookup. "/a%20b.js" looks up "/a b.js", and an
    // encoded "%2E%2E" is caught by page_file's ".." check.
    char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    // The bare origin and "/" both serve the index page.
    if (path.empty() || path == "/") path = "/index.html";
    // The embedded files are streamed from the program's read-only data as
    // they are, without a copy on the heap.
    GBytes* bytes = page_file(path);
    if (!bytes) {
        finish_with_bytes(request, 404, "text/plain", "", true);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The content type comes from the ending of the decoded path.
    finish_request(request, 200, content_type_for(path), stream, static_cast<gint64>(g_bytes_get_size(bytes)), true);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_image_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* root = static_cast<const fs::path*>(data);
    // serve_local_image gets the full URI and returns either a file to stream with its size, or a
    // complete answer with status and body.
    ImageResponse r = serve_local_image(*root, webkit_uri_scheme_request_get_uri(request));
    if (r.stream_file) {
        GFile* file = g_file_new_for_path(r.stream_file->c_str());
        // The file can disappear between that decision and this read; that case answers 404 with
        // an empty body.
        GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
        g_object_unref(file);
        if (!stream) {
            finish_with_bytes(request, 404, "text/plain", "", false);
            return;
        }
        // The length is the size serve_local_image reported, not one measured from the open
        // stream.
        finish_request(request, 200, r.content_type, G_INPUT_STREAM(stream), static_cast<gint64>(r.stream_size),
                       false);
        g_object_unref(stream);
        return;
    }
    finish_with_bytes(request, r.status, r.content_type, r.body, false);
}

}  // namespace

bool is_page_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u.starts_with(std::string(kPageOrigin) + "/");
}

void register_schemes(WebKitWebContext* context, const std::filesystem::path& root) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillomere");
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
    // The image handler owns a heap copy of root, deleted by the destroy callback when the
    // registration goes away.
    webkit_web_context_register_uri_scheme(context, "quillomere", on_image_scheme, new fs::path(root),
                                           [](gpointer p) { delete static_cast<fs::path*>(p); });
}

}  // namespace quillomere
