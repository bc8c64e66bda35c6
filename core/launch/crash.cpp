#include "launch/crash.hpp"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <initializer_list>

#include "base/text.hpp"

namespace quillomere {

namespace {

using Patterns = std::initializer_list<std::string_view>;

bool holds_any(std::string_view line, Patterns patterns) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](std::string_view p) { return line.find(p) != std::string_view::npos; });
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
    return std::string(first_utf8_chars(s, 80));
}

std::optional<std::string> first_word_subject(std::string_view text) {
    std::vector<std::string> words = split_unicode_space(text);
    if (words.empty()) return std::nullopt;
    return clean_subject(words.front());
}

namespace {

// Every pattern a rule tests, one bit each in a line's mask.
enum Pattern : unsigned {
    unsupported_class, compiled_newer, app_class_loader, out_of_memory, heap_space, gc_overhead, duplicate_mods,
    found_duplicate_mods, required_mod, requires_mod, requires_any_version, missing_mandatory, mod_word,
    requires_word, of_word, incompatible_found, incompatible_set, mixin_apply_failed, invalid_mixin, mixin_apply_error,
    glfw_error, create_window, pixel_format, opengl, not_supported, pattern_count
};

constexpr std::string_view kPatterns[pattern_count] = {
    "UnsupportedClassVersionError",
    "has been compiled by a more recent version of the Java Runtime",
    "jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class java.net.URLClassLoader",
    "java.lang.OutOfMemoryError",
    "Java heap space",
    "GC overhead limit exceeded",
    "Duplicate mods",
    "Found duplicate mods",
    "Could not find required mod:",
    "requires mod ",
    "requires any version of ",
    "Missing or unsupported mandatory dependencies",
    "Mod ",
    " requires ",
    " of ",
    "Incompatible mods found",
    "Incompatible mod set",
    "Mixin apply failed",
    "InvalidMixinException",
    "MixinApplyError",
    "GLFW error",
    "Failed to create window",
    "Pixel format not accelerated",
    "OpenGL",
    "not supported",
};

constexpr std::uint32_t bit(Pattern p) { return std::uint32_t{1} << p; }

// How rare a byte is in a game's log, higher for rarer: upper-case letters
// are rarer than lower-case ones, and both follow the order of English text.
int rareness(unsigned char c) {
    static constexpr std::string_view kOrder = "etaoinsrhldcumfpgwybvkxjqz";  // most common first
    if (c == ' ') return 0;
    if (c >= 'a' && c <= 'z') return 1 + static_cast<int>(kOrder.find(static_cast<char>(c)));
    if (c >= '0' && c <= '9') return 10;
    if (c == '.' || c == ':' || c == '/' || c == '_' || c == '-') return 15;
    if (c >= 'A' && c <= 'Z') return 27 + static_cast<int>(kOrder.find(static_cast<char>(c - 'A' + 'a')));
    return 60;
}

// Where in a pattern its rarest byte stands: the search looks for that
// byte with a vectorised memchr and compares whole patterns only there, so
// common letters and spaces do not make every position a candidate.
// Patterns with the same rarest byte share one search.
struct Anchored {
    std::string_view text;
    std::size_t anchor = 0;
    Pattern pattern = pattern_count;
};

struct AnchorGroup {
    char byte = 0;
    std::vector<Anchored> patterns;
};

Anchored anchored(Pattern p) {
    const std::string_view text = kPatterns[p];
    std::size_t best = 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (rareness(static_cast<unsigned char>(text[i])) > rareness(static_cast<unsigned char>(text[best]))) best = i;
    }
    return {text, best, p};
}

// Every pattern but the two words looked for only beside " requires ".
const std::vector<AnchorGroup>& anchor_groups() {
    static const std::vector<AnchorGroup> groups = [] {
        std::vector<AnchorGroup> out;
        for (unsigned p = 0; p < pattern_count; ++p) {
            if (p == mod_word || p == of_word) continue;
            const Anchored a = anchored(static_cast<Pattern>(p));
            const char byte = a.text[a.anchor];
            auto group = std::find_if(out.begin(), out.end(), [&](const AnchorGroup& g) { return g.byte == byte; });
            if (group == out.end()) group = out.insert(out.end(), AnchorGroup{byte, {}});
            group->patterns.push_back(a);
        }
        return out;
    }();
    return groups;
}

