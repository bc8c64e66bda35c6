#include "startup.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "app_info.hpp"
#include "desktop_entry.hpp"
#include "discord.hpp"
#include "host/resources.hpp"
#include "net/http.hpp"
#include "base/paths.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "content/mod_update.hpp"
#include "instances/instance.hpp"
#include "launch/reattach.hpp"
#include "content/staging.hpp"
#include "packs/pack_install.hpp"
#include "update/update.hpp"

namespace quillomere {

namespace {

std::string g_exe_path;
std::once_flag g_exe_once;

[[noreturn]] void fatal(const std::string& message, const std::string& cause = "") {
    std::string line = cause.empty() ? message : message + ": " + cause;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

}  // namespace

void create_data_folders(const fs::path& root) {
    for (const char* name : {"instances", "libraries", "assets", "versions", "runtimes", "cache"}) {
        std::error_code ec;
        fs::create_directories(root / name, ec);
        if (ec) return;
    }
}

void default_dmabuf_renderer_off() {
    if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

const std::string& launcher_exe_path() { return g_exe_path; }

void capture_launcher_exe_path() {
    std::call_once(g_exe_once, [] {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (!ec) g_exe_path = p.string();
    });
}

void remove_startup_leftovers() {
    std::string exe = launcher_exe_path();
    if (exe.empty()) {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return;
        exe = p.string();
    }
    remove_update_leftovers(fs::path(exe));
}

StartedBackend start_backend(const std::optional<fs::path>& root) {
    StartedBackend started;
    // 2. Desktop entry and icon when running as an AppImage.
    install_desktop_entry(embedded_icon_png());
    // 4., 5.
    capture_launcher_exe_path();
    remove_startup_leftovers();
    // 6. - 8. The data root, its folders and the settings.
    started.root = root ? *root : data_dir();
    create_data_folders(started.root);
    // Instances whose pack install or removal a killed launcher left
    // half-done, and the downloads its installs and updates left in "cache".
    remove_unfinished_installs(started.root);
    remove_unfinished_removals(started.root);
    remove_abandoned_staging(started.root);
    // Mod updates a killed launcher left in the middle of a switch.
    recover_mod_updates(started.root);
    started.settings = load_settings(started.root);
    // 9. The presence state and its Discord task.
    started.presence = start_discord_presence(started.settings);
    // 11. Games still running from an earlier run, found before the page can
    // ask which instances run.
    started.found_games = scan_running_games(started.root);
    return started;
}

Result<HttpClient> start_http_client(const std::optional<TransportOverride>& test_transport) {
    return test_transport ? build_http_client_for_tests(*test_transport) : build_http_client();
}

int run_launcher(HostOptions options) {
    // 1. The program name: the window class and the desktop's idea of who we are.
    const std::string id = kAppId;
    if (id.find('\0') != std::string::npos) fatal("no NUL in the id");
    g_set_prgname(id.c_str());
    // 3. For the web view, before any thread starts.
    default_dmabuf_renderer_off();
    auto [root, settings, presence, found_games] = start_backend();
    TaskPool tasks;
    // 12. The shared HTTP client and the App. Building the client calls
    // nothing in libcurl or OpenSSL: its engine thread starts with the first
    // request and sets up the library and the root certificates then, so
    // neither is set up before the window's first frame.
    if (!gtk_init_check(nullptr, nullptr)) fatal("error while running quillomere", "cannot open the display");
    auto client = start_http_client(options.test_transport);
    if (!client) fatal("http client", client.error().text());

    SystemProcesses processes;
    AppServices services{&tasks, nullptr, nullptr, &processes};
    App app(root, std::move(*client), presence, std::move(settings), services);
    if (options.test_login) app.login = *options.test_login;
    WebHost host(app, std::move(options));
    app.services.dialogs = &host;
    app.services.windows = &host;
    app.set_event_outlet(&host);

    // 13. The main window, then the start-up hook: the games found again,
    // then the window icon.
    if (auto opened = host.open_main_window(); !opened) {
        std::fprintf(stderr, "%s\n", opened.error().text().c_str());
        std::abort();
    }
    reattach_running_games(game_host(app), found_games);
    if (auto icon = host.set_main_icon(); !icon) std::fprintf(stderr, "window icon: %s\n", icon.error().text().c_str());
    host.run();
    app.set_event_outlet(nullptr);
    // Nothing is awaited at exit: running tasks and games are left alone.
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace quillomere
