/*
 * Drives the launcher in real windows for tests. The RealWindow constructor starts Xvfb and reads
 * the display number it reports through a pipe. It then starts WebKitWebDriver on a port of the
 * driver's own choosing, found again through /proc. open_session has the driver start the shell
 * binary with the given switches, and command and its wrappers (scripts, clicks, keys, wheel) send
 * WebDriver requests under that session. Free helpers find X windows by title and process, read an
 * icon's head, and write the root window as a PNG built by hand with zlib. A non-empty failure_
 * from the constructor makes open_session return it at once.
 */
#include "real_window.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <httplib.h>

#include "mock_https.hpp"
#include "testutil.hpp"

// Last: Xlib defines macros (Success, Status, None) that clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

namespace quillomere::test {

using nlohmann::json;

// Descriptors 0 and 1, and 2 unless QM_WINDOW_TEST_VERBOSE is set, point at /dev/null in the
// child. The closefrom action then closes every descriptor above keep_fd, or above 2 when none is
// kept.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int keep_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (!std::getenv("QM_WINDOW_TEST_VERBOSE")) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, keep_fd >= 0 ? keep_fd + 1 : 3);
    // The pointer arrays point into the strings of argv and env, so those must live until
    // posix_spawnp returns. Each array ends in the null pointer exec expects.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // Any nonzero result from posix_spawnp, such as a program that is not found, becomes -1.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Binding to port 0 lets the kernel choose a free loopback port, and getsockname reads it back.
// The socket is closed at once, so the port is only free at that moment.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

namespace {

// Windows can go away between XQueryTree and the reading of their
// properties. Xlib's default handler ends the whole test process on that
// BadWindow; the calls below report failure instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The mapped top-level window of process `pid` (any process when 0) titled
// `title`, or 0.
Window find_window(Display* d, const std::string& title, pid_t pid) {
    // The handler is installed for the whole process before any query, because windows may vanish
    // while the loop reads them.
    XSetErrorHandler(ignore_x_error);
    Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    // Only the direct children of the root are searched. Without a window manager that reparents,
    // these are the top-level windows.
    if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False), utf8 = XInternAtom(d, "UTF8_STRING", False);
    for (unsigned i = 0; i < n && !found; ++i) {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        XWindowAttributes attrs;
        // Up to 1024 32-bit units of _NET_WM_NAME are read as UTF8_STRING. With format 8, `items`
        // is the byte count, so the title is compared byte for byte and in full.
        if (XGetWindowProperty(d, children[i], net_name, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success &&
            data) {
            bool named = std::string(reinterpret_cast<char*>(data), items) == title;
            XFree(data);
            unsigned char* pid_data = nullptr;
            Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
            // _NET_WM_PID is read only for a window whose title matched. Xlib hands format-32 data
            // back as an array of long, hence the unsigned long read.
            if (named &&
                XGetWindowProperty(d, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &pid_data) == Success &&
                pid_data) {
                bool ours = items == 1 &&
                            (pid == 0 || static_cast<pid_t>(*reinterpret_cast<unsigned long*>(pid_data)) == pid);
                XFree(pid_data);
                // IsViewable also needs every ancestor mapped. The loop stops at the first window
                // that passes all three checks.
                if (ours && XGetWindowAttributes(d, children[i], &attrs) && attrs.map_state == IsViewable)
                    found = children[i];
            }
        }
    }
    if (children) XFree(children);
    return found;
}

// Sends the WM_DELETE_WINDOW client message a window manager sends when the close button is
// pressed. XFlush puts it on the wire now rather than with the next request.
void ask_to_close(Display* d, Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
    XFlush(d);
}

// The loopback TCP port process `pid` listens on, or 0 while it listens on none.
int listening_port(pid_t pid) {
    // Each symlink under /proc/<pid>/fd is kept as text. Socket descriptors read
    // "socket:[<inode>]", which is matched against the inode column below.
    std::set<std::string> sockets;  // "socket:[<inode>]" of each of its descriptors
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        fs::path target = fs::read_symlink(fd.path(), link_ec);
        if (!link_ec) sockets.insert(target.string());
    }
    // Lines of "sl local_address rem_address st ... inode ...", addresses as
    // hexadecimal "<ip>:<port>", state 0A for a listening socket.
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    // The first line of /proc/net/tcp is the column header. Only this IPv4 table is read.
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The inode is the tenth whitespace-separated field.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        auto colon = local.find(':');
        // The port is hexadecimal after the colon. For example, local "0100007F:1F90" in state 0A
        // gives 0x1F90 = 8080. The first listening socket of the process wins.
        if (state == "0A" && colon != std::string::npos && sockets.contains("socket:[" + inode + "]"))
            return static_cast<int>(std::stoul(local.substr(colon + 1), nullptr, 16));
    }
    return 0;
}

