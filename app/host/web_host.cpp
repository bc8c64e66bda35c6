#include "web_host.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "app_info.hpp"
#include "commands/dispatcher.hpp"
#include "image_scheme.hpp"
#include "instances/instance.hpp"

extern "C" {
GResource* qm_ui_get_resource(void);
void qm_ui_register_resource(void);
}

namespace quillomere {

namespace {

constexpr const char* kResourcePrefix = "/de/pimvaro/quillomere";
// Set by the WebHost constructor, and on_ui_thread compares against it, so thread checks mean
// something only once a WebHost exists.
std::thread::id g_ui_thread;

// The page interface every window of ours gets before its own scripts run:
// window.__QM__ with invoke(cmd, args) -> Promise and listen(event, handler)
// -> Promise of an unlisten function. A failed call rejects with the plain
// error text. Events arrive through _emit, which only the host calls.
constexpr const char* kBridgeScript = R"JS((function () {
  'use strict';
  if (window.__QM__) return;
  var channel = window.webkit.messageHandlers.qm;
  var listeners = new Map();
  var nextId = 1;
  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message || e));
    }
    return channel.postMessage(message).then(function (text) {
      var reply = JSON.parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (e) {
      throw String(e && e.message || e);
    });
  }
  function listen(event, handler) {
    var name = String(event);
    var id = nextId++;
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handler);
    return Promise.resolve(function unlisten() {
      var s = listeners.get(name);
      if (s) s.delete(id);
    });
  }
  function emit(name, payloadText) {
    var set = listeners.get(name);
    if (!set || set.size === 0) return;
    var payload = JSON.parse(payloadText);
    Array.from(set.values()).forEach(function (handler) {
      try { handler({ event: name, payload: payload }); } catch (e) { console.error(e); }
    });
  }
  Object.defineProperty(window, '__QM__', {
    value: Object.freeze({ invoke: invoke, listen: listen, _emit: emit }),
    writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Reports the first frame after the document's content was laid out (test
// entry point only).
constexpr const char* kPaintProbeScript = R"JS(document.addEventListener('DOMContentLoaded', function () {
  requestAnimationFrame(function () { requestAnimationFrame(function () {
    window.webkit.messageHandlers.qmpaint.postMessage('painted');
  }); });
});)JS";

// Shown until the front end's own page is part of the program: it calls a
// few commands and shows their replies.
constexpr const char* kPlaceholderPage = R"HTML(<!DOCTYPE html>
<html lang="de"><head><meta charset="utf-8"><title>Quillomere Launcher</title>
<style>body{background:#0F1115;color:#e6e6e6;font:15px sans-serif;margin:2em}code{color:#9fd}</style>
</head><body><h1>Quillomere Launcher</h1>
<p>Version: <code id="version">…</code></p>
<p>Arbeitsspeicher: <code id="memory">…</code> MiB</p>
<p>Einstellungen: <code id="settings">…</code></p>
<script src="/__placeholder.js"></script></body></html>
)HTML";

// Runs after the bridge script, which is injected at document start. Each reply, or the text of
// each rejection, replaces the ellipsis in its field.
constexpr const char* kPlaceholderScript = R"JS((function () {
  function show(id, promise) {
    promise.then(function (v) { document.getElementById(id).textContent = JSON.stringify(v); },
                 function (e) { document.getElementById(id).textContent = 'Fehler: ' + e; });
  }
  show('version', window.__QM__.invoke('app_version', {}));
  show('memory', window.__QM__.invoke('system_memory_mb', {}));
  show('settings', window.__QM__.invoke('get_settings', {}));
})();)JS";

// ---- helpers ----------------------------------------------------------------

