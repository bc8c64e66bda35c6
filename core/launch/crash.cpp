#include "launch/crash.hpp"

#include <algorithm>
#include <initializer_list>

#include "base/text.hpp"

namespace quillomere {

namespace {

using Patterns = std::initializer_list<std::string_view>;

bool holds_any(std::string_view line, Patterns patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view p) { return line.find(p) != std::string_view::npos; });
}

const std::string* first_line_with(const std::vector<std::string>& lines, Patterns patterns) {
    for (const std::string& line : lines) {
        if (holds_any(line, patterns)) return &line;
    }
    return nullptr;
}

bool any_line(const std::vector<std::string>& lines, Patterns patterns) {
    return first_line_with(lines, patterns) != nullptr;
}

// The text after the first occurrence of `pattern` (which the line holds).
std::string_view after(std::string_view line, std::string_view pattern) {
    return line.substr(line.find(pattern) + pattern.size());
}

// The piece after the first `sep` up to the second one (or the end);
// nothing when the text holds no `sep`.
std::optional<std::string_view> second_piece(std::string_view text, std::string_view sep) {
    std::size_t first = text.find(sep);
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view rest = text.substr(first + sep.size());
    return rest.substr(0, rest.find(sep));
}

bool is_trim_mark(char c) { return c == '"' || c == '\'' || c == ',' || c == '.' || c == ':' || c == '`'; }

// The subject of a dependency line, when the line is one.
std::optional<std::optional<std::string>> dependency_subject(std::string_view line) {
    for (std::string_view pattern : {"Could not find required mod:", "requires mod ", "requires any version of ",
                                     "Missing or unsupported mandatory dependencies"}) {
        if (line.find(pattern) != std::string_view::npos) return first_word_subject(after(line, pattern));
    }
    if (holds_any(line, {"Mod "}) && holds_any(line, {" requires "}) && holds_any(line, {" of "})) {
        std::optional<std::string_view> required = second_piece(line, " requires ");
        std::optional<std::string_view> name = required ? second_piece(*required, " of ") : std::nullopt;
        if (!name) return std::optional<std::string>{};
        return first_word_subject(*name);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> clean_subject(std::string_view text) {
    std::string trimmed = trim_unicode_space(text);
    std::string_view s = trimmed;
    while (!s.empty() && is_trim_mark(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_trim_mark(s.back())) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    // At most 80 characters: cut after the 80th lead byte's character.
    std::size_t chars = 0, end = 0;
    while (end < s.size() && chars < 80) {
        ++end;
        while (end < s.size() && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) ++end;
        ++chars;
    }
    return std::string(s.substr(0, end));
}

std::optional<std::string> first_word_subject(std::string_view text) {
    std::vector<std::string> words = split_unicode_space(text);
    if (words.empty()) return std::nullopt;
    return clean_subject(words.front());
}

std::optional<Crash> classify_crash(const std::vector<std::string>& lines, std::optional<std::int32_t> code) {
    if (any_line(lines, {"UnsupportedClassVersionError", "has been compiled by a more recent version of the Java Runtime"}))
        return Crash{"java_too_old", std::nullopt};
    if (any_line(lines, {"jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader"}))
        return Crash{"java_too_new", std::nullopt};
    if (any_line(lines, {"java.lang.OutOfMemoryError", "Java heap space", "GC overhead limit exceeded"}))
        return Crash{"out_of_memory", std::nullopt};
    if (const std::string* line = first_line_with(lines, {"Duplicate mods", "Found duplicate mods"}))
        return Crash{"duplicate_mods", clean_subject(after(*line, "mods"))};
    for (const std::string& line : lines) {
        if (auto subject = dependency_subject(line)) return Crash{"missing_dependency", *subject};
    }
    if (any_line(lines, {"Incompatible mods found", "Incompatible mod set"})) return Crash{"incompatible_mods", std::nullopt};
    if (const std::string* line = first_line_with(lines, {"Mixin apply failed", "InvalidMixinException", "MixinApplyError"})) {
        std::optional<std::string> subject;
        if (line->find("mixins.json") != std::string::npos) subject = first_word_subject(after(*line, "mixins.json"));
        else if (line->find("Mixin config ") != std::string::npos) subject = first_word_subject(after(*line, "Mixin config "));
        return Crash{"mod_conflict", subject};
    }
    if (any_line(lines, {"GLFW error", "Failed to create window", "Pixel format not accelerated"}) ||
        (any_line(lines, {"OpenGL"}) && any_line(lines, {"not supported"})))
        return Crash{"graphics", std::nullopt};
    if (code && (*code == 137 || *code == static_cast<std::int32_t>(0xC0000005u))) return Crash{"killed", std::nullopt};
    return std::nullopt;
}

}  // namespace quillomere
