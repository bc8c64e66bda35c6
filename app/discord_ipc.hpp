// Discord's local IPC protocol, the parts without a socket: frames (opcode
// and length, little-endian, then a JSON payload of at most 64 KiB), the
// per-connection frame reader, the payloads the launcher sends and the list
// of socket paths to try. The presence task (discord.cpp) does the I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillomere::discord {

inline constexpr std::size_t kMaxPayload = 65536;  // inclusive, both directions
inline constexpr std::size_t kHeaderSize = 8;

enum Opcode : std::uint32_t { kHandshake = 0, kFrame = 1, kClose = 2, kPing = 3, kPong = 4 };

struct Frame {
    std::uint32_t opcode = 0;
    std::string payload;
};

// Header and payload as one buffer; nothing for a payload over kMaxPayload.
std::optional<std::string> encode_frame(std::uint32_t opcode, std::string_view payload);

// Collects the bytes of one connection and hands out whole frames. A frame
// that has only partly arrived stays buffered until the rest comes, so its
// remaining bytes are never taken for a new header.
class FrameReader {
public:
    enum class Step { frame, need_more, too_long };

    void feed(std::string_view bytes) { buffer_.append(bytes); }
    // The next whole frame into `out`; too_long once a header announces more
    // than kMaxPayload (the connection must then end).
    Step next(Frame& out);
    std::size_t buffered() const { return buffer_.size(); }

private:
    std::string buffer_;
};

// What the launcher asks Discord to show.
enum class Wanted { launcher, playing, clear };

// {"client_id":"<id>","v":1}
std::string handshake_payload(const std::string& application_id);
// {"args":{"activity":{"details":"…","type":0} or null,"pid":<pid>},"cmd":"SET_ACTIVITY","nonce":"<n>"}
std::string activity_payload(Wanted wanted, std::uint64_t nonce, long pid);

// The "evt" text of a received opcode-1 payload. `valid_json` is false when
// the payload is not JSON at all.
std::optional<std::string> frame_event(std::string_view payload, bool& valid_json);

// Socket paths in search order: for XDG_RUNTIME_DIR, TMPDIR, TMP and TEMP
// (each only when set, not empty and absolute) and then "/tmp", the folder
// itself and its "app/com.discordapp.Discord", each with "discord-ipc-0" to
// "discord-ipc-9".
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::vector<std::string> socket_candidates(const EnvLookup& env);

}  // namespace quillomere::discord
