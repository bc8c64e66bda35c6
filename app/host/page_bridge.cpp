// The bridge between a page of ours and the backend: commands come in as
// script messages, replies and events go out through the page's script.
#include "host_window.hpp"

#include <string>

#include "commands/dispatcher.hpp"
#include "schemes.hpp"

namespace quillomere {

namespace {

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

// Builds the text the page's invoke parses. On success, payload must already be JSON and is
// spliced in as is: ok with "42" gives {"ok":true,"value":42}. On failure, the text is encoded as
// a JSON string, replacing invalid UTF-8 instead of throwing, so the promise rejects with that
// plain string.
std::string reply_json(bool ok, const std::string& payload) {
    if (ok) return "{\"ok\":true,\"value\":" + payload + "}";
    return "{\"ok\":false,\"error\":" + nlohmann::json(payload).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

}  // namespace

// Scripts and message handlers are set on a new content manager, so they are in place before any
// view made with it loads a page.
void HostCallbacks::attach_bridge(WebHost::Window* w, bool paint_probe) {
    w->content = webkit_user_content_manager_new();
    // Injected into the top frame at document start, so __QM__ exists before the page's own
    // scripts run, and subframes do not get it.
    WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, bridge);
    // The content manager holds its own reference to the script, so this one can go.
    webkit_user_script_unref(bridge);
    // The handler name is the signal detail, so only messages posted to the "qm" handler reach
    // on_message.
    g_signal_connect(w->content, "script-message-with-reply-received::qm", G_CALLBACK(on_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "qm", nullptr);
    if (paint_probe) {
        WebKitUserScript* probe = webkit_user_script_new(kPaintProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                         nullptr);
        webkit_user_content_manager_add_script(w->content, probe);
        webkit_user_script_unref(probe);
        // The paint handler gets the WebHost, not the Window, because first_paint_seen_ belongs to
        // the whole host.
        g_signal_connect(w->content, "script-message-received::qmpaint", G_CALLBACK(on_paint), w->host);
        webkit_user_content_manager_register_script_message_handler(w->content, "qmpaint");
    }
}

// Returns TRUE on every path, which tells WebKit the reply is taken over here and answered through
// the Responder, either now or later from a command task.
gboolean HostCallbacks::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    WebHost* host = w->host;
    // The JS context and the reply are referenced because the answer may come after this handler
    // has returned. The answer lambda drops both references once it has returned the value.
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
        // The reply is only touched on the GTK thread; an answer produced on another thread is
        // posted there.
        if (on_ui_thread()) answer();
        else post_to_ui(std::move(answer));
    });
    // Only our own pages may call commands.
    if (!is_page_uri(webkit_web_view_get_uri(w->view))) {
        responder.error("commands are only accepted from the launcher's own pages");
        return TRUE;
    }
    // A message that is not a string becomes an empty text. That fails to parse, and the page gets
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
    // Missing args become an empty object, the same default the page script uses.
    CommandCall call{*cmd->as_string(), args ? *args : JsonValue(JsonMembers{}), std::move(responder)};
    // Only names unknown to find_command are offered to the optional extra_command hook. When it
    // returns true, it has taken the call; otherwise the call goes to dispatch_command as usual.
    if (!find_command(call.name) && host->options_.extra_command &&
        host->options_.extra_command(host->app_, call.name, call.args, call.reply))
        return TRUE;
    dispatch_command(host->app_, std::move(call));
    return TRUE;
}

void HostCallbacks::on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* host = static_cast<WebHost*>(data);
    // Reports only the first paint, even if the page reloads and the probe fires again.
    if (host->first_paint_seen_) return;
    host->first_paint_seen_ = true;
    if (host->options_.on_first_paint) host->options_.on_first_paint();
}

// Callable from any thread. The payload is serialized once on the caller's thread, with invalid
// UTF-8 replaced, and delivery always happens on the GTK thread.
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

// Runs on the GTK thread. Each of our windows receives the event name and the payload text as the
// string arguments e and p, so neither is spliced into script source. A page without __QM__ skips
// the call, and _emit parses p itself.
void WebHost::send_event_now(const std::string& event, const std::string& payload_json) {
    for (auto& [label, w] : windows_) {
        if (w->outside) continue;  // events are for our own pages only
        GVariantDict dict;
        g_variant_dict_init(&dict, nullptr);
        g_variant_dict_insert(&dict, "e", "s", event.c_str());
        g_variant_dict_insert(&dict, "p", "s", payload_json.c_str());
        GVariant* args = g_variant_dict_end(&dict);
        // No cancellable and no callback: the result of the call is not looked at.
        webkit_web_view_call_async_javascript_function(w->view, "if (window.__QM__) window.__QM__._emit(e, p);", -1,
                                                       args, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

}  // namespace quillomere
