/*
 * Encodes and decodes Discord IPC frames and builds the JSON payloads the presence task sends. A
 * frame is an 8-byte header of two little-endian 32-bit words, opcode then payload length,
 * followed by the payload. encode_frame builds one frame as a single string, and FrameReader
 * buffers received bytes until a whole frame is there. The payload builders let invalid UTF-8
 * become U+FFFD instead of throwing. socket_candidates turns environment folders into the ordered
 * list of paths to try.
 */
#include "discord_ipc.hpp"

#include <nlohmann/json.hpp>

namespace quillomere::discord {

namespace {

void put_u32(std::string& out, std::uint32_t v) {
    // Lowest byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    // Reads from p[3] down, so the bytes 05 00 00 00 give 5.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}

}  // namespace

std::optional<std::string> encode_frame(std::uint32_t opcode, std::string_view payload) {
    // The limit is inclusive: a payload of exactly 65536 bytes is encoded.
    if (payload.size() > kMaxPayload) return std::nullopt;
    std::string out;
    out.reserve(kHeaderSize + payload.size());
    put_u32(out, opcode);
    put_u32(out, static_cast<std::uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

FrameReader::Step FrameReader::next(Frame& out) {
    if (buffer_.size() < kHeaderSize) return Step::need_more;
    const std::uint32_t length = get_u32(buffer_.data() + 4);
    // Checked before the payload arrives, so a bogus length ends the connection instead of
    // buffering without end.
    if (length > kMaxPayload) return Step::too_long;
    // Example: a header announcing 100 bytes with 50 buffered gives need_more and consumes
    // nothing.
    if (buffer_.size() < kHeaderSize + length) return Step::need_more;
    out.opcode = get_u32(buffer_.data());
    out.payload.assign(buffer_, kHeaderSize, length);
    // Only this frame is removed; bytes of the next one stay buffered.
    buffer_.erase(0, kHeaderSize + length);
    return Step::frame;
}

std::string handshake_payload(const std::string& application_id) {
    nlohmann::json j;  // keys in byte order
    j["client_id"] = application_id;
    j["v"] = 1;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string activity_payload(Wanted wanted, std::uint64_t nonce, long pid) {
    // A null activity asks Discord to clear what it shows.
    nlohmann::json activity = nullptr;
    if (wanted != Wanted::clear) {
        activity = nlohmann::json::object();
        activity["details"] = wanted == Wanted::playing ? "Spielt Minecraft" : "Im Launcher";
        activity["type"] = 0;
    }
    nlohmann::json j;
    j["args"]["activity"] = activity;
    j["args"]["pid"] = pid;
    j["cmd"] = "SET_ACTIVITY";
    j["nonce"] = std::to_string(nonce);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> frame_event(std::string_view payload, bool& valid_json) {
    // Parses without exceptions; invalid input yields a discarded value.
    auto j = nlohmann::json::parse(payload, nullptr, false);
    valid_json = !j.is_discarded();
    // Valid JSON that is not an object gives nothing with valid_json still true.
    if (!valid_json || !j.is_object()) return std::nullopt;
    auto it = j.find("evt");
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::vector<std::string> socket_candidates(const EnvLookup& env) {
    std::vector<std::string> dirs;
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        auto value = env(name);
        if (value && !value->empty() && value->front() == '/') dirs.push_back(*value);
    }
    dirs.push_back("/tmp");
    std::vector<std::string> out;
    for (const auto& dir : dirs) {
        // A trailing slash is added once: "/run/user/1000" becomes "/run/user/1000/"; each folder
        // adds 20 paths, so "/tmp" alone gives 20.
        const std::string base = dir.back() == '/' ? dir : dir + "/";
        for (const std::string& folder : {base, base + "app/com.discordapp.Discord/"})
            for (int n = 0; n < 10; ++n) out.push_back(folder + "discord-ipc-" + std::to_string(n));
    }
    return out;
}

}  // namespace quillomere::discord
