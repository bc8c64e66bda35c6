/*
 * Turns JSON text into a JsonValue tree and reads typed values back out of it. parse_json drives
 * nlohmann's SAX parser with TreeBuilder, which keeps object members as an ordered list of key and
 * value pairs, so repeated keys survive to be reported later; its failures become short messages
 * with a line and column. ObjectReader and the read_json overloads check each value's type and
 * range and describe the offending value in their errors. to_nlohmann and the dump helpers convert
 * and print trees, and append_json_string writes an escaped string literal by hand.
 */
#include "base/json.hpp"

#include <cmath>
#include <cstdio>

namespace quillomere {
namespace {

// Nesting deeper than this is refused: no file or reply we read comes close,
// and an unbounded depth would let a hostile text exhaust the stack.
constexpr std::size_t kMaxDepth = 512;

struct LineColumn {
    std::size_t line = 1, column = 0;
};

LineColumn locate(std::string_view text, std::size_t pos) {
    LineColumn lc;
    pos = std::min(pos, text.size());
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++lc.line;
            lc.column = 0;
        } else {
            ++lc.column;
        }
    }
    return lc;
}

std::string at(std::string_view text, std::size_t pos) {
    LineColumn lc = locate(text, pos);
    return " at line " + std::to_string(lc.line) + " column " + std::to_string(lc.column);
}

// SAX handler for nlohmann::json::sax_parse: each callback returns true to go on, and a false
// return stops the parse without parse_error being called. stack_ points at the open containers,
// innermost last. Pointers into the vectors stay valid because only the innermost container grows
// while it is open.
class TreeBuilder {
public:
    JsonValue root;
    bool complete = false;  // the top-level value has been closed
    bool too_deep = false;
    std::string error;      // message of the first parse error
    std::size_t error_pos = 0;

    bool null() { return put(JsonValue(nullptr)); }
    bool boolean(bool b) { return put(JsonValue(b)); }
    // The reader calls this only for numbers written with a minus sign, so
    // "-0" stays signed: fields that allow digits only refuse it.
    bool number_integer(std::int64_t v) { return put(JsonValue(v)); }
    bool number_unsigned(std::uint64_t v) { return put(JsonValue(v)); }
    bool number_float(double v, const std::string&) { return put(JsonValue(v)); }
    bool string(std::string& s) { return put(JsonValue(std::move(s))); }
    // Binary values never come from the JSON text format; refusing one stops the parse.
    bool binary(nlohmann::json::binary_t&) { return false; }

    bool start_object(std::size_t) { return open(JsonValue(JsonMembers{})); }
    // The member is added with a null placeholder that slot fills with the value read next;
    // repeated keys are not checked here.
    bool key(std::string& k) {
        auto& members = std::get<JsonMembers>(stack_.back()->data);
        members.emplace_back(std::move(k), JsonValue());
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(JsonValue(JsonArray{})); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& ex) {
        error_pos = position;
        std::string what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (auto p = what.find("] "); p != std::string::npos && what.starts_with("[json.exception")) what = what.substr(p + 2);
        error = what;
        return false;
    }

private:
    std::vector<JsonValue*> stack_;

    // Where the next value goes: the root, the last array slot or the member
    // whose key was just read.
    JsonValue* slot(JsonValue&& v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        JsonValue* top = stack_.back();
        if (auto* arr = std::get_if<JsonArray>(&top->data)) {
            arr->push_back(std::move(v));
            return &arr->back();
        }
        auto& members = std::get<JsonMembers>(top->data);
        members.back().second = std::move(v);
        return &members.back().second;
    }
    // A scalar with no open container is the whole document, so it completes the parse.
    bool put(JsonValue&& v) {
        slot(std::move(v));
        if (stack_.empty()) complete = true;
        return true;
    }
    bool open(JsonValue&& v) {
        // stack_ holds only the open containers, so with kMaxDepth at 512 the 513th nested array
        // or object is refused.
        if (stack_.size() >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        stack_.push_back(slot(std::move(v)));
        return true;
    }
    // Closing the outermost container completes the top-level value; parse_json uses complete to
    // tell trailing text from a broken value.
    bool close() {
        stack_.pop_back();
        if (stack_.empty()) complete = true;
        return true;
    }
};

// Objects are filled through obj[key], so of repeated keys the last one's value is kept, the same
// member JsonValue::find returns.
template <class J>
J to_tree(const JsonValue& v) {
    return std::visit(
        [](const auto& x) -> J {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, JsonArray>) {
                J arr = J::array();
                for (const auto& item : x) arr.push_back(to_tree<J>(item));
                return arr;
            } else if constexpr (std::is_same_v<T, JsonMembers>) {
                J obj = J::object();
                for (const auto& [key, item] : x) obj[key] = to_tree<J>(item);
                return obj;
            } else {
                return J(x);
            }
        },
        v.data);
}

// %.17g prints enough significant digits to give back the same double when read, e.g. 0.1 as
// 0.10000000000000001.
std::string number_text(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return buf;
}

}  // namespace

