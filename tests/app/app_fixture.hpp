// A real App on a temporary data root, with stand-ins for the desktop, and a
// helper that calls a command through the dispatcher and waits for its reply.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app_state.hpp"
#include "commands/dispatcher.hpp"
#include "discord.hpp"
#include "base/settings.hpp"
#include "base/tasks.hpp"
#include "testutil.hpp"

namespace quillomere::test {

struct CommandReply {
    bool ok = false;
    std::string payload;  // JSON text when ok, else the error text
    nlohmann::json value() const { return nlohmann::json::parse(payload); }
};

// Records every program start; nothing runs.
class FakeProcesses final : public Processes {
public:
    std::vector<std::vector<std::string>> started;
    std::optional<std::string> refuse;  // error text to fail with
    Result<ChildProcess> start(const ProcessSpec& spec) override {
        QM_TRY_STATUS(record(spec));
        return fail("no process is started in this test");
    }
    Result<ProcessRun> run(const ProcessSpec& spec, const RunLimits&, std::stop_token) override {
        QM_TRY_STATUS(record(spec));
        return ProcessRun{};
    }
    Status start_detached(const ProcessSpec& spec) override { return record(spec); }

private:
    Status record(const ProcessSpec& spec) {
        if (refuse) return fail(*refuse);
        started.push_back(spec.argv);
        return {};
    }
};

class FakeDialogs final : public Dialogs {
public:
    std::deque<std::optional<std::string>> answers;
    std::vector<std::vector<FileFilter>> asked;
    // Runs as a dialog opens, before its answer: a test can hold the
    // command there (a player who leaves the dialog open).
    std::function<void()> on_ask;
    std::optional<std::string> open_file(const std::vector<FileFilter>& filters) override {
        if (on_ask) on_ask();
        std::lock_guard guard(lock);
        asked.push_back(filters);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::optional<std::string> save_file(const std::string&, const std::vector<FileFilter>& f) override {
        return open_file(f);
    }
    std::mutex lock;
};

class NullWindows final : public Windows {
public:
    Status open(const WindowSpec&) override { return fail("no windows"); }
    Status open_or_focus(const WindowSpec&) override { return fail("no windows"); }
    bool exists(const std::string&) override { return false; }
    void focus(const std::string&) override {}
    void close(const std::string&) override {}
    void minimize(const std::string&) override {}
    void restore(const std::string&) override {}
    void exit_app() override {}
};

struct AppFixture {
    // Without a client every request fails; a test of commands that fetch
    // passes a loopback mock's.
    explicit AppFixture(HttpClient client = HttpClient(nullptr))
        : app{dir.path(), std::move(client), start_discord_presence(default_settings()), default_settings(),
              AppServices{&tasks, &dialogs, &windows, &processes}} {}

    TempDir dir;
    TaskPool tasks;
    FakeProcesses processes;
    FakeDialogs dialogs;
    NullWindows windows;
    App app;

    // Calls `name` with the argument text `args` and waits for the reply.
    // `handled` receives what dispatch_command returned.
    CommandReply call(const std::string& name, const std::string& args = "{}", bool* handled = nullptr) {
        auto parsed = parse_json(args);
        EXPECT_TRUE(parsed.has_value()) << args;
        std::promise<CommandReply> promise;
        auto future = promise.get_future();
        bool h = dispatch_command(app, CommandCall{name, parsed ? *parsed : JsonValue(),
                                                   Responder([&promise](bool ok, std::string payload) {
                                                       promise.set_value(CommandReply{ok, std::move(payload)});
                                                   })});
        if (handled) *handled = h;
        return future.get();
    }
};

}  // namespace quillomere::test
