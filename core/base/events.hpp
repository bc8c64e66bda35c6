// Where backend events go. The shell connects this to every open window; the
// headless command runner prints them; tests record them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quillomere {

// Safe to call from any thread; an implementation must not block on the
// user-interface thread. Events carry no reply and a failure to deliver is ignored.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// Drops every event; for callers that have no window to report to.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace quillomere