// Searching from the back makes the last of repeated keys win; ObjectReader::get reports them as
// an error instead.
const JsonValue* JsonValue::find(std::string_view key) const {
    const JsonMembers* obj = as_object();
    if (!obj) return nullptr;
    for (auto it = obj->rbegin(); it != obj->rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

// Names the type and value for error messages. An int64_t zero is shown as -0, since the reader
// makes int64_t values only from numbers with a minus sign. Strings longer than 64 bytes are cut
// to their first 64 bytes plus "...".
std::string JsonValue::describe() const {
    return std::visit(
        [](const auto& x) -> std::string {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return "null";
            else if constexpr (std::is_same_v<T, bool>) return std::string("boolean `") + (x ? "true" : "false") + "`";
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return x == 0 ? std::string("integer `-0`") : "integer `" + std::to_string(x) + "`";
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                return "integer `" + std::to_string(x) + "`";
            else if constexpr (std::is_same_v<T, double>) return "floating point `" + number_text(x) + "`";
            else if constexpr (std::is_same_v<T, std::string>) {
                std::string shown = x.size() > 64 ? x.substr(0, 64) + "..." : x;
                return "string \"" + shown + "\"";
            } else if constexpr (std::is_same_v<T, JsonArray>) return "sequence";
            else return "map";
        },
        data);
}

Result<JsonValue> parse_json(std::string_view text) {
    // A text opening with the UTF-8 byte order mark is refused with the message an unexpected
    // first character gets.
    if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
    TreeBuilder builder;
    bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    // Checked first: when open refuses a container, the parse stops without a parse_error call, so
    // builder.error would be empty and the message generic.
    if (builder.too_deep) return fail("recursion limit exceeded");
    if (!ok) {
        // A complete value followed by more than white space.
        if (builder.complete) {
            std::size_t pos = text.find_first_not_of(" \t\r\n", 0);
            // Point at the first character after the value; nlohmann reports
            // the position it stopped at.
            pos = builder.error_pos > 0 ? builder.error_pos : pos;
            return fail("trailing characters" + at(text, pos));
        }
        if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
            return fail("EOF while parsing a value" + at(text, text.size()));
        // Other failures use nlohmann's message with its tag stripped, or a plain fallback when a
        // callback stopped the parse.
        return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    }
    return std::move(builder.root);
}

nlohmann::json to_nlohmann(const JsonValue& value) { return to_tree<nlohmann::json>(value); }

std::string to_compact(const nlohmann::json& value) {
    // Indent -1 prints on one line; ensure_ascii false keeps UTF-8 as it is, and the replace
    // handler puts U+FFFD for invalid UTF-8 instead of throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string to_compact(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string to_pretty(const nlohmann::json& value) {
    // Two-space indentation, otherwise as to_compact.
    return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string to_pretty(const nlohmann::ordered_json& value) {
    return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Status read_json(const JsonValue& v, bool& out) {
    if (!v.is_bool()) return fail("invalid type: " + v.describe() + ", expected a boolean");
    out = std::get<bool>(v.data);
    return {};
}

Status read_json(const JsonValue& v, std::string& out) {
    const std::string* s = v.as_string();
    if (!s) return fail("invalid type: " + v.describe() + ", expected a string");
    out = *s;
    return {};
}

// Integers are accepted too and converted to double.
Status read_json(const JsonValue& v, double& out) {
    if (auto* d = std::get_if<double>(&v.data)) out = *d;
    else if (auto* i = std::get_if<std::int64_t>(&v.data)) out = static_cast<double>(*i);
    else if (auto* u = std::get_if<std::uint64_t>(&v.data)) out = static_cast<double>(*u);
    else return fail("invalid type: " + v.describe() + ", expected f64");
    return {};
}

Status read_json(const JsonValue& v, JsonValue& out) {
    out = v;
    return {};
}

Status read_json(const JsonValue& v, nlohmann::json& out) {
    out = to_nlohmann(v);
    return {};
}

namespace json_detail {

// A uint64_t above max, or any int64_t (a negative number or -0), is a wrong value; anything else
// is a wrong type. With max 255, the value 300 fails as "invalid value: integer `300`, expected "
// followed by type_name.
Status read_unsigned(const JsonValue& v, std::uint64_t max, const char* type_name, std::uint64_t& out) {
    if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
        if (*u > max) return fail("invalid value: " + v.describe() + ", expected " + type_name);
        out = *u;
        return {};
    }
    if (std::holds_alternative<std::int64_t>(v.data))
        return fail("invalid value: " + v.describe() + ", expected " + type_name);
    return fail("invalid type: " + v.describe() + ", expected " + type_name);
}

Status read_signed(const JsonValue& v, std::int64_t min, std::int64_t max, const char* type_name,
                   std::int64_t& out) {
    // Non-negative integers arrive as uint64_t and are checked against max only; negative ones
    // arrive as int64_t and are checked against both bounds.
    if (auto* u = std::get_if<std::uint64_t>(&v.data)) {
        if (*u > static_cast<std::uint64_t>(max)) return fail("invalid value: " + v.describe() + ", expected " + type_name);
        out = static_cast<std::int64_t>(*u);
        return {};
    }
    if (auto* i = std::get_if<std::int64_t>(&v.data)) {
        if (*i < min || *i > max) return fail("invalid value: " + v.describe() + ", expected " + type_name);
        out = *i;
        return {};
    }
    return fail("invalid type: " + v.describe() + ", expected " + type_name);
}

}  // namespace json_detail

Result<ObjectReader> ObjectReader::open(const JsonValue& v, std::string_view what) {
    const JsonMembers* m = v.as_object();
    if (!m) return fail("invalid type: " + v.describe() + ", expected " + std::string(what));
    return ObjectReader(m);
}

// Scans every member, so a repeated key fails even where find would take the last one. An absent
// key gives a null pointer, not an error.
Result<const JsonValue*> ObjectReader::get(std::string_view key) const {
    const JsonValue* found = nullptr;
    for (const auto& [name, value] : *members_) {
        if (name != key) continue;
        if (found) return fail("duplicate field `" + std::string(key) + "`");
        found = &value;
    }
    return found;
}

bool ObjectReader::has(std::string_view key) const {
    for (const auto& member : *members_)
        if (member.first == key) return true;
    return false;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    // Copies the run after the last escaped byte, or the whole text when none was escaped.
    out.append(text, plain);
    out += '"';
}

}  // namespace quillomere
