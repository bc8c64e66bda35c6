// qm-call: the headless command runner. It builds the real App and command
// dispatcher without a window on a given data root, reads one command per
// input line as {"cmd": ..., "args": {...}}, waits for each reply and prints
// one JSON line per reply ({"ok": value} or {"error": text}), per event
// ({"event": name, "payload": value}) and per program a command would have
// started ({"spawn": [argv...]}; nothing is started). Exits 0 at the end of
// input.
//
//   qm-call --root DIR [--connect-to HOST:PORT:127.0.0.1:PORT]... [--ca FILE]
//           [--dialog-answer PATH | --dialog-cancel]...
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <mutex>
#include <string>

#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "discord.hpp"
#include "base/fsutil.hpp"
#include "net/http.hpp"
#include "base/settings.hpp"
#include "startup.hpp"
#include "base/tasks.hpp"

using namespace quillomere;

namespace {

std::mutex g_out;

void print_line(const std::string& line) {
    std::lock_guard guard(g_out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string json_text(const nlohmann::json& v) {
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

class PrintEvents final : public EventSink {
public:
    void emit(std::string_view event, const EventPayload& payload) override {
        print_line("{\"event\":" + json_text(std::string(event)) + ",\"payload\":" +
                   payload.dump(-1, ' ', false, EventPayload::error_handler_t::replace) + "}");
    }
};

// Answers file dialogs from the command line, in order; cancelled once the
// answers run out.
class ScriptedDialogs final : public Dialogs {
public:
    std::deque<std::optional<std::string>> answers;
    std::optional<std::string> open_file(const std::vector<FileFilter>&) override { return next(); }
    std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>&) override {
        return next();
    }

private:
    std::optional<std::string> next() {
        std::lock_guard guard(lock_);
        if (answers.empty()) return std::nullopt;
        auto a = std::move(answers.front());
        answers.pop_front();
        return a;
    }
    std::mutex lock_;
};

class NoWindows final : public Windows {
public:
    Status open_or_focus(const WindowSpec& spec) override {
        return fail("no window can be opened in the headless runner: " + spec.label);
    }
    bool exists(const std::string&) override { return false; }
    void close(const std::string&) override {}
    void minimize(const std::string&) override {}
    void restore(const std::string&) override {}
    void exit_app() override {}
};

class PrintSpawns final : public Spawner {
public:
    Status spawn_detached(const std::vector<std::string>& argv) override {
        print_line("{\"spawn\":" + json_text(nlohmann::json(argv)) + "}");
        return {};
    }
};

[[noreturn]] void usage(const std::string& why) {
    std::fprintf(stderr,
                 "qm-call: %s\nusage: qm-call --root DIR [--connect-to HOST:PORT:127.0.0.1:PORT]... [--ca FILE] "
                 "[--dialog-answer PATH | --dialog-cancel]...\n",
                 why.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<fs::path> root;
    TransportOverride transport;
    bool use_override = false;
    ScriptedDialogs dialogs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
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
        else usage("unknown option " + a);
    }
    if (!root) usage("--root is required");

    create_data_folders(*root);
    Settings settings = load_settings(*root);
    auto presence = start_discord_presence(settings);
    auto client = use_override ? build_http_client_for_tests(transport) : build_http_client();
    if (!client) {
        std::fprintf(stderr, "http client: %s\n", client.error().text().c_str());
        return 101;
    }
    TaskPool tasks;
    NoWindows windows;
    PrintSpawns spawner;
    PrintEvents events;
    App app(*root, std::move(*client), presence, std::move(settings), {&tasks, &dialogs, &windows, &spawner});
    app.set_event_outlet(&events);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = parse_json(line);
        const JsonValue* cmd = parsed && parsed->is_object() ? parsed->find("cmd") : nullptr;
        if (!cmd || !cmd->is_string()) {
            std::string why = !parsed ? parsed.error().text() : "expected {\"cmd\": text, \"args\": {...}}";
            print_line("{\"error\":" + json_text("malformed input line: " + why) + "}");
            continue;
        }
        const JsonValue* args = parsed->find("args");
        std::promise<std::pair<bool, std::string>> answer;
        auto future = answer.get_future();
        Responder reply([&answer](bool ok, std::string payload) { answer.set_value({ok, std::move(payload)}); });
        dispatch_command(app, CommandCall{*cmd->as_string(), args ? *args : JsonValue(JsonMembers{}), std::move(reply)});
        auto [ok, payload] = future.get();
        // Events a task sent before its reply are printed before it.
        if (ok) print_line("{\"ok\":" + payload + "}");
        else print_line("{\"error\":" + json_text(payload) + "}");
    }
    app.set_event_outlet(nullptr);
    std::fflush(stdout);
    std::_Exit(0);
}
