// A GameShell and EventSink that records, in order, what the game
// supervision asks of the shell and which events it sends.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/events.hpp"
#include "launch/game.hpp"

namespace quillomere::test {

// Records what the supervision asks of the shell, in order.
class RecordingShell final : public GameShell, public EventSink {
public:
    using Strings = std::vector<std::string>;
    Settings settings;
    Settings settings_copy() override {
        std::lock_guard guard(lock_);
        return settings;
    }
    void report_running(const std::string& key, bool running) override { note((running ? "running " : "stopped ") + key); }
    void open_console(const std::string& id, const std::string& name) override { note("console " + id + " " + name); }
    void minimize_main() override { note("minimize"); }
    void restore_main() override { note("restore"); }
    void close_console(const std::string& id) override { note("close console " + id); }
    void exit_app() override { note("exit"); }
    void emit(std::string_view event, const EventPayload& payload) override {
        note(std::string(event) + " " + payload.dump());
    }
    Strings take() {
        std::lock_guard guard(lock_);
        return std::exchange(notes_, {});
    }

private:
    void note(std::string text) {
        std::lock_guard guard(lock_);
        notes_.push_back(std::move(text));
    }
    std::mutex lock_;
    Strings notes_;
};

}  // namespace quillomere::test