void post_to_ui(std::function<void()> fn) {
    // The function moves to the heap, and the idle source owns it: it runs once, then the destroy
    // notify deletes it. g_idle_add_full may be called from any thread.
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

std::string content_type_for(const std::string& path) {
    // Endings are matched case-sensitively, so "a.HTML" is served as application/octet-stream.
    auto ends = [&](const char* ext) { return path.size() >= std::strlen(ext) && path.ends_with(ext); };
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

// The embedded front-end file at `path`, or null; the caller unrefs it.
GBytes* ui_resource(const std::string& path) {
    // Any path containing ".." is refused before the resource is looked up.
    if (path.find("..") != std::string::npos) return nullptr;
    ensure_resources();
    return g_resources_lookup_data((std::string(kResourcePrefix) + "/ui" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE,
                                   nullptr);
}

// nullopt means there is no such resource; an empty resource gives an empty string.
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

// Answers a scheme request. Every header travels in the header set, the
// content type included (WebKit drops a content type given only apart).
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                    GInputStream* stream, gint64 length, bool with_csp) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Built on the first response and kept for the rest of the process.
    static const std::string csp = content_security_policy();
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (with_csp) soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_with_bytes(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                       const std::string& body, bool with_csp) {
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    finish_request(request, status, content_type, stream, static_cast<gint64>(body.size()), with_csp);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    // Decoding first means an encoded "%2E%2E" still reaches the ".." check as "..".
    char* decoded = g_uri_unescape_string(raw ? raw : "/", nullptr);
    std::string path = decoded ? decoded : "";
    g_free(decoded);
    if (path.empty() || path == "/") path = "/index.html";
    // The embedded files are streamed from the program's read-only data as
    // they are, without a copy on the heap.
    if (GBytes* bytes = ui_resource(path)) {
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        finish_request(request, 200, content_type_for(path), stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                       true);
        g_object_unref(stream);
        g_bytes_unref(bytes);
        return;
    }
    // page_file tries the same resource once more, then the built-ins; nullopt there becomes a 404
    // with an empty body.
    if (auto file = page_file(path)) {
        finish_with_bytes(request, 200, file->content_type, file->body, true);
    } else {
        finish_with_bytes(request, 404, "text/plain", "", true);
    }
}

void on_image_scheme(WebKitURISchemeRequest* request, gpointer data) {
    const auto* root = static_cast<const fs::path*>(data);
    // serve_local_image gets the full URI and returns either a file to stream or a complete answer
    // with status and body.
    ImageResponse r = serve_local_image(*root, webkit_uri_scheme_request_get_uri(request));
    if (r.stream_file) {
        GFile* file = g_file_new_for_path(r.stream_file->c_str());
        GFileInputStream* stream = g_file_read(file, nullptr, nullptr);
        g_object_unref(file);
        // The file can disappear between that decision and the read; that case answers 404.
        if (!stream) {
            finish_with_bytes(request, 404, "text/plain", "", false);
            return;
        }
        finish_request(request, 200, r.content_type, G_INPUT_STREAM(stream), static_cast<gint64>(r.stream_size),
                       false);
        g_object_unref(stream);
        return;
    }
    finish_with_bytes(request, r.status, r.content_type, r.body, false);
}

bool is_page_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u.starts_with(std::string(kPageOrigin) + "/");
}

// On success, payload must already be JSON text and is spliced in as is. On failure, it is encoded
// as a JSON string, with invalid UTF-8 replaced.
std::string reply_json(bool ok, const std::string& payload) {
    if (ok) return "{\"ok\":true,\"value\":" + payload + "}";
    return "{\"ok\":false,\"error\":" + nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

// Each ASCII letter becomes a bracket pair of both its cases, and every other character is kept:
// "tar.gz" gives "*.[tT][aA][rR].[gG][zZ]". ext is taken without its leading dot.
std::string glob_pattern(const std::string& ext) {
    // GTK 3 patterns are case-sensitive: "*.[pP][nN][gG]".
    std::string p = "*.";
    for (char c : ext) {
        if (g_ascii_isalpha(c)) {
            p += '[';
            p += static_cast<char>(g_ascii_tolower(c));
            p += static_cast<char>(g_ascii_toupper(c));
            p += ']';
        } else {
            p += c;
        }
    }
    return p;
}

// Interned once on first use, so later checks are plain atom comparisons.
const GdkAtom& uri_list_atom() {
    static GdkAtom atom = gdk_atom_intern_static_string("text/uri-list");
    return atom;
}

// True only if the drag source offers the uri-list target.
bool drag_has_files(GdkDragContext* context) {
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
    return false;
}

}  // namespace

// ---- windows ----------------------------------------------------------------------

struct WebHost::Window {
    // Handlers receive only the Window, and reach the host, its app and its options through this
    // pointer.
    WebHost* host = nullptr;
    // The key of this window in windows_; forget_window uses it, together with a pointer check, to
    // find the entry.
    std::string label;
    // Destroying this toplevel runs on_destroy, which removes the Window from windows_.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set only for windows of ours; after the view is created, the view holds the reference.
    WebKitUserContentManager* content = nullptr;
    // An outside page: its own web context, no bridge, no events, no drops.
    bool outside = false;
    // Consulted only for outside windows; when empty, every navigation with a URI is allowed.
    std::function<bool(const std::string&)> on_navigate;
    // Moved out and called once, when the toplevel is destroyed.
    std::function<void()> on_destroyed;
    // Dropped files: whether a file drag is over the window, whether its
    // data was asked for at the drop, and whether a leave is pending (GTK
    // sends "leave" just before "drop").
    bool drag_active = false;
    // Set by the first motion of a file drag, and cleared when that drag's data answer arrives, by
    // a drop's answer, or by the idle leave.
    bool enter_pending = false;
    bool dropped = false;
    bool leave_pending = false;
};

// Each handler gets a Window or the WebHost as user data, depending on what it was connected with
// in create_window or the constructor.
struct HostCallbacks {
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
        // Always answers through the Responder and returns TRUE, so WebKit leaves the reply to
        // this code.
        auto* w = static_cast<WebHost::Window*>(data);
        WebHost* host = w->host;
        // The context and the reply stay referenced until the answer, which may come from a
        // command task after this handler returns; the answer lambda drops both references.
        JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        webkit_script_message_reply_ref(reply);
        Responder responder([reply, js](bool ok, std::string payload) {
            auto answer = [reply, js, text = reply_json(ok, payload)] {
                JSCValue* v = jsc_value_new_string(js, text.c_str());
                webkit_script_message_reply_return_value(reply, v);
                g_object_unref(v);
                webkit_script_message_reply_unref(reply);
                g_object_unref(js);
            };
            // The reply is only touched on the GTK thread, so an answer from another thread is
            // posted there.
            if (on_ui_thread()) answer();
            else post_to_ui(std::move(answer));
        });
        // Only our own pages may call commands.
        if (!is_page_uri(webkit_web_view_get_uri(w->view))) {
            responder.error("commands are only accepted from the launcher's own pages");
            return TRUE;
        }
        // A message that is not a string becomes an empty text, fails to parse, and the page gets
        // "malformed command message".
        char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
        auto parsed = parse_json(text ? text : "");
        g_free(text);
        const JsonValue* cmd = parsed ? parsed->find("cmd") : nullptr;
        if (!parsed || !parsed->is_object() || !cmd || !cmd->is_string()) {
            responder.error("malformed command message");
            return TRUE;
        }
        const JsonValue* args = parsed->find("args");
        // Missing args become an empty object, the same default the page script sends.
        CommandCall call{*cmd->as_string(), args ? *args : JsonValue(JsonMembers{}), std::move(responder)};
        // Only commands find_command does not know go to the optional extra_command hook. If the
        // hook returns false, the call is dispatched as usual.
        if (!find_command(call.name) && host->options_.extra_command &&
            host->options_.extra_command(host->app_, call.name, call.args, call.reply))
            return TRUE;
        dispatch_command(host->app_, std::move(call));
        return TRUE;
    }

    static void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
        auto* host = static_cast<WebHost*>(data);
        // Only the first paint counts, even if the main page reloads.
        if (host->first_paint_seen_) return;
        host->first_paint_seen_ = true;
        if (host->options_.on_first_paint) host->options_.on_first_paint();
    }

    // Requests for a new window are refused for both kinds of window. Navigations of our pages may
    // only go under kPageOrigin or to about:blank. Navigations of outside pages may go wherever
    // on_navigate allows. Any other decision returns FALSE, so WebKit applies its default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            bool allowed = false;
            if (w->outside) allowed = uri && (!w->on_navigate || w->on_navigate(uri));
            else allowed = is_page_uri(uri) || (uri && std::strcmp(uri, "about:blank") == 0);
            if (allowed) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        // Destroying the toplevel runs on_destroy for this Window.
        gtk_widget_destroy(w->window);
    }

    // on_destroyed is moved out first and called last, after forget_window has removed the label.
    // The callback can therefore open a new window under the same label. on_navigate is cleared so
    // that no later policy call runs it.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        auto destroyed = std::move(w->on_destroyed);
        w->on_navigate = nullptr;
        w->host->forget_window(w);
        if (destroyed) destroyed();
    }

    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        // A drag that offers no uri-list stays with WebKit.
        if (!drag_has_files(context)) return FALSE;  // a drag inside the page: WebKit's own
        // A motion cancels any leave still waiting in the idle queue.
        w->leave_pending = false;
        // Only the first motion of a drag requests the data; its answer becomes the enter event.
        if (!w->drag_active) {
            w->drag_active = true;
            w->enter_pending = true;
            gtk_drag_get_data(widget, context, uri_list_atom(), time);
        }
        gdk_drag_status(context, GDK_ACTION_COPY, time);
        return TRUE;
    }

    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        if (!w->drag_active || !drag_has_files(context)) return;
        // Keeps the view's own leave handling from seeing a file drag we took over.
        g_signal_stop_emission_by_name(widget, "drag-leave");
        w->leave_pending = true;
        // The leave waits until the loop is idle. A drop or motion that arrives first clears
        // leave_pending, and the callback then does nothing. forget_window defers deleting the
        // Window for the same reason.
        g_idle_add(
            [](gpointer p) -> gboolean {
                auto* win = static_cast<WebHost::Window*>(p);
                if (win->leave_pending) {
                    win->leave_pending = false;
                    win->drag_active = false;
                    win->enter_pending = false;
                    win->host->app_.emit("qm://drag-leave", {{"paths", EventPayload::array()}});
                }
                return G_SOURCE_REMOVE;
            },
            w);
    }

    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        if (!drag_has_files(context)) return FALSE;
        // Cancels the leave GTK sent just before this drop.
        w->leave_pending = false;
        w->dropped = true;
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                             guint, guint time, gpointer data) {
        auto* w = static_cast<WebHost::Window*>(data);
        // An answer for a drag we never claimed goes on to the view.
        if (!w->drag_active && !w->dropped) return;
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        const guchar* raw = gtk_selection_data_get_data(selection);
        gint len = gtk_selection_data_get_length(selection);
        // A failed transfer reports a length of -1; that case, like null data, becomes an empty
        // paths list.
        std::string text = raw && len > 0 ? std::string(reinterpret_cast<const char*>(raw), len) : "";
        EventPayload payload = {{"paths", local_paths_from_uri_list(text)}};
        // After a drop, the first answer to arrive is reported as the drop and clears every flag;
        // a later answer finds both flags clear and is ignored.
        if (w->dropped) {
            w->dropped = false;
            w->drag_active = false;
            w->enter_pending = false;
            // Success, without asking the source to delete its data.
            gtk_drag_finish(context, TRUE, FALSE, time);
            w->host->app_.emit("qm://drag-drop", payload);
        } else if (w->enter_pending) {
            w->enter_pending = false;
            w->host->app_.emit("qm://drag-enter", payload);
        }
    }

    // Gives the WebDriver session the application's name and version, and answers its requests for
    // new browsing contexts through on_create_web_view; data is the WebHost.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, kAppId);
        webkit_application_info_set_version(info, 0, 17, 6);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
    }

    // WebDriver asks for a browsing context: the main window first, then new
    // windows of the front end.
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
        auto* host = static_cast<WebHost*>(data);
        // The counter is post-incremented. The first request hands over the main window if it
        // exists. Otherwise that first request creates "automation-1", and later requests create
        // "automation-2", "automation-3" and so on, because the counter has already grown when the
        // label is built.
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
};

