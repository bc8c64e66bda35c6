// Reading a command's arguments out of its argument object.
//
// Each command reads its keys one after the other; the first failure ends
// the call with "invalid args `<key>` for command `<name>`: <why>". A value
// that is not an object counts as an object without keys; keys a command
// does not read are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace quillomere {

class Args {
public:
    Args(std::string_view command, const JsonValue& value) : command_(command), value_(value) {}

    // A required key: absent fails with "command <name> missing required key <key>".
    template <class T>
    Result<T> required(std::string_view key) const {
        const JsonValue* v = find(key);
        if (!v) return fail(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
        T out{};
        if (auto st = read_json(*v, out); !st) return fail(invalid(key, st.error().text()));
        return out;
    }

    // An optional key: absent or null give nullopt; another wrong type fails.
    template <class T>
    Result<std::optional<T>> optional(std::string_view key) const {
        const JsonValue* v = find(key);
        if (!v || v->is_null()) return std::optional<T>{};
        T out{};
        if (auto st = read_json(*v, out); !st) return fail(invalid(key, st.error().text()));
        return std::optional<T>(std::move(out));
    }

    Result<std::string> text(std::string_view key) const { return required<std::string>(key); }
    Result<std::vector<std::string>> texts(std::string_view key) const {
        return required<std::vector<std::string>>(key);
    }
    Result<bool> flag(std::string_view key) const { return required<bool>(key); }
    Result<std::uint32_t> u32(std::string_view key) const { return required<std::uint32_t>(key); }
    Result<std::uint64_t> u64(std::string_view key) const { return required<std::uint64_t>(key); }
    Result<std::optional<std::string>> opt_text(std::string_view key) const {
        return optional<std::string>(key);
    }

    // The value of a key (the last of equal keys), or null when absent or
    // when the argument value is not an object.
    const JsonValue* find(std::string_view key) const;
    // The whole outer text for a failed key.
    std::string invalid(std::string_view key, const std::string& why) const;
    const std::string& command() const { return command_; }

private:
    std::string command_;
    const JsonValue& value_;
};

}  // namespace quillomere
