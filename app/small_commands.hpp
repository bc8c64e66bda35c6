// The pure parts of the shell's small commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillomere {

// The machine's total memory in MiB from the text of /proc/meminfo: the
// first "MemTotal:" line, its value in kB divided by 1024; 0 when the text is
// not UTF-8, has no such line or its value is not a number.
std::uint64_t parse_meminfo_total_mb(std::string_view meminfo);

// Whether a link may be handed to the desktop's browser: at most 2000 bytes,
// valid UTF-8 without control characters or white space of any kind, an
// absolute URL with a host, and the scheme https (in any letter case).
bool open_url_allowed(std::string_view url);
// Whether the host of a special URL (not in brackets) parses as a URL parser
// reads it: percent escapes decoded, no forbidden character, and a host whose
// last label is a number must be a valid IPv4 address.
bool is_url_domain_host(std::string_view host);

// Whether a text is valid UTF-8.
bool is_utf8(std::string_view text);

}  // namespace quillomere