// The parent process id of `pid`, or 0.
pid_t parent_of(pid_t pid) {
    // /proc/<pid>/stat reads "pid (comm) state ppid ...". comm may hold spaces or ')', so parsing
    // starts after the last ')'. A missing process yields an empty line and so 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) != 2) return 0;
    return static_cast<pid_t>(ppid);
}

}  // namespace

// eventually retries find_window every 50 ms until `limit`, and the lambda keeps the last window
// found for the close request.
bool wait_for_window(const std::string& display, const std::string& title, pid_t pid, bool close,
                     std::chrono::milliseconds limit) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    Window w = 0;
    bool shown = eventually([&] { return (w = find_window(d, title, pid)) != 0; }, limit);
    if (shown && close) ask_to_close(d, w);
    XCloseDisplay(d);
    return shown;
}

// Only the first two values, the width and height, are fetched. `after` counts the bytes still
// left, so after / 4 is the remaining 32-bit values. One 16x16 picture leaves 256 values: after is
// 1024 and the result is {16, 16, 256}.
std::vector<unsigned long> window_icon_head(const std::string& display, const std::string& title, pid_t pid) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {};
    std::vector<unsigned long> head;
    if (Window w = find_window(d, title, pid)) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL, &type, &format,
                               &items, &after, &data) == Success) {
            // Any other count, such as a missing property, leaves the result empty.
            if (items == 2)
                head = {reinterpret_cast<unsigned long*>(data)[0], reinterpret_cast<unsigned long*>(data)[1], after / 4};
            if (data) XFree(data);
        }
    }
    XCloseDisplay(d);
    return head;
}

