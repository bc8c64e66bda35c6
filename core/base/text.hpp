// UTF-8 text helpers shared by every module. Kept free of the project's error
// types so the fuzz targets (built with clang) can use them too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere {

// Decodes UTF-8, replacing every invalid sequence by U+FFFD (one replacement
// per maximal invalid subpart, as most decoders do).
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// One character of UTF-8 text: its code point and its length in bytes. Bytes
// that start no valid sequence (a stray or truncated sequence, an overlong
// form, a surrogate, a value above U+10FFFF) give no code point and a length
// of 1, so a caller can refuse, replace or skip them one byte at a time.
// The one UTF-8 decoder: every other reading of UTF-8 text goes through it.
struct Utf8Char {
    std::optional<char32_t> cp;
    std::size_t len = 1;
    // Without a code point: the bytes from here that begin a valid sequence
    // and then break off (1 to 3; 1 for a byte that begins none), the unit
    // that lossy decoding replaces by one U+FFFD.
    std::size_t broken_len = 1;
};
Utf8Char decode_utf8(std::string_view text, std::size_t i);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void append_utf8(std::string& out, char32_t cp);

// The first `max_chars` characters of a text, never splitting one (a byte
// of an invalid sequence counts as one character).
std::string_view first_utf8_chars(std::string_view text, std::size_t max_chars);

// Trims Unicode white space (the White_Space property) at both ends.
std::string trim_unicode_space(std::string_view text);

// The words of a text split at Unicode white space, empty pieces dropped.
std::vector<std::string> split_unicode_space(std::string_view text);

// Full Unicode lower-casing of UTF-8 text (invalid bytes become U+FFFD).
std::string unicode_lower(std::string_view text);

// ASCII lower-casing: only A-Z change; every other byte stays as it is.
// For names that are ASCII by rule (schemes, hosts, header names, file
// endings), where Unicode lower-casing would be wrong.
std::string ascii_lower(std::string_view text);

// ASCII white space: space, tab, line feed, carriage return, form feed and
// vertical tab.
bool is_ascii_space(char c);

// The text without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

// The text without any of the bytes of `set` at either end.
std::string_view trim_bytes(std::string_view text, std::string_view set);

// The value of a hexadecimal digit (either letter case), or -1.
int hex_digit_value(char c);

// Percent escapes ("%" and two hexadecimal digits) decoded to their bytes; a
// "%" that begins none stays as it is. With `plus_is_space` (form encoding)
// a "+" is a space.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

// Whether two texts are equal ignoring the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// RFC 4648 Base64, standard alphabet, padded.
std::string base64_encode(std::string_view bytes);

// Longest prefix of at most `max_bytes` that ends on a character boundary.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// Alphabetic or numeric in the Unicode sense: letters of every script and
// every number character, digits of other scripts, superscripts, fractions
// and Roman numerals included ("²" and "½" count).
bool is_unicode_alphanumeric(char32_t cp);

}  // namespace quillomere
