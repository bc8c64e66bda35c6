/*
 * Tests the strict JSON reader and writer. A small record type is read through ObjectReader by way
 * of parse_record, and the tests compare the exact error texts for repeated fields, numbers that
 * do not fit, misplaced nulls, missing keys, trailing text and deep nesting. The writing tests
 * check compact and pretty output, key order, escaping, and that numbers keep their kind through a
 * parse and write round trip.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"

using namespace quillomere;

namespace {

// Pair covers three reader shapes: a bounded integer with a default of 7, a map whose values must
// be booleans, and an optional string that also accepts null.
struct Pair {
    std::uint8_t small = 7;
    std::map<std::string, bool> flags;
    std::optional<std::string> note;
};

// The name passed to open appears in type errors: an array as the whole text gives "expected
// struct Pair". Keys the record does not read, such as "other", are passed over.
Result<Pair> read_pair(const JsonValue& v) {
    QM_TRY(ObjectReader r, ObjectReader::open(v, "struct Pair"));
    Pair p;
    QM_TRY_STATUS(r.optional("small", p.small));
    QM_TRY_STATUS(r.optional("flags", p.flags));
    QM_TRY_STATUS(r.optional("note", p.note));
    return p;
}

// parse_record parses the whole text and then hands the value to read_pair, so parse errors and
// field errors both come back in the one Result.
Result<Pair> read_pair_text(std::string_view text) { return parse_record(text, read_pair); }

// Turns a result into a single string, "<ok>" on success and the error text otherwise, so that one
// case table can list successes and failures in the same column.
std::string error_of(std::string_view text) {
    auto r = read_pair_text(text);
    return r ? std::string("<ok>") : r.error().text();
}

}  // namespace

// Inside the record a repeated key is an error. Inside a map the later of two equal keys wins, so
// "a" ends up false.
TEST(StrictJson, RefusesRepeatedRecordKeyButLetsMapKeepTheLaterValue) {
    EXPECT_EQ(error_of(R"({"small":1,"small":2})"), "duplicate field `small`");
    auto p = read_pair_text(R"({"flags":{"a":true,"a":false,"b":true}})");
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(p->flags, (std::map<std::string, bool>{{"a", false}, {"b", true}}));
    // A repeated name the record does not know is ignored like the name itself.
    EXPECT_TRUE(read_pair_text(R"({"other":1,"other":2})"));
}

TEST(StrictJson, NumbersMustFitTheirTypeExactly) {
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
    };
    // u8 takes only the digits 0 through 255. Values such as 2.0 or 1e2 fit the range but are
    // still refused because they are floating point; the error shows them normalised as 2 and 100.
    const Case cases[] = {
        {R"({"small":255})", nullptr},
        {R"({"small":0})", nullptr},
        {R"({"small":-0})", "invalid value: integer `-0`, expected u8"},  // digits only: no sign
        {R"({"small":256})", "invalid value: integer `256`, expected u8"},
        {R"({"small":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"small":2.5})", "invalid type: floating point `2.5`, expected u8"},
        {R"({"small":2.0})", "invalid type: floating point `2`, expected u8"},
        {R"({"small":1e2})", "invalid type: floating point `100`, expected u8"},
        {R"({"small":"3"})", "invalid type: string \"3\", expected u8"},
        {R"({"small":null})", "invalid type: null, expected u8"},
        {R"({"small":true})", "invalid type: boolean `true`, expected u8"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error ? c.error : "<ok>") << c.text;

    // The 64-bit extremes are read exactly. One past UINT64_MAX, or 9223372036854775808 for the
    // signed target, fails rather than wrapping.
    std::int64_t i = 0;
    std::uint64_t u = 0;
    EXPECT_TRUE(read_json(*parse_json("-9223372036854775808"), i));
    EXPECT_EQ(i, INT64_MIN);
    EXPECT_TRUE(read_json(*parse_json("18446744073709551615"), u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(read_json(*parse_json("18446744073709551616"), u));
    EXPECT_FALSE(read_json(*parse_json("9223372036854775808"), i));
}

// null is accepted only by the optional note. For the map, and for a boolean inside it, null is a
// type error that names the expected kind.
TEST(StrictJson, NullOnlyWhereTheRecordAllowsIt) {
    auto p = read_pair_text(R"({"note":null})");
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->note);
    EXPECT_EQ(error_of(R"({"flags":null})"), "invalid type: null, expected a map");
    EXPECT_EQ(error_of(R"({"flags":{"a":null}})"), "invalid type: null, expected a boolean");
    EXPECT_EQ(error_of("[]"), "invalid type: sequence, expected struct Pair");
}

TEST(StrictJson, MissingRequiredKeyIsNamed) {
    auto v = parse_json("{}");
    ASSERT_TRUE(v);
    // open is called here without a record name. required on an absent key fails with the key's
    // name in backticks.
    auto r = ObjectReader::open(*v);
    std::string s;
    EXPECT_EQ(r->required("x", s).error().text(), "missing field `x`");
}

TEST(StrictJson, WholeTextOnly) {
    struct Case {
        std::string text;
        bool ok;
        std::string error_prefix;
    };
    // Whitespace around the single value is allowed. Anything after it fails with its line and
    // column; the second case points at column 4, the "x".
    const Case cases[] = {
        {" \t\r\n{} \n", true, ""},
        {"{} x", false, "trailing characters at line 1 column 4"},
        {"{}\n{}", false, "trailing characters at line 2 column 1"},
        {"", false, "EOF while parsing a value"},
        {"   ", false, "EOF while parsing a value"},
        {"{\"a\":", false, "parse error"},
        {"\xEF\xBB\xBF{}", false, "expected value at line 1 column 1"},  // a byte-order mark is refused
        {"{'a':1}", false, "parse error"},
        {"{\"a\":1,}", false, "parse error"},
    };
    for (const auto& c : cases) {
        auto r = parse_json(c.text);
        EXPECT_EQ(bool(r), c.ok) << c.text;
        if (!r) {
            EXPECT_TRUE(r.error().text().starts_with(c.error_prefix)) << c.text << " -> " << r.error().text();
        }
    }
}

TEST(StrictJson, RefusesNestingBeyondTheLimit) {
    // 100000 opening brackets reach the nesting limit and report it, rather than an end-of-input
    // error. 500 balanced levels still parse.
    std::string deep(100000, '[');
    auto r = parse_json(deep);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "recursion limit exceeded");
    EXPECT_TRUE(parse_json(std::string(500, '[') + std::string(500, ']')));
}

TEST(JsonWriting, CompactAndPrettyForms) {
    nlohmann::ordered_json rec = nlohmann::ordered_json::object();
    rec["z"] = 1;
    rec["a"] = nlohmann::ordered_json::object();
    rec["m"] = nlohmann::ordered_json::array();
    rec["s"] = "ä\"\\\x01\t/";
    rec["n"] = nullptr;
    EXPECT_EQ(to_compact(rec), R"({"z":1,"a":{},"m":[],"s":"ä\"\\\u0001\t/","n":null})");
    EXPECT_EQ(to_pretty(rec), "{\n  \"z\": 1,\n  \"a\": {},\n  \"m\": [],\n  \"s\": \"ä\\\"\\\\\\u0001\\t/\",\n  \"n\": null\n}");

    // Generic objects: keys in byte order.
    nlohmann::json generic = {{"b", 1}, {"B", 2}, {"a", 3}};
    // A plain json object sorts its keys by byte value, so uppercase "B" comes before "a" and "b".
    EXPECT_EQ(to_compact(generic), R"({"B":2,"a":3,"b":1})");
    // Invalid UTF-8 is replaced instead of failing the write.
    EXPECT_EQ(to_compact(nlohmann::json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonWriting, RoundTripKeepsNumberKinds) {
    // 18446744073709551615 comes back as the same unsigned integer and 2.5 as a float. A repeated
    // key keeps only its last value when converted.
    auto v = parse_json(R"({"a":[1,-2,2.5,"x",true,null],"b":{"c":18446744073709551615}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_compact(to_nlohmann(*v)), R"({"a":[1,-2,2.5,"x",true,null],"b":{"c":18446744073709551615}})");
    auto dup = parse_json(R"({"k":1,"k":2})");
    EXPECT_EQ(to_compact(to_nlohmann(*dup)), R"({"k":2})");
}
