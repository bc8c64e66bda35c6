// The file dialogs: GTK's native file chooser, run on the GTK thread while
// the command task that asked for it waits.
#include "host_window.hpp"

#include <future>
#include <memory>

#include "app_info.hpp"

namespace quillomere {

namespace {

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

}  // namespace

std::optional<std::string> WebHost::open_file(const std::vector<FileFilter>& filters) {
    return run_file_dialog(false, "", filters);
}

std::optional<std::string> WebHost::save_file(const std::string& suggested_name,
                                              const std::vector<FileFilter>& filters) {
    return run_file_dialog(true, suggested_name, filters);
}

std::optional<std::string> WebHost::run_file_dialog(bool save, const std::string& suggested,
                                                    const std::vector<FileFilter>& filters) {
    // Dialogs are opened by command tasks, which wait here while the
    // user-interface thread keeps running the dialog and the windows.
    if (on_ui_thread()) return std::nullopt;
    if (options_.test_file_dialog) return options_.test_file_dialog(save, suggested);
    struct Pending {
        std::promise<std::optional<std::string>> result;
    };
    auto pending = std::make_shared<Pending>();
    auto future = pending->result.get_future();
    post_to_ui([this, pending, save, suggested, filters] {
        GtkWindow* parent = nullptr;
        if (auto it = windows_.find(kMainLabel); it != windows_.end()) parent = GTK_WINDOW(it->second->window);
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(nullptr, parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN,
                                        nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_select_multiple(chooser, FALSE);
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, glob_pattern(ext).c_str());
            gtk_file_chooser_add_filter(chooser, filter);
        }
        if (save) {
            gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
            if (!suggested.empty()) gtk_file_chooser_set_current_name(chooser, suggested.c_str());
        }
        auto* keep = new std::shared_ptr<Pending>(pending);
        g_signal_connect_data(
            dialog, "response",
            G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                auto* p = static_cast<std::shared_ptr<Pending>*>(data);
                std::optional<std::string> chosen;
                if (response == GTK_RESPONSE_ACCEPT) {
                    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                        // The bytes as the file system has them: a name that is
                        // not UTF-8 must still name the file the player chose.
                        chosen = std::string(name);
                        g_free(name);
                    }
                }
                (*p)->result.set_value(std::move(chosen));
                g_object_unref(d);
            }),
            keep, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(data); },
            GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    return future.get();
}

}  // namespace quillomere
