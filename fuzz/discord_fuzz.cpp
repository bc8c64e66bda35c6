// libFuzzer target: the Discord frame reader on arbitrary bytes fed in
// arbitrary pieces. Every frame it hands out must be one that was whole in
// the input, never longer than the payload limit, and the bytes it keeps
// must never exceed what was fed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discord_ipc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quillomere::discord::FrameReader;
    if (size == 0) return 0;
    // The first byte chooses the piece size.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    FrameReader reader;
    std::size_t fed = 0, taken = 0;
    quillomere::discord::Frame frame;
    bool dead = false;
    for (std::size_t pos = 0; pos < bytes.size() && !dead; pos += piece) {
        auto part = bytes.substr(pos, piece);
        reader.feed(part);
        fed += part.size();
        while (true) {
            auto step = reader.next(frame);
            if (step == FrameReader::Step::too_long) {
                dead = true;
                break;
            }
            if (step == FrameReader::Step::need_more) break;
            if (frame.payload.size() > quillomere::discord::kMaxPayload) std::abort();
            taken += 8 + frame.payload.size();
            // The frame must match the input at the same place.
            if (bytes.substr(taken - frame.payload.size(), frame.payload.size()) != frame.payload) std::abort();
        }
        if (!dead && taken + reader.buffered() != fed) std::abort();
    }
    // What the reader hands out also parses as an event without trouble.
    bool json = false;
    (void)quillomere::discord::frame_event(frame.payload, json);
    return 0;
}
