// The host itself: the GTK thread, the web context of our windows and the
// event loop. Its parts live beside it: schemes.cpp, page_bridge.cpp,
// windows.cpp, dropped_files.cpp and dialogs.cpp.
#include "web_host.hpp"

#include <future>
#include <thread>

#include "host_window.hpp"
#include "resources.hpp"
#include "schemes.hpp"

namespace quillomere {

namespace {

std::thread::id g_ui_thread;

}  // namespace

void post_to_ui(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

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

WebHost::WebHost(App& app, HostOptions options) : app_(app), options_(std::move(options)) {
    g_ui_thread = std::this_thread::get_id();
    ensure_resources();
    context_ = webkit_web_context_get_default();
    register_schemes(context_, app_.root);
    if (options_.automation) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(HostCallbacks::on_automation_started), this);
    }
}

WebHost::~WebHost() {
    // Windows are gone once the loop has ended; drop what remains.
    for (auto& [label, w] : windows_) {
        g_signal_handlers_disconnect_by_data(w->window, w.get());
    }
}

void WebHost::run() {
    if (windows_.empty()) return;
    gtk_main();
}

void WebHost::exit_app() {
    post_to_ui([this] {
        if (!quitting_) {
            quitting_ = true;
            gtk_main_quit();
        }
    });
}

}  // namespace quillomere
