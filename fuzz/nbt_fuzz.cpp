// libFuzzer target: the server-list reader on arbitrary bytes, and each skip
// step on its own. The reader must never read outside the data, recurse
// without bound or return a pair that was not complete.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "instances/nbt.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const quillomere::ServerIcon& s : quillomere::read_server_icons(bytes)) {
        // Decoded strings are valid UTF-8: decoding them again changes nothing.
        if (quillomere::lossy_utf8(s.ip) != s.ip || quillomere::lossy_utf8(s.icon) != s.icon) std::abort();
    }
    if (size > 0) {
        quillomere::NbtReader reader{bytes.substr(1), 0};
        const bool ok = quillomere::skip_nbt_value(reader, static_cast<std::uint8_t>(data[0]) % 14, 1);
        if (ok && reader.pos > size - 1) std::abort();
    }
    return 0;
}