// The root window is read whole. Each row becomes a filter byte of 0 followed by three bytes per
// pixel, the layout the IHDR chunk below declares.
bool save_screen_png(const std::string& display, const fs::path& out) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    XWindowAttributes attrs;
    XGetWindowAttributes(d, DefaultRootWindow(d), &attrs);
    XImage* image = XGetImage(d, DefaultRootWindow(d), 0, 0, static_cast<unsigned>(attrs.width),
                              static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
    if (!image) {
        XCloseDisplay(d);
        return false;
    }
    const auto w = static_cast<unsigned>(attrs.width), h = static_cast<unsigned>(attrs.height);
    std::string rows;
    // Each row takes 1 + 3·width bytes. A 1280x1024 screen needs 1024 · 3841 = 3,933,184 bytes.
    rows.reserve(static_cast<std::size_t>(h) * (w * 3 + 1));
    for (unsigned y = 0; y < h; ++y) {
        rows += '\0';  // filter type: none
        for (unsigned x = 0; x < w; ++x) {
            // Red is taken from bits 16–23, green from 8–15 and blue from 0–7 of the pixel value.
            unsigned long px = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            rows += static_cast<char>((px >> 16) & 0xFF);
            rows += static_cast<char>((px >> 8) & 0xFF);
            rows += static_cast<char>(px & 0xFF);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(d);

    // compressBound is zlib's upper limit for the output. compress writes a zlib stream, the
    // format PNG expects inside IDAT, and packed_size is then cut down to what was written.
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                 static_cast<uLong>(rows.size())) != Z_OK)
        return false;
    packed.resize(packed_size);

    // PNG stores lengths and sizes as big-endian 32-bit values.
    auto be32 = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    std::string png = "\x89PNG\r\n\x1a\n";
    // Each chunk is the data length, the type, the data, then a CRC-32 over type and data only.
    auto chunk = [&](const std::string& type, const std::string& data) {
        std::string body = type + data;
        png += be32(static_cast<std::uint32_t>(data.size())) + body;
        png += be32(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    };
    // The five bytes are bit depth 8, colour type 2 (RGB), compression 0, filter 0 and no
    // interlace.
    chunk("IHDR", be32(w) + be32(h) + std::string{8, 2, 0, 0, 0});  // 8 bits, RGB
    chunk("IDAT", packed);
    chunk("IEND", "");
    fs::create_directories(out.parent_path());
    std::ofstream file(out, std::ios::binary);
    file << png;
    // The result is the stream's state after the write, so a folder that cannot be opened gives
    // false.
    return bool(file);
}

// An empty variable counts as unset, so the build-time QM_TEST_OUTPUT_DIR is used.
fs::path test_output_dir() {
    const char* env = std::getenv("QM_TEST_OUTPUT_DIR");
    return env && *env ? fs::path(env) : fs::path(QM_TEST_OUTPUT_DIR);
}

// The mock's server PEM is written under `home` so the login switch can name a file. Each
// connect-to rule of the mock adds a "--connect-to" pair after the fixed switches.
json shell_args(const MockHttps& https, const fs::path& home) {
    const fs::path login_cert = home / "login-cert.pem";
    write_text(login_cert, MockHttps::server_pem());
    json args = {"--automation", "--ca", MockHttps::ca_file().string(), "--login-authorize",
                 "https://localhost:" + std::to_string(https.port()) + "/authorize", "--login-domain", "localhost",
                 "--login-cert", login_cert.string()};
    for (const std::string& rule : https.connect_to()) {
        args.push_back("--connect-to");
        args.push_back(rule);
    }
    return args;
}

// The page sends the browser to the desktop redirect URI with a fixed code. It copies the `state`
// query parameter of its own URL, so a sign-in flow that checks state still matches.
void serve_instant_login(MockHttps& https) {
    https.route("https://localhost/authorize", [](const RecordedRequest&) {
        return Reply{.status = 200,
                     .body = "<!doctype html><meta charset=utf-8><title>Anmelden</title><script>\n"
                             "location.href = 'https://login.live.com/oauth20_desktop.srf?code=M.C5_BAY.2%2B2&state=' +"
                             " new URLSearchParams(location.search).get('state');\n</script>",
                     .content_type = "text/html"};
    });
}

// Each step stores its failure in failure_ and returns, so later steps run only when earlier ones
// succeeded.
RealWindow::RealWindow(fs::path home, std::vector<std::string> extra_env, const std::string& screen)
    : home_(std::move(home)) {
    // Xvfb picks a free display and writes its number to our pipe.
    int fds[2];
    // Both ends start close-on-exec, so neither leaks into later spawns.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure_ = "no pipe";
        return;
    }
    int wfd = fds[1];
    // Only the write end loses close-on-exec. Passing it as keep_fd also keeps spawn from closing
    // it in Xvfb.
    fcntl(wfd, F_SETFD, 0);
    xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(wfd), "-screen", "0", screen + "x24", "-nolisten", "tcp"},
                  {"PATH=/usr/bin:/bin"}, wfd);
    // The parent drops its copy of the write end. If Xvfb exits without writing, read then sees
    // end of file instead of blocking.
    close(wfd);
    if (xvfb_ <= 0) {
        close(fds[0]);
        failure_ = "Xvfb could not be started";
        return;
    }
    // Read up to the line break: Xvfb may write the number and the line
    // break separately, and fails when the pipe is closed in between.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
        failure_ = "Xvfb did not report its display";
        return;
    }
    display_ = ":" + number;

    // HOME, the XDG data folder and the runtime folder all lie in `home`, so data_root() is
    // home/data/quillomere. Later entries of extra_env follow these.
    env_ = {"DISPLAY=" + display_, "HOME=" + home_.string(), "XDG_DATA_HOME=" + (home_ / "data").string(),
            "XDG_RUNTIME_DIR=" + home_.string(), "PATH=/usr/bin:/bin", "GDK_BACKEND=x11", "LANG=C.UTF-8",
            "NO_AT_BRIDGE=1"};
    env_.insert(env_.end(), extra_env.begin(), extra_env.end());
    // The driver binds a port of its own choosing, read back from its
    // listening socket: a free port picked here and handed over could be
    // taken by another process (another test's driver) in between.
    driver_ = spawn({"WebKitWebDriver", "--port=0"}, env_);
    if (driver_ <= 0) {
        failure_ = "WebKitWebDriver could not be started";
        return;
    }
    int port = 0;
    // listening_port is polled every 50 ms for up to 20 s, until the driver's process has a
    // listening socket.
    if (!eventually([&] { return (port = listening_port(driver_)) != 0; })) {
        failure_ = "WebKitWebDriver did not listen";
        return;
    }
    http_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    // A request fails only after 60 s without an answer.
    http_->set_read_timeout(60, 0);
    // /status is retried until the driver answers at all, whatever the status.
    if (!eventually([this] { return bool(http_->Get("/status")); })) failure_ = "WebKitWebDriver did not answer";
}

// The session is ended first, while the driver still runs to stop the launcher. waitpid reaps each
// child so none is left a zombie, and the driver goes before Xvfb.
RealWindow::~RealWindow() {
    close_session();
    for (pid_t* p : {&driver_, &xvfb_}) {
        if (*p > 0) {
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = -1;
        }
    }
}

