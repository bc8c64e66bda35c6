// Where backend events go. The shell connects this to every open window; the
// headless command runner prints them; tests record them.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace quillomere {

// An event's payload. Its members are written in the order they were added,
// which is the order the front end and the event's description give.
using EventPayload = nlohmann::ordered_json;

// Safe to call from any thread; an implementation must not block on the
// user-interface thread. Events carry no reply and a failure to deliver is ignored.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const EventPayload& payload) = 0;
};

// Drops every event; for callers that have no window to report to.
class NullEventSink final : public EventSink {
public:
    void emit(std::string_view, const EventPayload&) override {}
};

}  // namespace quillomere
