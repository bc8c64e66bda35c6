// UTF-8 text helpers shared by every module. Kept free of the project's error
// types so the fuzz targets (built with clang) can use them too.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere {

// Decodes UTF-8, replacing every invalid sequence by U+FFFD (one replacement
// per maximal invalid subpart, as most decoders do).
std::string lossy_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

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
