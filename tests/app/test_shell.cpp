// The launcher for tests and benchmarks: the same start-up and window code,
// with switches the launcher itself never has.
//
//   --automation      lets WebKitWebDriver drive the windows, and adds the
//                     test command "__test_emit" {event, payload}, which sends
//                     an event to every window
//   --connect-to H:P:127.0.0.1:Q   (repeatable) and  --ca FILE
//                     the HTTP client's loopback transport, as in qm-call
//   --login-authorize URL  --login-domain D (repeatable)  --login-cert FILE
//                     the login window starts at URL, loads only https pages
//                     of the domains D and accepts the certificate in FILE
//                     (PEM) for the first of them
//   --save-dir DIR    file dialogs show no window: a save dialog chooses
//                     DIR/<suggested name>, an open dialog is cancelled
//   --report-paint    prints "main-start <ns>", "first-paint <ns>" (CLOCK_REALTIME) and
//                     "rss-kb <launcher> <web processes>" at the first paint
//                     of the main window's page, then exits with status 0
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host/web_host.hpp"
#include "event_payload.hpp"
#include "paint_report.hpp"
#include "startup.hpp"

using namespace quillomere;

namespace {

long long g_main_start = 0;

}  // namespace

int main(int argc, char** argv) {
    g_main_start = test::realtime_ns();
    HostOptions options;
    auto read_file = [](const char* path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value && a == "--connect-to") {
            if (!options.test_transport) options.test_transport.emplace();
            options.test_transport->connect_to.push_back(value);
            ++i;
        } else if (value && a == "--ca") {
            if (!options.test_transport) options.test_transport.emplace();
            options.test_transport->extra_ca_pem = read_file(value);
            ++i;
        } else if (value && a.starts_with("--login-")) {
            if (!options.test_login) {
                options.test_login.emplace();
                options.test_login->domains.clear();
            }
            LoginEndpoints& login = *options.test_login;
            if (a == "--login-authorize") login.authorize_base = value;
            else if (a == "--login-domain") login.domains.push_back(value);
            else if (a == "--login-cert") login.extra_cert_pem = read_file(value);
            ++i;
        } else if (value && a == "--save-dir") {
            options.test_file_dialog = [dir = std::string(value)](bool save, const std::string& suggested)
                -> std::optional<std::string> {
                if (!save) return std::nullopt;
                return dir + "/" + suggested;
            };
            ++i;
        } else if (a == "--automation") {
            options.automation = true;
        } else if (a == "--report-paint") {
            options.on_first_paint = [] {
                test::print_paint_report(g_main_start);
                std::_Exit(0);
            };
        }
    }
    if (options.test_login && !options.test_login->domains.empty())
        options.test_login->extra_cert_host = options.test_login->domains.front();
    if (options.automation) {
        options.extra_command = [](App& app, const std::string& name, const JsonValue& args, Responder& reply) {
            if (name != "__test_emit") return false;
            const JsonValue* event = args.find("event");
            const JsonValue* payload = args.find("payload");
            if (!event || !event->is_string()) {
                reply.error("__test_emit needs an event name");
                return true;
            }
            app.emit(*event->as_string(), payload ? test::event_payload(*payload) : EventPayload());
            reply.ok(null_reply());
            return true;
        };
    }
    return run_launcher(std::move(options));
}
