// The launcher's log: standard error, one line per message. Start-up and
// background work write what they did or what failed without stopping
// anything here.
#pragma once

#include <string_view>

namespace quillomere {

// Writes `line` and a line break to standard error in one piece.
void log_line(std::string_view line);

}  // namespace quillomere
