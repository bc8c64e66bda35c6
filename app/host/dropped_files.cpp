/*
 * Turns files dragged from outside onto one of our windows into page events. The first motion of a
 * file drag asks for the "text/uri-list" data, and that answer becomes an enter event. A drop asks
 * for the data again, and that answer becomes the drop event. A leave is held back until the loop
 * is idle, so a motion or drop that comes straight after can cancel it. All four handlers share
 * the Window's drag_active, enter_pending, dropped and leave_pending flags, and on_drag_data reads
 * them to decide what an arriving answer means. Drags that offer no uri-list are left to WebKit.
 */
#include "dropped_files.hpp"

#include "base/text.hpp"
#include "host_window.hpp"

namespace quillomere {

namespace {

// Interned on first use and kept for the process, so every later check is a plain atom comparison.
const GdkAtom& uri_list_atom() {
    static GdkAtom atom = gdk_atom_intern_static_string("text/uri-list");
    return atom;
}

// Walks the targets the drag source offers and is true only if the uri-list target is among them.
// A text or element drag inside the page gives false and is left alone.
bool drag_has_files(GdkDragContext* context) {
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == uri_list_atom()) return true;
    return false;
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(const std::string& uri_list) {
    std::vector<std::string> paths;
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    // The null check on uris lets a null result skip the loop; g_strfreev below also accepts null.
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

// Every handler gets the Window as user data, which is how the four share its drag flags.
void HostCallbacks::connect_drops(WebHost::Window* w) {
    g_signal_connect(w->view, "drag-motion", G_CALLBACK(on_drag_motion), w);
    g_signal_connect(w->view, "drag-leave", G_CALLBACK(on_drag_leave), w);
    g_signal_connect(w->view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(w->view, "drag-data-received", G_CALLBACK(on_drag_data), w);
}

gboolean HostCallbacks::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                      gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    if (!drag_has_files(context)) return FALSE;  // a drag inside the page: WebKit's own
    // A motion cancels any leave still waiting in the idle queue, so leaving and quickly coming
    // back emits nothing.
    w->leave_pending = false;
    // Only the first motion of a drag asks for data; later motions only repeat the copy status.
    if (!w->drag_active) {
        w->drag_active = true;
        w->enter_pending = true;
        // The answer arrives in on_drag_data, where enter_pending makes it a drag-enter event.
        gtk_drag_get_data(widget, context, uri_list_atom(), time);
    }
    // Offering copy and returning TRUE claims the motion from WebKit's own handler.
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

void HostCallbacks::on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    // A leave for a drag we never claimed goes on to WebKit unchanged.
    if (!w->drag_active || !drag_has_files(context)) return;
    // Stops the emission so the view's default leave handling does not run for a file drag we took
    // over.
    g_signal_stop_emission_by_name(widget, "drag-leave");
    w->leave_pending = true;
    // The leave is only marked here and acted on once the loop is idle. A drop or motion that
    // comes first clears leave_pending, and then the idle callback does nothing.
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* win = static_cast<WebHost::Window*>(p);
            if (win->leave_pending) {
                win->leave_pending = false;
                win->drag_active = false;
                win->enter_pending = false;
                // The leave carries an empty paths array, so all three drag events have the same
                // payload shape.
                win->host->app_.emit("qm://drag-leave", {{"paths", EventPayload::array()}});
            }
            return G_SOURCE_REMOVE;
        },
        w);
}

gboolean HostCallbacks::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                    gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    if (!drag_has_files(context)) return FALSE;
    // Cancels the leave that GTK queued just before this drop, so the page never sees a leave
    // ahead of the drop.
    w->leave_pending = false;
    w->dropped = true;
    // The data is asked for again even if the enter already had it; its answer arrives with
    // dropped set.
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
    return TRUE;
}

void HostCallbacks::on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                 GtkSelectionData* selection, guint, guint time, gpointer data) {
    auto* w = static_cast<WebHost::Window*>(data);
    // Data for a drag we did not claim is passed on to the view's own handlers.
    if (!w->drag_active && !w->dropped) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    const guchar* raw = gtk_selection_data_get_data(selection);
    gint len = gtk_selection_data_get_length(selection);
    // GTK gives a length of -1 when a transfer fails; that case, like null data, becomes an empty
    // text and so an empty paths list.
    std::string text = raw && len > 0 ? std::string(reinterpret_cast<const char*>(raw), len) : "";
    EventPayload payload = {{"paths", local_paths_from_uri_list(text)}};
    // dropped wins over enter_pending. After a drop, the first data to arrive is reported as the
    // drop, even if it answers the enter's earlier request. A later answer then finds both flags
    // clear and is ignored.
    if (w->dropped) {
        w->dropped = false;
        w->drag_active = false;
        w->enter_pending = false;
        // Tells the source the drop succeeded and that it must not delete its data.
        gtk_drag_finish(context, TRUE, FALSE, time);
        w->host->app_.emit("qm://drag-drop", payload);
    } else if (w->enter_pending) {
        w->enter_pending = false;
        w->host->app_.emit("qm://drag-enter", payload);
    }
}

}  // namespace quillomere
