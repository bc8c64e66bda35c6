// Records "progress" events as "stage done/total", and a throttle that lets
// every update through, so tests see the exact event sequence.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/events.hpp"
#include "net/progress.hpp"

namespace quillomere::test {

class ProgressRecorder : public EventSink {
public:
    void emit(std::string_view event, const EventPayload& payload) override;
    // The events so far, emptying the record.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// A throttle whose clock moves a second per look.
ProgressThrottle open_throttle();

}  // namespace quillomere::test
