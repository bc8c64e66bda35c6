// qm-call: the headless command runner. It builds the real App and command
// dispatcher without a window on a given data root, reads one command per
// input line as {"cmd": ..., "args": {...}} and prints one JSON line per reply
// ({"ok": value} or {"error": text}), per event ({"event": name, "payload":
// value}), per window action ({"window": action, "label": ...}) and per
// program start ({"spawn": [argv...]}). See usage() for the flags and the
// other kinds of input line. It starts as the launcher does, window apart
// (start_backend: the data folders, the half-made pack installs and removals removed,
// the settings, the games an earlier run left running found and watched).
// Exits 0 once the input has ended and every command has replied.
#include <condition_variable>
#include <cstdio>
#include <set>
#include <thread>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "discord.hpp"
#include "event_payload.hpp"
#include "base/fsutil.hpp"
#include "net/http.hpp"
#include "base/settings.hpp"
#include "startup.hpp"
#include "base/tasks.hpp"
#include "launch/reattach.hpp"

using namespace quillomere;

namespace {

// Serializes every output line, so lines from the input loop, task threads that reply or emit
// events, and window handlers never interleave.
std::mutex g_out;

// Each line is written, ended and flushed under the lock, so a reader sees it whole as soon as it
// is produced.
void print_line(const std::string& line) {
    std::lock_guard guard(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Invalid UTF-8 is replaced instead of throwing, so odd text in a payload never ends the runner.
std::string json_text(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Prints every event and counts them by name for {"wait_event": name}.
class PrintEvents final : public EventSink {
public:
    // The line is printed before the count rises, so by the time a wait_for returns, the event's
    // line is already on stdout.
    void emit(std::string_view event, const EventPayload& payload) override {
        print_line("{\"event\":" + json_text(std::string(event)) + ",\"payload\":" +
                   payload.dump(-1, ' ', false, EventPayload::error_handler_t::replace) + "}");
        std::lock_guard guard(lock_);
        ++arrived_[std::string(event)];
        changed_.notify_all();
    }
    // Waits for an event of this name that no earlier wait has taken.
    void wait_for(const std::string& name) {
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return arrived_[name] > taken_[name]; });
        ++taken_[name];
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    // operator[] creates missing names at zero, so waiting for a name never seen simply blocks.
    std::map<std::string, long> arrived_, taken_;
};

// Answers file dialogs from the command line, in order; cancelled once the
// answers run out.
class ScriptedDialogs final : public Dialogs {
public:
    // Filled by main in command-line order before any command runs; nullopt stands for a cancelled
    // dialog.
    std::deque<std::optional<std::string>> answers;
    std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return next(); }
    std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>&) override {
        return next();
    }

private:
    // Answers are taken under the lock, since dialogs may be asked from several task threads; an
    // empty queue gives nullopt, the same as a cancel.
    std::optional<std::string> next() {
        std::lock_guard guard(lock_);
        if (answers.empty()) return std::nullopt;
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    std::mutex lock_;
};

// Records every window action as one line; windows exist only as labels.
class RecordingWindows final : public Windows {
public:
    // A label already open is refused; otherwise the destroy handler is kept for close. The line
    // shows the url when one is set, else the page, and the minimum sizes only when either is
    // non-zero; ordered_json keeps the keys in this order.
    Status open(const WindowSpec& spec) override {
        std::unique_lock guard(lock_);
        if (open_.contains(spec.label)) return fail(window_exists_text(spec.label));
        open_[spec.label] = spec.on_destroyed;
        nlohmann::ordered_json line{{"window", "open"}, {"label", spec.label}};
        if (spec.url.empty()) line["page"] = spec.page;
        else line["url"] = spec.url;
        line["title"] = spec.title;
        line["width"] = spec.width;
        line["height"] = spec.height;
        if (spec.min_width || spec.min_height) {
            line["min_width"] = spec.min_width;
            line["min_height"] = spec.min_height;
        }
        print_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        return {};
    }
    // exists and the following focus or open lock separately, so another thread may open or close
    // the label in between.
    Status open_or_focus(const WindowSpec& spec) override {
        if (exists(spec.label)) {
            focus(spec.label);
            return {};
        }
        return open(spec);
    }
    bool exists(const std::string& label) override {
        std::lock_guard guard(lock_);
        return open_.contains(label);
    }
    // Like minimize and restore, this prints only while the label is open.
    void focus(const std::string& label) override { record("focus", label); }
    void minimize(const std::string& label) override { record("minimize", label); }
    void restore(const std::string& label) override { record("restore", label); }
    // The line is printed under the lock, and the destroy handler runs after it is released, so
    // the handler may call back into the windows; an unknown label prints nothing and runs
    // nothing.
    void close(const std::string& label) override {
        std::function<void()> destroyed;
        {
            std::lock_guard guard(lock_);
            auto it = open_.find(label);
            if (it == open_.end()) return;
            destroyed = std::move(it->second);
            open_.erase(it);
            print_action("close", label);
        }
        if (destroyed) destroyed();
    }
    // Printed whether or not windows are open; nothing else happens.
    void exit_app() override { print_line("{\"window\":\"exit\"}"); }

private:
    // Actions on a window that does not exist do nothing, as on the desktop.
    void record(const char* action, const std::string& label) {
        std::lock_guard guard(lock_);
        if (open_.contains(label)) print_action(action, label);
    }
    void print_action(const char* action, const std::string& label) {
        print_line("{\"window\":" + json_text(action) + ",\"label\":" + json_text(label) + "}");
    }
    std::mutex lock_;
    std::map<std::string, std::function<void()>> open_;  // label -> destroy handler
};

// Program starts: printed, and run only with --real-processes.
class RecordingProcesses final : public Processes {
public:
    explicit RecordingProcesses(bool real) : real_(real) {}
    // Every start is printed first; without --real-processes it fails, so commands see the program
    // as not started.
    Result<ChildProcess> start(const ProcessSpec& spec) override {
        print(spec);
        if (!real_) return fail("programs are not started without --real-processes");
        return system_.start(spec);
    }
    Result<ProcessRun> run(const ProcessSpec& spec, const RunLimits& limits, std::stop_token stop) override {
        print(spec);
        // A default ProcessRun, so callers continue as after a clean run.
        if (!real_) return ProcessRun{};  // as if it ran, printed nothing and exited with 0
        return system_.run(spec, limits, std::move(stop));
    }
    Status start_detached(const ProcessSpec& spec) override {
        print(spec);
        if (!real_) return {};
        return system_.start_detached(spec);
    }

private:
    // "real" appears only when the program is actually started.
    void print(const ProcessSpec& spec) {
        nlohmann::ordered_json line{{"spawn", spec.argv}};
        if (real_) line["real"] = true;
        print_line(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    bool real_;
    SystemProcesses system_;
};

constexpr const char* kUsage = R"(usage: qm-call --root DIR [flags] < commands

Flags:
  --root DIR              the data root (required)
  --connect-to H:P:127.0.0.1:P
                          send requests for host H, port P to a loopback port
                          (the test transport; may be repeated)
  --ca FILE               an extra root certificate (PEM) for the test transport
  --dialog-answer PATH    the next file dialog answers PATH (in order)
  --dialog-cancel         the next file dialog is cancelled (in order)
  --real-processes        really start the programs commands start (they are
                          printed either way)
  --timing-divisor N      every fixed delay of the game supervision (output
                          ticks, watcher ticks, the exit after a start, the
                          checks, KILL and give-up of a game found again)
                          divided by N
  --help                  this text

Input, one JSON object per line:
  {"cmd": NAME, "args": {...}}      call a command and wait for its reply
  {"cmd": ..., "async": true}       call it without waiting; its reply carries
                                    "line": the input line number (from 1)
  {"sleep_ms": N}                   wait N milliseconds
  {"wait_event": NAME}              wait for an event of that name that no
                                    earlier wait_event took
Test-only commands: "__test_window" {"action": open | open_or_focus | focus |
minimize | restore | close, "label", "page" | "url", "title", "width",
"height", "min_width", "min_height"} and "__test_emit" {"event", "payload"}.

Output, one JSON line each: {"ok": value} or {"error": text} per reply,
{"event": NAME, "payload": value}, {"window": ACTION, "label": ...} for open,
focus, minimize, restore, close and exit, and {"spawn": [argv...]} per program
start ("real": true when it was really started).
)";

// Prints the reason and the help text to stderr and exits with 2; being noreturn lets the flag
// parsing call it from inside expressions.
[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr, "qm-call: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// Test-only commands of the runner: "__test_window" drives the window layer
// ({"action": open | open_or_focus | focus | minimize | restore | close,
// "label", "page" | "url", "title", "width", "height", "min_width",
// "min_height"}), "__test_emit" sends an event ({"event", "payload"}).
std::optional<std::pair<bool, std::string>> test_command(App& app, const std::string& name, const JsonValue& args) {
    // A missing or non-string value gives an empty string.
    auto text = [&](const char* key) {
        const JsonValue* v = args.find(key);
        return v && v->is_string() ? *v->as_string() : std::string();
    };
    // Only values parsed as unsigned integers are taken; negative numbers, fractions and other
    // types give the fallback.
    auto number = [&](const char* key, int fallback) {
        const JsonValue* v = args.find(key);
        const auto* n = v ? std::get_if<std::uint64_t>(&v->data) : nullptr;
        return n ? static_cast<int>(*n) : fallback;
    };
    // A missing payload sends an empty one; the reply is always the JSON null.
    if (name == "__test_emit") {
        const JsonValue* payload = args.find("payload");
        app.emit(text("event"), payload ? test::event_payload(*payload) : EventPayload());
        return std::pair{true, std::string("null")};
    }
    // Any other name gives nullopt, and main passes the command on to the App's dispatcher.
    if (name != "__test_window") return std::nullopt;
    // main always provides the window service, so the pointer is set here.
    Windows& windows = *app.services.windows;
    std::string action = text("action"), label = text("label");
    Status done;
    if (action == "open" || action == "open_or_focus") {
        // Unset sizes default to 900 × 600 with no minimum.
        WindowSpec spec{.label = label, .page = text("page"), .url = text("url"), .title = text("title"),
                        .width = number("width", 900), .height = number("height", 600),
                        .min_width = number("min_width", 0), .min_height = number("min_height", 0)};
        done = action == "open" ? windows.open(spec) : windows.open_or_focus(spec);
    } else if (action == "focus") windows.focus(label);
    else if (action == "minimize") windows.minimize(label);
    else if (action == "restore") windows.restore(label);
    else if (action == "close") windows.close(label);
    else done = fail("unknown window action " + action);
    // focus, minimize, restore and close leave done as success, so they always reply null, even
    // for an unknown label.
    if (!done) return std::pair{false, done.error().text()};
    return std::pair{true, std::string("null")};
}

// Replies still to come from async lines; the run ends after the last.
struct Outstanding {
    // The runner ends only after the last async reply.
    std::mutex lock;
    std::condition_variable done;
    long count = 0;
};

}  // namespace

// Flags are read first, then the back end starts, then input lines run in order until end of
// input.
int main(int argc, char** argv) {
    std::optional<fs::path> root;
    TransportOverride transport;
    bool use_override = false;
    ScriptedDialogs dialogs;
    bool real_processes = false;
    unsigned timing_divisor = 1;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Consumes the next argument as this flag's value; a flag at the end prints usage and
        // exits.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--root") root = value();
        else if (a == "--connect-to") transport.connect_to.push_back(value()), use_override = true;
        else if (a == "--ca") {
            auto pem = read_file(value());
            if (!pem) usage("cannot read the CA file: " + pem.error().text());
            transport.extra_ca_pem = *pem;
            use_override = true;
        } else if (a == "--dialog-answer") dialogs.answers.push_back(value());
        else if (a == "--dialog-cancel") dialogs.answers.push_back(std::nullopt);
        else if (a == "--real-processes") real_processes = true;
        else if (a == "--timing-divisor") {
            const std::string n = value();
            // One to six digits and not "0" keeps the value between 1 and 999999, so stoul cannot
            // throw; "007" is taken as 7.
            if (n.empty() || n.size() > 6 || n.find_first_not_of("0123456789") != std::string::npos || n == "0")
                usage("--timing-divisor needs a whole number from 1");
            timing_divisor = static_cast<unsigned>(std::stoul(n));
        }
        else if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        else usage("unknown option " + a);
    }
    if (!root) usage("--root is required");

    // The launcher's own start-up on the given root, all but the window.
    auto [data_root, settings, presence, found_games] = start_backend(*root);
    // Without --connect-to or --ca the client uses the normal transport.
    auto client = start_http_client(use_override ? std::optional(transport) : std::nullopt);
    if (!client) {
        std::fprintf(stderr, "http client: %s\n", client.error().text().c_str());
        // A distinct exit code, separate from the 2 of usage errors.
        return 101;
    }
    TaskPool tasks;
    RecordingWindows windows;
    RecordingProcesses processes(real_processes);
    PrintEvents events;
    // The services are locals of main, which ends through _Exit, so they stay valid for as long as
    // the App can use them.
    App app(data_root, std::move(*client), presence, std::move(settings), {&tasks, &dialogs, &windows, &processes});
    app.set_event_outlet(&events);
    // With N = 4, every fixed supervision delay is a quarter as long.
    app.timing = Timing{}.divided_by(timing_divisor);
    // Games found at start-up are watched again before any input is read.
    reattach_running_games(game_host(app), found_games);

    Outstanding outstanding;
    auto print_reply = [](bool ok, const std::string& payload, long line_no) {
        std::string text = ok ? "{\"ok\":" + payload : "{\"error\":" + json_text(payload);
        if (line_no > 0) text += ",\"line\":" + std::to_string(line_no);
        print_line(text + "}");
    };
    std::string line;
    long line_no = 0;
    while (std::getline(std::cin, line)) {
        ++line_no;
        // Blank lines are skipped but still counted, so line numbers match the input.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = parse_json(line);
        const JsonValue* cmd = parsed && parsed->is_object() ? parsed->find("cmd") : nullptr;
        const JsonValue* sleep = parsed && parsed->is_object() ? parsed->find("sleep_ms") : nullptr;
        const JsonValue* wait_event = parsed && parsed->is_object() ? parsed->find("wait_event") : nullptr;
        const auto* sleep_ms = sleep ? std::get_if<std::uint64_t>(&sleep->data) : nullptr;
        // A "cmd" key wins over "sleep_ms" and "wait_event"; sleep_ms must be a non-negative
        // integer, otherwise the line is reported as malformed.
        if (!cmd && sleep_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(*sleep_ms));
            continue;
        }
        if (!cmd && wait_event && wait_event->is_string()) {
            events.wait_for(*wait_event->as_string());
            continue;
        }
        // A malformed line gets an error reply without a line number, and reading carries on.
        if (!cmd || !cmd->is_string()) {
            std::string why = !parsed ? parsed.error().text()
                                      : "expected {\"cmd\": text, \"args\": {...}}, {\"sleep_ms\": N} or "
                                        "{\"wait_event\": text}";
            print_line("{\"error\":" + json_text("malformed input line: " + why) + "}");
            continue;
        }
        const JsonValue* args = parsed->find("args");
        const JsonValue* async = parsed->find("async");
        const bool* async_on = async ? std::get_if<bool>(&async->data) : nullptr;
        // Only the boolean true makes a call async; any other value runs it synchronously.
        const bool is_async = async_on && *async_on;
        // Test commands are answered on the spot even when async, but then carry their line
        // number.
        if (auto answered = test_command(app, *cmd->as_string(), args ? *args : JsonValue(JsonMembers{}))) {
            print_reply(answered->first, answered->second, is_async ? line_no : 0);
            continue;
        }
        CommandCall call{*cmd->as_string(), args ? *args : JsonValue(JsonMembers{}), Responder(nullptr)};
        if (is_async) {
            {
                std::lock_guard guard(outstanding.lock);
                // Counted before dispatch, so a reply that arrives quickly cannot bring the count
                // below zero.
                ++outstanding.count;
            }
            // outstanding and print_reply live until main ends, so capturing them by reference is
            // valid for replies that arrive after the input ends.
            call.reply = Responder([&outstanding, &print_reply, line_no](bool ok, std::string payload) {
                print_reply(ok, payload, line_no);
                std::lock_guard guard(outstanding.lock);
                --outstanding.count;
                outstanding.done.notify_all();
            });
            dispatch_command(app, std::move(call));
            continue;
        }
        std::promise<std::pair<bool, std::string>> answer;
        auto future = answer.get_future();
        call.reply = Responder([&answer](bool ok, std::string payload) { answer.set_value({ok, std::move(payload)}); });
        dispatch_command(app, std::move(call));
        // Blocks the input loop, so the next line is read only after this reply.
        auto [ok, payload] = future.get();
        // Events a task sent before its reply are printed before it.
        print_reply(ok, payload, 0);
    }
    {
        // After input ends, waits until every async reply has been printed.
        std::unique_lock guard(outstanding.lock);
        outstanding.done.wait(guard, [&] { return outstanding.count == 0; });
    }
    // Detached first, so events from tasks still running stop printing.
    app.set_event_outlet(nullptr);
    std::fflush(stdout);
    // _Exit skips destructors, so running tasks and watched games cannot hold up the exit; stdout
    // is flushed beforehand because _Exit need not flush streams.
    std::_Exit(0);
}
