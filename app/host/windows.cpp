// The windows: each a GTK window with one web view, showing a page of ours
// or an outside page, and the navigation each may make.
#include "host_window.hpp"

#include <cstring>

#include "app_info.hpp"
#include "resources.hpp"
#include "schemes.hpp"

namespace quillomere {

// Builds the Window, its web view and its GTK window, starts loading the page, shows it and stores
// it in windows_ under spec.label. The returned raw pointer is owned by windows_ until
// forget_window.
WebHost::Window* WebHost::create_window(const WindowSpec& spec) {
    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = spec.label;

    // A non-empty spec.url marks an outside window. It loads that URL instead of one of our pages,
    // and on_decide_policy applies the outside navigation rule to it.
    w->outside = !spec.url.empty();
    w->on_navigate = spec.on_navigate;
    w->on_destroyed = spec.on_destroyed;
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (w->outside) {
        // A web context of its own: no cookies or storage shared with our
        // windows, none of our schemes, and no command bridge.
        WebKitWebContext* own = webkit_web_context_new_ephemeral();
        // The extra certificate is accepted only for extra_cert_host and only inside this
        // ephemeral context. A PEM that does not parse is skipped, and the page then meets the
        // usual TLS checks.
        if (!spec.extra_cert_pem.empty()) {
            GTlsCertificate* cert = g_tls_certificate_new_from_pem(spec.extra_cert_pem.c_str(), -1, nullptr);
            if (cert) {
                webkit_web_context_allow_tls_certificate_for_host(own, cert, spec.extra_cert_host.c_str());
                g_object_unref(cert);
            }
        }
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", own, "settings", settings, nullptr));
        g_object_unref(own);  // the view keeps it
        g_object_unref(settings);
        // w.get() can serve as signal data because windows_ keeps the Window alive until
        // forget_window, and deletion is deferred even after that.
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), w.get());
        g_signal_connect(w->view, "close", G_CALLBACK(HostCallbacks::on_view_close), w.get());
    } else {
        // attach_bridge runs before the view exists because it fills w->content, which the view
        // below takes as its user content manager. The first-paint hook is requested only for the
        // main window, and only when a callback was given.
        HostCallbacks::attach_bridge(w.get(), options_.on_first_paint && spec.label == kMainLabel);
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                               w->content, "settings", settings, "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(w->content);  // the view keeps it
        GdkRGBA background = {15 / 255.0, 17 / 255.0, 21 / 255.0, 1.0};
        webkit_web_view_set_background_color(w->view, &background);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), w.get());
        g_signal_connect(w->view, "close", G_CALLBACK(HostCallbacks::on_view_close), w.get());
        HostCallbacks::connect_drops(w.get());
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    // The main window takes its minimum size from constants and ignores spec.min_width and
    // spec.min_height. For other windows, a zero pair sets no hints, and a single positive value
    // still sets both fields, leaving the other at zero.
    int min_width = spec.label == kMainLabel ? kMainMinWidth : spec.min_width;
    int min_height = spec.label == kMainLabel ? kMainMinHeight : spec.min_height;
    if (min_width > 0 || min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = min_width;
        hints.min_height = min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    g_signal_connect(w->window, "destroy", G_CALLBACK(HostCallbacks::on_destroy), w.get());

    // Our pages live under kPageOrigin: page "index.html" loads kPageOrigin + "/index.html", and
    // is_page_uri must accept that address for the navigation to pass on_decide_policy.
    std::string uri = w->outside ? spec.url : std::string(kPageOrigin) + "/" + spec.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));

    Window* raw = w.get();
    // operator[] replaces any Window already stored under this label. open and open_or_focus look
    // the label up first.
    windows_[spec.label] = std::move(w);
    return raw;
}

// Reached from on_destroy. The identity check leaves the entry alone when its label now maps to a
// different Window.
void WebHost::forget_window(Window* window) {
    auto it = windows_.find(window->label);
    if (it == windows_.end() || it->second.get() != window) return;
    // The Window may still be referenced by a pending idle callback of a
    // drag; keep it alive until the loop has run those.
    Window* dying = it->second.release();
    windows_.erase(it);
    // Deletion waits for an idle callback, so the Window stays allocated until the loop runs it.
    g_idle_add(
        [](gpointer p) -> gboolean {
            delete static_cast<Window*>(p);
            return G_SOURCE_REMOVE;
        },
        dying);
    // Closing the last window ends gtk_main. quitting_ makes sure gtk_main_quit is called only
    // once.
    if (windows_.empty() && !quitting_) {
        quitting_ = true;
        gtk_main_quit();
    }
}

Status WebHost::open_main_window() {
    WindowSpec spec{.label = kMainLabel, .page = "index.html", .title = kProductName, .width = kMainWidth,
                    .height = kMainHeight};
    if (!create_window(spec)) return fail("the main window could not be created");
    return {};
}

