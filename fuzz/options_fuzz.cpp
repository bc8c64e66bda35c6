// libFuzzer target: the option-file merge. The input is split at its first
// NUL byte into the instance's text and the incoming text, both decoded as
// the sync code decodes files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "instances/nbt.hpp"
#include "instances/options_merge.hpp"

namespace {
std::size_t count_lines(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return text.back() == '\n' ? n : n + 1;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = bytes.find('\0');
    const std::string base = quillomere::lossy_utf8(bytes.substr(0, cut));
    const std::string incoming =
        cut == std::string_view::npos ? std::string() : quillomere::lossy_utf8(bytes.substr(cut + 1));
    const std::string merged = quillomere::merge_options(base, incoming);
    if (merged.empty() || merged.back() != '\n') std::abort();
    // Every output line comes from one of the inputs; never more lines than both hold.
    if (count_lines(merged) > count_lines(base) + count_lines(incoming) + 1) std::abort();
    if (quillomere::lossy_utf8(merged) != merged) std::abort();
    // Merging the incoming text a second time keeps the same number of lines.
    if (count_lines(quillomere::merge_options(merged, incoming)) != count_lines(merged)) std::abort();
    return 0;
}