// Compares with the thread recorded by the WebHost constructor.
bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

// Runs fn on the GTK thread and waits for it. On that thread it runs fn directly, because waiting
// for a queue only this thread drains would never end. fn and done are captured by reference; they
// stay valid because the caller blocks until set_value.
void run_on_ui_thread(const std::function<void()>& fn) {
    if (on_ui_thread()) {
        fn();
        return;
    }
    std::promise<void> done;
    auto fut = done.get_future();
    post_to_ui([&] {
        fn();
        done.set_value();
    });
    fut.wait();
}

void ensure_resources() {
    static std::once_flag once;
    // call_once registers exactly once, even with concurrent first callers.
    std::call_once(once, [] { qm_ui_register_resource(); });
}

// Embedded ui/ files come first. "/index.html" falls back to the placeholder page only when no
// embedded index exists, and "/__placeholder.js" is always served. Any other missing path, or one
// containing "..", gives nullopt.
std::optional<PageFile> page_file(const std::string& path) {
    if (path.find("..") != std::string::npos) return std::nullopt;
    if (auto bytes = resource_bytes(std::string(kResourcePrefix) + "/ui" + path))
        return PageFile{content_type_for(path), std::move(*bytes)};
    // Until the front end's own page is embedded, a built-in one stands in.
    if (path == "/index.html" && !resource_bytes(std::string(kResourcePrefix) + "/ui/index.html"))
        return PageFile{content_type_for(path), kPlaceholderPage};
    if (path == "/__placeholder.js") return PageFile{content_type_for(path), kPlaceholderScript};
    return std::nullopt;
}

