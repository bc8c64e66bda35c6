// Inside the host only: one window of ours, and the GTK and WebKit signal
// handlers of the host. Each handler is defined in the file of its part:
// page_bridge.cpp (commands in, the first-paint probe), dropped_files.cpp
// (files dragged onto a window), windows.cpp (navigation, closing,
// automation).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "web_host.hpp"

namespace quillomere {

struct WebHost::Window {
    WebHost* host = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // An outside page: its own web context, no bridge, no events, no drops.
    bool outside = false;
    std::function<bool(const std::string&)> on_navigate;
    std::function<void()> on_destroyed;
    // Dropped files: whether a file drag is over the window, whether its
    // data was asked for at the drop, and whether a leave is pending (GTK
    // sends "leave" just before "drop").
    bool drag_active = false;
    bool enter_pending = false;
    bool dropped = false;
    bool leave_pending = false;
};

struct HostCallbacks {
    // page_bridge.cpp: gives a window of ours its content manager with the
    // page interface, the "qm" message handler and, for the main window when
    // the test entry point asks for it, the first-paint probe.
    static void attach_bridge(WebHost::Window* w, bool paint_probe);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data);
    static void on_paint(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data);

    // dropped_files.cpp: connects the drag signals of a window of ours.
    static void connect_drops(WebHost::Window* w);
    static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                   gpointer data);
    static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data);
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer data);
    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                             guint, guint time, gpointer data);

    // windows.cpp
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data);
    static void on_view_close(WebKitWebView*, gpointer data);
    static void on_destroy(GtkWidget*, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
};

// Runs `fn` later on the GTK thread, from any thread.
void post_to_ui(std::function<void()> fn);

}  // namespace quillomere
