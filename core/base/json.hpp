// Strict JSON reading and the project's two writing forms.
//
// Reading goes through nlohmann's SAX interface into our own small tree that
// keeps every member of an object in text order, repeated names included.
// nlohmann's own DOM parser silently keeps the last of two equal keys, which
// would let a damaged file pass as valid; with the full member list a record
// reader can refuse a repeated known key, while a map reader lets the later
// value win.
//
// Record readers use ObjectReader:
//
//     Result<Foo> read_foo(const JsonValue& v) {
//         QM_TRY(auto r, ObjectReader::open(v, "struct Foo"));
//         Foo f;
//         QM_TRY_STATUS(r.required("name", f.name));
//         QM_TRY_STATUS(r.optional("count", f.count));   // default kept when missing
//         return f;
//     }
//
// A nested record type takes part by providing
// `Status read_json(const JsonValue&, Foo&)` in its own namespace.
//
// Writing: records build nlohmann::ordered_json (declared key order); generic
// objects the backend assembles use nlohmann::json (byte order of keys).
// to_compact / to_pretty give the exact compact and pretty texts.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace quillomere {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonMembers = std::vector<std::pair<std::string, JsonValue>>;

struct JsonValue {
    // Numbers keep how they were written: an integer without sign as UInt,
    // a negative integer as Int, anything with a fraction or an exponent as Float.
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, JsonArray,
                 JsonMembers>
        data = nullptr;

    JsonValue() = default;
    template <class T>
        requires std::is_constructible_v<decltype(data), T&&>
    JsonValue(T&& v) : data(std::forward<T>(v)) {}

    bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
    bool is_bool() const { return std::holds_alternative<bool>(data); }
    bool is_string() const { return std::holds_alternative<std::string>(data); }
    bool is_array() const { return std::holds_alternative<JsonArray>(data); }
    bool is_object() const { return std::holds_alternative<JsonMembers>(data); }
    bool is_number() const {
        return std::holds_alternative<std::int64_t>(data) || std::holds_alternative<std::uint64_t>(data) ||
               std::holds_alternative<double>(data);
    }

    const std::string* as_string() const { return std::get_if<std::string>(&data); }
    const JsonArray* as_array() const { return std::get_if<JsonArray>(&data); }
    const JsonMembers* as_object() const { return std::get_if<JsonMembers>(&data); }

    // The last member with this name (the one a map reader keeps), or null.
    const JsonValue* find(std::string_view key) const;

    // A short description for error messages, e.g. `string "abc"`, `integer `300``.
    std::string describe() const;
};

// Parses one whole JSON text. White space may surround the value; anything
// else after it fails ("trailing characters at line L column C"). A byte-order
// mark is refused like any other stray character: our files are written
// without one, and a reader that skipped it would accept texts we never wrote.
Result<JsonValue> parse_json(std::string_view text);

// The value as nlohmann's tree, for generic values that are passed through.
// The later of two equal keys wins, as a map reader does.
nlohmann::json to_nlohmann(const JsonValue& value);

// Compact form: no white space at all. Pretty form: two spaces per level,
// ": " between key and value, "{}" and "[]" for empty containers, no line
// break at the end. Non-ASCII text is written as UTF-8; invalid UTF-8 is
// replaced by U+FFFD rather than failing.
std::string to_compact(const nlohmann::json& value);
std::string to_compact(const nlohmann::ordered_json& value);
std::string to_pretty(const nlohmann::json& value);
std::string to_pretty(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string the way the compact writer writes it:
// quotes and backslashes escaped, control characters as short escapes or
// \u00xx, every other byte as it is (the caller passes valid UTF-8). For
// replies built by hand where going through a JSON tree would cost more.
void append_json_string(std::string& out, std::string_view text);

// ---- reading typed values --------------------------------------------------

Status read_json(const JsonValue& v, bool& out);
Status read_json(const JsonValue& v, std::string& out);
Status read_json(const JsonValue& v, double& out);
Status read_json(const JsonValue& v, JsonValue& out);
Status read_json(const JsonValue& v, nlohmann::json& out);

namespace json_detail {
Status read_unsigned(const JsonValue& v, std::uint64_t max, const char* type_name, std::uint64_t& out);
Status read_signed(const JsonValue& v, std::int64_t min, std::int64_t max, const char* type_name,
                   std::int64_t& out);
template <class T>
constexpr const char* int_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}
}  // namespace json_detail

