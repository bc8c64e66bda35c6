// The reference for the start-up benchmark: a bare GTK window with one WebKit
// view set up the way the launcher sets up its main window (the "app" scheme
// registered as secure and serving the page, the same WebKit settings, the
// same window size and background, the same environment), showing a page
// with nothing on it. It reports its first painted frame with the launcher's
// own probe, so bench/startup.sh can set the launcher beside what any program
// with such a window pays.
//
// Prints "main-start <ns>", "first-paint <ns>" (CLOCK_REALTIME) and
// "rss-kb <self> <web processes>", then exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>

#include "paint_report.hpp"

namespace {

long long g_main_start = 0;

// The launcher's probe: two animation frames after the document is parsed.
constexpr const char* kPaintProbeScript = R"JS(document.addEventListener('DOMContentLoaded', function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    window.webkit.messageHandlers.qmpaint.postMessage('painted');
  }); });
});)JS";

constexpr const char* kPage =
    "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\"><title>Quillomere Launcher</title></head>"
    "<body style=\"background:#0F1115\"></body></html>";

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)), "text/html");
    g_object_unref(stream);
}

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    quillomere::test::print_paint_report(g_main_start);
    std::_Exit(0);
}

}  // namespace

int main() {
    g_main_start = quillomere::test::realtime_ns();
    g_set_prgname("de.pimvaro.quillomere");
    if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    WebKitWebContext* context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* probe = webkit_user_script_new(kPaintProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
    g_signal_connect(content, "script-message-received::qmpaint", G_CALLBACK(on_paint), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "qmpaint");
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    GdkRGBA background = {15 / 255.0, 17 / 255.0, 21 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Quillomere Launcher");
    gtk_window_set_default_size(GTK_WINDOW(window), 1100, 700);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
