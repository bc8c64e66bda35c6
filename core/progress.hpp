// The "progress" event {stage, done, total}, throttled to one per 100 ms
// (contract; the implementation lives in progress.cpp).
#pragma once

#include <cstdint>
#include <string_view>

#include "events.hpp"

namespace quillomere {

// Sends or drops one update: dropped when 0 < done < total and the last
// event of any stage went out less than 100 ms before.
void emit_progress(EventSink& events, std::string_view stage, std::uint64_t done, std::uint64_t total);

}  // namespace quillomere