Status WebHost::set_main_icon() {
    auto it = windows_.find(kMainLabel);
    // With no main window there is nothing to set, and the call succeeds.
    if (it == windows_.end()) return {};
    // Raw rows prepared at build time: no decoding and no image loader here.
    std::string_view pixels = embedded_icon_rgba();
    // The buffer must hold exactly kIconSide × kIconSide pixels of four bytes each (RGBA, with
    // alpha per the TRUE below). Any other size fails without touching the window.
    if (pixels.size() != std::size_t(kIconSide) * kIconSide * 4) return fail("the embedded icon has no pixels");
    // g_bytes_new_static wraps the embedded data without copying it, and the pixbuf holds its own
    // reference to the bytes, so the local reference can be dropped at once.
    GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(it->second->window), icon);
    g_object_unref(icon);
    return {};
}

Status WebHost::open(const WindowSpec& spec) {
    Status result;
    // The lambda captures by reference; this is sound because run_on_ui_thread waits for it to
    // finish, so result and spec are still alive when it runs.
    run_on_ui_thread([&] {
        // An open label is an error here, whereas open_or_focus presents the existing window
        // instead.
        if (windows_.contains(spec.label)) result = fail(window_exists_text(spec.label));
        else if (!create_window(spec)) result = fail("the window could not be created");
    });
    return result;
}

void WebHost::focus(const std::string& label) {
    run_on_ui_thread([&] {
        if (auto it = windows_.find(label); it != windows_.end()) {
            // Unknown labels are ignored. Showing before presenting brings back a window that was
            // hidden.
            gtk_widget_show(it->second->window);
            gtk_window_present(GTK_WINDOW(it->second->window));
        }
    });
}

Status WebHost::open_or_focus(const WindowSpec& spec) {
    Status result;
    run_on_ui_thread([&] {
        if (auto it = windows_.find(spec.label); it != windows_.end()) {
            gtk_window_present(GTK_WINDOW(it->second->window));
            return;
        }
        // Only creation can fail; presenting an existing window returns the empty Status.
        if (!create_window(spec)) result = fail("the window could not be created");
    });
    return result;
}

bool WebHost::exists(const std::string& label) {
    bool found = false;
    run_on_ui_thread([&] { found = windows_.contains(label); });
    return found;
}

void WebHost::close(const std::string& label) {
    run_on_ui_thread([&] {
        // Destroying the widget fires on_destroy, which removes the entry and may end the loop;
        // the map is not touched here.
        if (auto it = windows_.find(label); it != windows_.end()) gtk_widget_destroy(it->second->window);
    });
}

void WebHost::minimize(const std::string& label) {
    run_on_ui_thread([&] {
        if (auto it = windows_.find(label); it != windows_.end()) gtk_window_iconify(GTK_WINDOW(it->second->window));
    });
}

void WebHost::restore(const std::string& label) {
    run_on_ui_thread([&] {
        if (auto it = windows_.find(label); it != windows_.end()) {
            gtk_window_deiconify(GTK_WINDOW(it->second->window));
            gtk_window_present(GTK_WINDOW(it->second->window));
        }
    });
}

gboolean HostCallbacks::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    // Requests to open new windows are refused in both kinds of window.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool allowed = false;
        // An outside window accepts any non-null URI when it has no on_navigate, and otherwise
        // whatever on_navigate returns. Our windows accept only our own pages and about:blank.
        if (w->outside) allowed = uri && (!w->on_navigate || w->on_navigate(uri));
        else allowed = is_page_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0);
        if (allowed) webkit_policy_decision_use(decision);
        else webkit_policy_decision_ignore(decision);
        // Returning TRUE reports the decision as made. Other decision types return FALSE and fall
        // to WebKit's default handling.
        return TRUE;
    }
    return FALSE;
}

void HostCallbacks::on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    // A page closing itself destroys the GTK window, so it follows the same on_destroy path as any
    // other close.
    gtk_widget_destroy(w->window);
}

void HostCallbacks::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    // on_destroyed is moved out before forget_window queues the Window for deletion. It runs last,
    // after the label has left windows_, so it can open a new window under the same label.
    auto destroyed = std::move(w->on_destroyed);
    // Clearing on_navigate releases whatever it captured now, rather than at the deferred
    // deletion.
    w->on_navigate = nullptr;
    w->host->forget_window(w);
    if (destroyed) destroyed();
}

void HostCallbacks::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kAppId);
    webkit_application_info_set_version(info, 0, 17, 6);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // data is passed on unchanged, as the WebHost that on_create_web_view casts it to.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

// WebDriver asks for a browsing context: the main window first, then new
// windows of the front end.
WebKitWebView* HostCallbacks::on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* host = static_cast<WebHost*>(data);
    // The post-increment tests the count as it stood before this call, so only the first request
    // can reuse the main window. Labels then follow the new count: if the main window is missing,
    // the first request creates "automation-1", and the second request creates "automation-2".
    if (host->automation_windows_++ == 0) {
        auto it = host->windows_.find(kMainLabel);
        if (it != host->windows_.end()) return it->second->view;
    }
    WindowSpec spec{.label = "automation-" + std::to_string(host->automation_windows_),
                    .page = "index.html",
                    .title = kProductName,
                    .width = kMainWidth,
                    .height = kMainHeight};
    WebHost::Window* w = host->create_window(spec);
    return w ? w->view : nullptr;
}

}  // namespace quillomere