std::string embedded_icon_png() {
    // A missing icon gives an empty string.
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

std::vector<std::string> local_paths_from_uri_list(const std::string& uri_list) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    for (gchar** u = uris; u && *u; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
        if (file) {
            paths.push_back(lossy_utf8(file));
            g_free(file);
        }
    }
    g_strfreev(uris);
    return paths;
}

WebHost::WebHost(App& app, HostOptions options) : app_(app), options_(std::move(options)) {
    g_ui_thread = std::this_thread::get_id();
    ensure_resources();
    context_ = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_secure(security, "quillomere");
    webkit_web_context_register_uri_scheme(context_, "app", on_app_scheme, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, "quillomere", on_image_scheme, new fs::path(app_.root),
                                           [](gpointer p) { delete static_cast<fs::path*>(p); });
    // Automation is allowed only when the options ask for it; sessions then reach
    // on_automation_started with this host.
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(HostCallbacks::on_automation_started), this);
    }
}

// Disconnects only the toplevel's handlers that carry the Window as data, so a toplevel destroyed
// afterwards does not run on_destroy with a Window that windows_ is releasing.
WebHost::~WebHost() {
    // Windows are gone once the loop has ended; drop what remains.
    for (auto& [label, w] : windows_) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
    }
}

WebHost::Window* WebHost::create_window(const WindowSpec& spec) {
    auto w = std::make_unique<Window>();
    w->host = this;
    w->label = spec.label;

    // A non-empty url makes this an outside window; otherwise spec.page is loaded under
    // kPageOrigin.
    w->outside = !spec.url.empty();
    w->on_navigate = spec.on_navigate;
    w->on_destroyed = spec.on_destroyed;
    WebKitSettings* settings = webkit_settings_new();
    // Developer tools are off, and scripts cannot open windows without a user action.
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    if (w->outside) {
        // A web context of its own: no cookies or storage shared with our
        // windows, none of our schemes, and no command bridge.
        WebKitWebContext* own = webkit_web_context_new_ephemeral();
        // The extra PEM certificate is trusted for extra_cert_host only, and only in this window's
        // own context. A PEM that fails to parse is skipped without an error.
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
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), w.get());
        g_signal_connect(w->view, "close", G_CALLBACK(HostCallbacks::on_view_close), w.get());
    } else {
        // Our pages share the default context, with its schemes, and each gets its own content
        // manager carrying the bridge.
        w->content = webkit_user_content_manager_new();
        // Injected into the top frame at document start, so __QM__ exists before the page's own
        // scripts run.
        WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->content, bridge);
        webkit_user_script_unref(bridge);
        g_signal_connect(w->content, "script-message-with-reply-received::qm", G_CALLBACK(HostCallbacks::on_message),
                         w.get());
        webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "qm", nullptr);
        // The paint probe goes only into the main window, and only when something waits for the
        // first paint.
        if (options_.on_first_paint && spec.label == kMainLabel) {
            WebKitUserScript* probe = webkit_user_script_new(kPaintProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                             nullptr);
            webkit_user_content_manager_add_script(w->content, probe);
            webkit_user_script_unref(probe);
            g_signal_connect(w->content, "script-message-received::qmpaint", G_CALLBACK(HostCallbacks::on_paint),
                             this);
            webkit_user_content_manager_register_script_message_handler(w->content, "qmpaint");
        }
        w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                               w->content, "settings", settings, "is-controlled-by-automation",
                                               options_.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_object_unref(w->content);  // the view keeps it
        // The same colour as the placeholder page's background, so the view already shows it
        // before the page has painted.
        GdkRGBA background = {15 / 255.0, 17 / 255.0, 21 / 255.0, 1.0};
        webkit_web_view_set_background_color(w->view, &background);
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(HostCallbacks::on_decide_policy), w.get());
        g_signal_connect(w->view, "close", G_CALLBACK(HostCallbacks::on_view_close), w.get());
        // Only our pages get the drag handlers; outside pages keep WebKit's default drag
        // behaviour.
        g_signal_connect(w->view, "drag-motion", G_CALLBACK(HostCallbacks::on_drag_motion), w.get());
        g_signal_connect(w->view, "drag-leave", G_CALLBACK(HostCallbacks::on_drag_leave), w.get());
        g_signal_connect(w->view, "drag-drop", G_CALLBACK(HostCallbacks::on_drag_drop), w.get());
        g_signal_connect(w->view, "drag-data-received", G_CALLBACK(HostCallbacks::on_drag_data), w.get());
    }

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), spec.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w->window), spec.width, spec.height);
    // The main window always uses the fixed main minimum. Other windows use the spec, and a hint
    // is set only if at least one minimum is positive.
    int min_width = spec.label == kMainLabel ? kMainMinWidth : spec.min_width;
    int min_height = spec.label == kMainLabel ? kMainMinHeight : spec.min_height;
    if (min_width > 0 || min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = min_width;
        hints.min_height = min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // Connected with the Window as data; the destructor disconnects handlers by that same data.
    g_signal_connect(w->window, "destroy", G_CALLBACK(HostCallbacks::on_destroy), w.get());

    // For the page "index.html", the URI is kPageOrigin followed by "/index.html".
    std::string uri = w->outside ? spec.url : std::string(kPageOrigin) + "/" + spec.page;
    webkit_web_view_load_uri(w->view, uri.c_str());
    gtk_widget_show_all(w->window);
    gtk_window_present(GTK_WINDOW(w->window));

    Window* raw = w.get();
    // From here windows_ owns the Window. The raw pointer given to the signals stays valid until
    // forget_window queues its deletion.
    windows_[spec.label] = std::move(w);
    return raw;
}