// Exact integers: no fraction, no exponent, no value outside the type.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Status read_json(const JsonValue& v, T& out) {
    if constexpr (std::is_unsigned_v<T>) {
        std::uint64_t u = 0;
        QM_TRY_STATUS(json_detail::read_unsigned(v, std::numeric_limits<T>::max(), json_detail::int_name<T>(), u));
        out = static_cast<T>(u);
    } else {
        std::int64_t i = 0;
        QM_TRY_STATUS(json_detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                               json_detail::int_name<T>(), i));
        out = static_cast<T>(i);
    }
    return {};
}

// null reads as absent.
template <class T>
Status read_json(const JsonValue& v, std::optional<T>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    QM_TRY_STATUS(read_json(v, value));
    out = std::move(value);
    return {};
}

template <class T>
Status read_json(const JsonValue& v, std::vector<T>& out) {
    const JsonArray* arr = v.as_array();
    if (!arr) return fail("invalid type: " + v.describe() + ", expected a sequence");
    std::vector<T> result;
    result.reserve(arr->size());
    for (const JsonValue& item : *arr) {
        T value{};
        QM_TRY_STATUS(read_json(item, value));
        result.push_back(std::move(value));
    }
    out = std::move(result);
    return {};
}

// Maps: a repeated name is not an error, the later value wins.
template <class T>
Status read_json(const JsonValue& v, std::map<std::string, T>& out) {
    const JsonMembers* obj = v.as_object();
    if (!obj) return fail("invalid type: " + v.describe() + ", expected a map");
    std::map<std::string, T> result;
    for (const auto& [key, item] : *obj) {
        T value{};
        QM_TRY_STATUS(read_json(item, value));
        result.insert_or_assign(key, std::move(value));
    }
    out = std::move(result);
    return {};
}

// Reads the members of one JSON object into a record.
class ObjectReader {
public:
    // Fails with "invalid type: ..., expected <what>" unless v is an object.
    static Result<ObjectReader> open(const JsonValue& v, std::string_view what = "a struct");

    // The member's value, or null when absent. Fails with "duplicate field `key`"
    // when the object holds the name more than once.
    Result<const JsonValue*> get(std::string_view key) const;

    // Missing: "missing field `key`".
    template <class T>
    Status required(std::string_view key, T& out) const {
        QM_TRY(const JsonValue* v, get(key));
        if (!v) return fail("missing field `" + std::string(key) + "`");
        return read_json(*v, out);
    }

    // Missing: out keeps the default it holds.
    template <class T>
    Status optional(std::string_view key, T& out) const {
        QM_TRY(const JsonValue* v, get(key));
        if (!v) return {};
        return read_json(*v, out);
    }

    // Missing or null: out keeps the default it holds.
    template <class T>
    Status optional_or_null(std::string_view key, T& out) const {
        QM_TRY(const JsonValue* v, get(key));
        if (!v || v->is_null()) return {};
        return read_json(*v, out);
    }

    bool has(std::string_view key) const;
    const JsonMembers& members() const { return *members_; }

private:
    explicit ObjectReader(const JsonMembers* m) : members_(m) {}
    const JsonMembers* members_;
};

// Parses a text and reads it with `reader`; for whole-file records.
template <class F>
auto parse_record(std::string_view text, F&& reader) -> decltype(reader(std::declval<const JsonValue&>())) {
    QM_TRY(JsonValue v, parse_json(text));
    return reader(v);
}

}  // namespace quillomere
