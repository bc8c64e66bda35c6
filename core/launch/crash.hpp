// Why a game ended badly, read from its output: a pure function over the
// log lines and the exit code, with nine known causes tried in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere {

struct Crash {
    // "java_too_old", "java_too_new", "out_of_memory", "duplicate_mods",
    // "missing_dependency", "incompatible_mods", "mod_conflict", "graphics"
    // or "killed".
    std::string kind;
    // A mod name or class name, at most 80 characters; only for
    // "duplicate_mods", "missing_dependency" and "mod_conflict".
    std::optional<std::string> subject;
    bool operator==(const Crash&) const = default;
};

// White space trimmed, then quotes, commas, full stops, colons and backticks
// removed from both ends, cut to 80 characters; nothing when empty.
std::optional<std::string> clean_subject(std::string_view text);

// clean_subject of the first word (split at Unicode white space).
std::optional<std::string> first_word_subject(std::string_view text);

// The first known cause the lines (oldest first) and the exit code show.
// Every test is a case-sensitive substring test on single lines.
std::optional<Crash> classify_crash(const std::vector<std::string>& lines, std::optional<std::int32_t> code);

}  // namespace quillomere