// The caller's capabilities are copied, and webkitgtk:browserOptions is always replaced by the
// shell binary and `args`.
std::string RealWindow::open_session(const json& args, const json& capabilities) {
    if (!failure_.empty()) return failure_;
    json always = capabilities;
    always["webkitgtk:browserOptions"] = {{"binary", QM_TEST_SHELL_PATH}, {"args", args}};
    json caps = {{"capabilities", {{"alwaysMatch", always}}}};
    auto res = http_->Post("/session", caps.dump(), "application/json");
    if (!res) return "no answer to the new session";
    // Parsing does not throw: bad JSON gives a discarded value, which is not an object, so the raw
    // body is returned as the reason.
    json body = json::parse(res->body, nullptr, false);
    if (!body.is_object() || !body["value"].contains("sessionId")) return res->body;
    session_ = body["value"]["sessionId"];
    return "";
}

// The DELETE is sent only for an open session, and session_ is cleared either way, so a second
// call sends nothing.
void RealWindow::close_session() {
    if (http_ && !session_.empty()) http_->Delete("/session/" + session_);
    session_.clear();
}

// Every numeric /proc entry whose exe link is the shell binary is checked. The first whose
// ancestry reaches driver_ is returned.
pid_t RealWindow::launcher_pid() const {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        // A process whose link cannot be read gives an empty path and is skipped.
        if (fs::read_symlink(entry.path() / "exe", link_ec) != fs::path(QM_TEST_SHELL_PATH)) continue;
        // Ours when the driver is among its forebears.
        for (pid_t p = std::stoi(name); p > 1; p = parent_of(p))
            if (p == driver_) return std::stoi(name);
    }
    return 0;
}

// Methods other than GET and DELETE are sent as POST with `body` as JSON.
json RealWindow::command(const std::string& method, const std::string& path, const json& body) const {
    std::string url = "/session/" + session_ + path;
    httplib::Result res = method == "GET"      ? http_->Get(url)
                          : method == "DELETE" ? http_->Delete(url)
                                               : http_->Post(url, body.dump(), "application/json");
    if (!res) return json{{"error", "no answer"}};
    json parsed = json::parse(res->body, nullptr, false);
    // WebDriver puts both results and errors under "value". An answer that is not a JSON object
    // becomes {"error": body}.
    return parsed.is_object() ? parsed["value"] : json{{"error", res->body}};
}

json RealWindow::run_async(const std::string& body) const {
    // WebDriver passes the completion callback as the last script argument, and `done` is bound to
    // it before the caller's script.
    return command("POST", "/execute/async",
                   {{"script", "var done = arguments[arguments.length - 1];\n" + body}, {"args", json::array()}});
}

json RealWindow::run_sync(const std::string& body) const {
    // The script runs with an empty argument list.
    return command("POST", "/execute/sync", {{"script", body}, {"args", json::array()}});
}

json RealWindow::click(const std::string& selector) const {
    json el = command("POST", "/element", {{"using", "css selector"}, {"value", selector}});
    // A found element is an object with one member keyed by the element identifier. Its value is
    // the element id used in the click URL.
    if (!el.is_object() || el.empty() || el.contains("error")) return el;
    // The POST sends an empty JSON object as its body.
    return command("POST", "/element/" + el.begin().value().get<std::string>() + "/click");
}

json RealWindow::wheel_notch(int x, int y) const {
    // A positive deltaY of 120 scrolls down by one notch, with x and y relative to the viewport.
    json answer = command("POST", "/actions",
                          {{"actions", json::array({{{"type", "wheel"},
                                                     {"id", "wheel"},
                                                     {"actions", json::array({{{"type", "scroll"},
                                                                               {"x", x},
                                                                               {"y", y},
                                                                               {"deltaX", 0},
                                                                               {"deltaY", 120},
                                                                               {"origin", "viewport"}}})}}})}});
    // The driver keeps an input source's state between calls: released, the
    // next notch is a new turn of the wheel.
    command("DELETE", "/actions");
    return answer;
}

json RealWindow::press(const std::string& key) const {
    // keyDown then keyUp of the same value give one full press.
    json answer = command("POST", "/actions",
                          {{"actions", json::array({{{"type", "key"},
                                                     {"id", "keys"},
                                                     {"actions", json::array({{{"type", "keyDown"}, {"value", key}},
                                                                              {{"type", "keyUp"}, {"value", key}}})}}})}});
    // Releasing the input sources resets the key state, so the next press starts from no key held.
    command("DELETE", "/actions");
    return answer;
}

bool RealWindow::screenshot(const std::string& name) const {
    // The file is <name>.png in test_output_dir(), and the parent folders are created when needed.
    return save_screen_png(display_, test_output_dir() / (name + ".png"));
}

}  // namespace quillomere::test