bool matches_at(std::string_view line, const char* hit, const Anchored& a) {
    const std::size_t at = static_cast<std::size_t>(hit - line.data());
    return at >= a.anchor && at - a.anchor + a.text.size() <= line.size() &&
           std::memcmp(hit - a.anchor, a.text.data(), a.text.size()) == 0;
}

bool holds(std::string_view line, const Anchored& a) {
    const char byte = a.text[a.anchor];
    for (const char* from = line.data(); from < line.data() + line.size(); ++from) {
        from = static_cast<const char*>(std::memchr(from, byte, static_cast<std::size_t>(line.data() + line.size() - from)));
        if (!from) return false;
        if (matches_at(line, from, a)) return true;
    }
    return false;
}

// The patterns a line holds. The words of the last dependency test are
// looked for only beside " requires ", which most lines lack.
std::uint32_t line_mask(std::string_view line) {
    std::uint32_t mask = 0;
    for (const AnchorGroup& group : anchor_groups()) {
        std::size_t left = group.patterns.size();
        const char* end = line.data() + line.size();
        for (const char* from = line.data(); left > 0 && from < end; ++from) {
            from = static_cast<const char*>(std::memchr(from, group.byte, static_cast<std::size_t>(end - from)));
            if (!from) break;
            for (const Anchored& a : group.patterns) {
                if (!(mask & bit(a.pattern)) && matches_at(line, from, a)) {
                    mask |= bit(a.pattern);
                    --left;
                }
            }
        }
    }
    if (mask & bit(requires_word)) {
        static const Anchored mod = anchored(mod_word), of = anchored(of_word);
        if (holds(line, mod)) mask |= bit(mod_word);
        if (holds(line, of)) mask |= bit(of_word);
    }
    return mask;
}

constexpr std::uint32_t kDependencyWords = bit(mod_word) | bit(requires_word) | bit(of_word);

bool is_dependency_line(std::uint32_t mask) {
    return (mask & (bit(required_mod) | bit(requires_mod) | bit(requires_any_version) | bit(missing_mandatory))) ||
           (mask & kDependencyWords) == kDependencyWords;
}

}  // namespace

std::optional<Crash> classify_crash(const std::vector<std::string>& lines, std::optional<std::int32_t> code) {
    // One pass over the lines, each tested for every pattern while it is at
    // hand; the rules then read the masks in their order.
    std::vector<std::uint32_t> masks;
    masks.reserve(lines.size());
    std::uint32_t any = 0;
    for (const std::string& line : lines) {
        masks.push_back(line_mask(line));
        any |= masks.back();
    }
    auto first_line = [&](std::uint32_t bits) -> const std::string* {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (masks[i] & bits) return &lines[i];
        }
        return nullptr;
    };

    if (any & (bit(unsupported_class) | bit(compiled_newer))) return Crash{"java_too_old", std::nullopt};
    if (any & bit(app_class_loader)) return Crash{"java_too_new", std::nullopt};
    if (any & (bit(out_of_memory) | bit(heap_space) | bit(gc_overhead))) return Crash{"out_of_memory", std::nullopt};
    if (const std::string* line = first_line(bit(duplicate_mods) | bit(found_duplicate_mods)))
        return Crash{"duplicate_mods", clean_subject(after(*line, "mods"))};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_dependency_line(masks[i])) continue;
        if (auto subject = dependency_subject(lines[i])) return Crash{"missing_dependency", *subject};
    }
    if (any & (bit(incompatible_found) | bit(incompatible_set))) return Crash{"incompatible_mods", std::nullopt};
    if (const std::string* line = first_line(bit(mixin_apply_failed) | bit(invalid_mixin) | bit(mixin_apply_error))) {
        std::optional<std::string> subject;
        if (line->find("mixins.json") != std::string::npos) subject = first_word_subject(after(*line, "mixins.json"));
        else if (line->find("Mixin config ") != std::string::npos) subject = first_word_subject(after(*line, "Mixin config "));
        return Crash{"mod_conflict", subject};
    }
    if ((any & (bit(glfw_error) | bit(create_window) | bit(pixel_format))) ||
        ((any & bit(opengl)) && (any & bit(not_supported))))
        return Crash{"graphics", std::nullopt};
    if (code && (*code == 137 || *code == static_cast<std::int32_t>(0xC0000005u))) return Crash{"killed", std::nullopt};
    return std::nullopt;
}

}  // namespace quillomere
