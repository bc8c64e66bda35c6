// The payload of an event that a test asks the backend to send, as given in
// the test's JSON, keys kept in the order written. Header-only: the test
// shell and the headless command runner link the app, not the test support.
#pragma once

#include <variant>

#include "base/events.hpp"
#include "base/json.hpp"

namespace quillomere::test {

inline EventPayload event_payload(const JsonValue& v) {
    return std::visit(
        [](const auto& x) -> EventPayload {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, JsonArray>) {
                EventPayload arr = EventPayload::array();
                for (const auto& item : x) arr.push_back(event_payload(item));
                return arr;
            } else if constexpr (std::is_same_v<T, JsonMembers>) {
                EventPayload obj = EventPayload::object();
                for (const auto& [key, item] : x) obj[key] = event_payload(item);
                return obj;
            } else {
                return EventPayload(x);
            }
        },
        v.data);
}

}  // namespace quillomere::test
