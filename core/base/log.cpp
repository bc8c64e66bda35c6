/*
 * Copies the line and its break into one buffer so a single fwrite carries both.
 */
#include "base/log.hpp"

#include <cstdio>
#include <string>

namespace quillomere {

void log_line(std::string_view line) {
    std::string out(line);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace quillomere