// The pointer check ignores a Window whose label now belongs to a different entry.
void WebHost::forget_window(Window* window) {
    auto it = windows_.find(window->label);
    if (it == windows_.end() || it->second.get() != window) return;
    // The Window may still be referenced by a pending idle callback of a
    // drag; keep it alive until the loop has run those.
    Window* dying = it->second.release();
    windows_.erase(it);
    g_idle_add(
        [](gpointer p) -> gboolean {
            delete static_cast<Window*>(p);
            return G_SOURCE_REMOVE;
        },
        dying);
    // Quits once, when the last window goes; quitting_ stops this path and exit_app from both
    // calling gtk_main_quit.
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

// With no main window this does nothing and reports success.
Status WebHost::set_main_icon() {
    auto it = windows_.find(kMainLabel);
    if (it == windows_.end()) return {};
    // Raw rows prepared at build time: no decoding and no image loader here.
    std::string_view pixels = embedded_icon_rgba();
    // The pixels must be exactly 256 × 256 × 4 = 262144 bytes before any pixbuf is made.
    if (pixels.size() != std::size_t(kIconSide) * kIconSide * 4) return fail("the embedded icon has no pixels");
    // The pixels live in the program's data, so static bytes are enough.
    GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
    // RGB with alpha, 8 bits per sample, with rows of 256 × 4 = 1024 bytes.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
    // The pixbuf keeps its own reference to the bytes.
    g_bytes_unref(bytes);
    gtk_window_set_icon(GTK_WINDOW(it->second->window), icon);
    g_object_unref(icon);
    return {};
}

void WebHost::run() {
    // With no window open there is nothing that would ever quit the loop, so it is not started.
    if (windows_.empty()) return;
    gtk_main();
}

// The label check and the creation both run on the GTK thread, so two callers cannot both pass the
// check for the same label.
Status WebHost::open(const WindowSpec& spec) {
    Status result;
    run_on_ui_thread([&] {
        if (windows_.contains(spec.label)) result = fail(window_exists_text(spec.label));
        else if (!create_window(spec)) result = fail("the window could not be created");
    });
    return result;
}

// An unknown label is ignored.
void WebHost::focus(const std::string& label) {
    run_on_ui_thread([&] {
        if (auto it = windows_.find(label); it != windows_.end()) {
            gtk_widget_show(it->second->window);
            gtk_window_present(GTK_WINDOW(it->second->window));
        }
    });
}

// An existing window is only presented, and that counts as success.
Status WebHost::open_or_focus(const WindowSpec& spec) {
    Status result;
    run_on_ui_thread([&] {
        if (auto it = windows_.find(spec.label); it != windows_.end()) {
            gtk_window_present(GTK_WINDOW(it->second->window));
            return;
        }
        if (!create_window(spec)) result = fail("the window could not be created");
    });
    return result;
}

bool WebHost::exists(const std::string& label) {
    bool found = false;
    // Read on the GTK thread, where windows_ is changed.
    run_on_ui_thread([&] { found = windows_.contains(label); });
    return found;
}

void WebHost::close(const std::string& label) {
    run_on_ui_thread([&] {
        // Destroying the toplevel runs on_destroy, which erases this entry; the iterator is not
        // used after that.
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

// Only queues the quit, so it returns at once and can be called from any thread.
void WebHost::exit_app() {
    post_to_ui([this] {
        if (!quitting_) {
            quitting_ = true;
            gtk_main_quit();
        }
    });
}

void WebHost::emit(std::string_view event, const EventPayload& payload) {
    // The payload text is built once and sent to every window.
    std::string text = payload.dump(-1, ' ', false, EventPayload::error_handler_t::replace);
    std::string name(event);
    if (on_ui_thread()) {
        send_event_now(name, text);
        return;
    }
    post_to_ui([this, name = std::move(name), text = std::move(text)] { send_event_now(name, text); });
}

// Each of our windows gets the name and payload text as the string arguments e and p, so neither
// is spliced into script source; outside windows are skipped.
void WebHost::send_event_now(const std::string& event, const std::string& payload_json) {
    for (auto& [label, w] : windows_) {
        if (w->outside) continue;  // events are for our own pages only
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "e", "s", event.c_str());
        g_variant_dict_insert(&dict, "p", "s", payload_json.c_str());
        GVariant* args = g_variant_dict_end(&dict);
        // Nothing waits for the result of the call.
        webkit_web_view_call_async_javascript_function(w->view, "if (window.__QM__) window.__QM__._emit(e, p);", -1,
                                                       args, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

std::optional<std::string> WebHost::open_file(const std::vector<FileFilter>& filters) {
    return run_file_dialog(false, "", filters);
}

std::optional<std::string> WebHost::save_file(const std::string& suggested_name,
                                              const std::vector<FileFilter>& filters) {
    return run_file_dialog(true, suggested_name, filters);
}

// On the GTK thread this returns nullopt at once, because waiting there would block the loop that
// shows the dialog. When the test hook is set, it answers in place of GTK.
std::optional<std::string> WebHost::run_file_dialog(bool save, const std::string& suggested,
                                                    const std::vector<FileFilter>& filters) {
    // Dialogs are opened by command tasks, which wait here while the
    // user-interface thread keeps running the dialog and the windows.
    if (on_ui_thread()) return std::nullopt;
    if (options_.test_file_dialog) return options_.test_file_dialog(save, suggested);
    // The promise lives in a shared Pending, so both the waiting task and the response handler
    // keep it alive.
    struct Pending {
        std::promise<std::optional<std::string>> result;
    };
    auto pending = std::make_shared<Pending>();
    auto future = pending->result.get_future();
    // The filters and the suggested name are copied into the task, which runs later on the GTK
    // thread.
    post_to_ui([this, pending, save, suggested, filters] {
        GtkWindow* parent = nullptr;
        // The main window, if there is one, is the dialog's parent.
        if (auto it = windows_.find(kMainLabel); it != windows_.end()) parent = GTK_WINDOW(it->second->window);
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                        nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            // Each extension becomes a case-insensitive glob, so "png" also matches "SHOT.PNG".
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, glob_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
        }
        // The handler's data is a heap shared_ptr, deleted by the closure's destroy notify when
        // the dialog is finalized.
        auto* keep = new std::shared_ptr<Pending>(pending);
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                auto* p = static_cast<std::shared_ptr<Pending>*>(data);
                std::optional<std::string> chosen;
                // Cancelling, closing the dialog, or accepting without a local file name all give
                // nullopt.
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        // The bytes as the file system has them: a name that is
                        // not UTF-8 must still name the file the player chose.
                        chosen = std::string(name);
                        g_free(name);
                    }
                }
                (*p)->result.set_value(std::move(chosen));
                // Drops the reference from gtk_file_chooser_native_new, so the dialog goes away
                // after its response.
                g_object_unref(d);
            }),
            keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    // Blocks this command task until the response handler sets the result.
    return future.get();
}

}  // namespace quillomere
