/*
 * Merges two "key:value" option texts line by line without copying them. Both are split into
 * views, and the incoming lines are indexed by key, leaving out instance-only keys. The base is
 * then rewritten in order, with the incoming line taking the place of a matching base line, and
 * incoming lines with keys new to the base are appended. All views point into the two arguments,
 * which must outlive the call.
 */
#include "instances/options_merge.hpp"

#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace quillomere {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // An empty text gives no lines, and a trailing "\n" adds no empty last line: "a\nb\n" yields
    // "a" and "b".
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(start, end - start);
        // Only a "\r" right before a "\n" is removed; a final line without "\n" keeps its "\r".
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The text before the first ":"; a line without ":" has no key.
std::optional<std::string_view> line_key(std::string_view line) {
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    // The key ends at the first colon, so "a:b:c" has key "a", and ":x" has an empty key.
    return line.substr(0, colon);
}

}  // namespace

bool is_instance_only_key(std::string_view key) {
    return key == "version" || key == "lastServer" || key == "resourcePacks" || key == "incompatibleResourcePacks";
}

std::string merge_options(std::string_view base, std::string_view incoming) {
    const auto base_lines = split_lines(base);
    const auto incoming_lines = split_lines(incoming);

    std::unordered_map<std::string_view, std::string_view> incoming_map;
    for (std::string_view line : incoming_lines) {
        auto key = line_key(line);
        // insert_or_assign makes the last incoming line of a repeated key win.
        if (key && !is_instance_only_key(*key)) incoming_map.insert_or_assign(*key, line);
    }
    std::set<std::string_view> base_keys;
    for (std::string_view line : base_lines) {
        if (auto key = line_key(line)) base_keys.insert(*key);
    }

    std::string out;
    out.reserve(base.size() + incoming.size() + 1);
    bool first = true;
    auto emit = [&](std::string_view line) {
        if (!first) out.push_back('\n');
        out.append(line);
        first = false;
    };
    for (std::string_view line : base_lines) {
        auto key = line_key(line);
        // A base key repeated on several lines is replaced on each of them by the same incoming
        // line.
        if (key && !is_instance_only_key(*key)) {
            auto it = incoming_map.find(*key);
            if (it != incoming_map.end()) {
                emit(it->second);
                continue;
            }
        }
        emit(line);
    }
    for (std::string_view line : incoming_lines) {
        auto key = line_key(line);
        // Incoming lines without a colon are dropped here; a new key repeated in incoming is
        // emitted once per occurrence.
        if (key && !is_instance_only_key(*key) && !base_keys.contains(*key)) emit(line);
    }
    // Two empty inputs give "\n".
    out.push_back('\n');
    return out;
}

}  // namespace quillomere
