// Replies of commands: a JSON value, or an error text.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace quillomere {

// A reply value as compact JSON text, ready to send to the page.
struct JsonText {
    std::string text;
    bool operator==(const JsonText&) const = default;
};

using CommandResult = Result<JsonText>;

inline JsonText json_reply(const nlohmann::json& value) { return {value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)}; }
inline JsonText json_reply(const nlohmann::ordered_json& value) {
    return {value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}
inline JsonText null_reply() { return {"null"}; }

// The reply channel of one call. Exactly one answer goes out: the first
// send wins, later ones are ignored, and a channel dropped without an answer
// rejects the call, so a page never waits forever or mistakes silence for
// success.
class Responder {
public:
    // ok: `payload` is the reply's JSON text; not ok: the error text itself.
    using Sink = std::function<void(bool ok, std::string payload)>;

    explicit Responder(Sink sink) : sink_(std::move(sink)) {}
    Responder(Responder&& other) noexcept : sink_(std::exchange(other.sink_, nullptr)) {}
    Responder& operator=(Responder&& other) noexcept {
        if (this != &other) {
            drop();
            sink_ = std::exchange(other.sink_, nullptr);
        }
        return *this;
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder() { drop(); }

    void send(const CommandResult& result) {
        if (result) ok(*result);
        else error(result.error().text());
    }
    void ok(const JsonText& value) { finish(true, value.text); }
    void error(std::string text) { finish(false, std::move(text)); }
    bool answered() const { return !sink_; }

private:
    void finish(bool ok, std::string payload) {
        if (!sink_) return;
        auto sink = std::exchange(sink_, nullptr);
        sink(ok, std::move(payload));
    }
    void drop() { finish(false, "the command ended without a reply"); }

    Sink sink_;
};

}  // namespace quillomere
