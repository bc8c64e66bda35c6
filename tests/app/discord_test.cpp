// The Discord presence: its state, the frame format, the socket search and
// the presence task against a fake Discord client on a Unix socket in a
// temporary runtime folder (found through an injected environment). Delays
// are the production ones divided by 20.
#include <sys/socket.h>
#include <sys/un.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "discord.hpp"
#include "discord_ipc.hpp"
#include "testutil.hpp"

namespace quillomere {
namespace {

using namespace std::chrono_literals;
using discord::Frame;
using test::TempDir;
namespace fs = std::filesystem;

Settings presence_settings(bool on, std::string id) {
    Settings s = default_settings();
    s.discord_presence = on;
    s.discord_application_id = std::move(id);
    return s;
}

// Delays divided by 20 (150 ms deadlines, 750 ms retry pause), and only
// `runtime` (then "/tmp") searched.
PresenceOptions quiet_options(const fs::path& runtime) {
    PresenceOptions o;
    o.timing = Timing{}.divided_by(20);
    const std::string dir = runtime.string();
    o.env = [dir](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_RUNTIME_DIR") return dir;
        return std::nullopt;
    };
    return o;
}

std::string frame_bytes(std::uint32_t op, std::string_view payload) { return *discord::encode_frame(op, payload); }

TEST(DiscordFrames, AreWrittenAndReadByteForByte) {
    EXPECT_EQ(frame_bytes(3, "{}"), std::string("\x03\0\0\0\x02\0\0\0{}", 10));
    EXPECT_TRUE(discord::encode_frame(1, std::string(65536, 'x')));
    EXPECT_FALSE(discord::encode_frame(1, std::string(65537, 'x')));

    EXPECT_EQ(discord::handshake_payload("12345678901234567"), R"({"client_id":"12345678901234567","v":1})");
    EXPECT_EQ(discord::activity_payload(discord::Wanted::launcher, 1, 812),
              R"({"args":{"activity":{"details":"Im Launcher","type":0},"pid":812},"cmd":"SET_ACTIVITY","nonce":"1"})");
    EXPECT_EQ(discord::activity_payload(discord::Wanted::playing, 12, 812),
              R"({"args":{"activity":{"details":"Spielt Minecraft","type":0},"pid":812},"cmd":"SET_ACTIVITY","nonce":"12"})");
    EXPECT_EQ(discord::activity_payload(discord::Wanted::clear, 3, 812),
              R"({"args":{"activity":null,"pid":812},"cmd":"SET_ACTIVITY","nonce":"3"})");

    // A frame arriving in pieces is held until complete; the rest of a
    // half-read frame is never taken for a header.
    discord::FrameReader reader;
    const std::string two = frame_bytes(1, R"({"evt":"READY"})") + frame_bytes(3, "ping!");
    Frame f;
    for (std::size_t i = 0; i < two.size(); ++i) {
        reader.feed(two.substr(i, 1));
        if (i + 1 == frame_bytes(1, R"({"evt":"READY"})").size()) {
            ASSERT_EQ(reader.next(f), discord::FrameReader::Step::frame);
            EXPECT_EQ(f.opcode, 1u);
            EXPECT_EQ(f.payload, R"({"evt":"READY"})");
        } else if (i + 1 < two.size()) {
            EXPECT_EQ(reader.next(f), discord::FrameReader::Step::need_more) << i;
        }
    }
    ASSERT_EQ(reader.next(f), discord::FrameReader::Step::frame);
    EXPECT_EQ(f.opcode, 3u);
    EXPECT_EQ(f.payload, "ping!");
    reader.feed(std::string("\x01\0\0\0\x01\0\x01\0", 8));  // 65,537 bytes announced
    EXPECT_EQ(reader.next(f), discord::FrameReader::Step::too_long);

    bool json = false;
    EXPECT_EQ(discord::frame_event(R"({"evt":"ERROR","data":{}})", json), "ERROR");
    EXPECT_TRUE(json);
    EXPECT_EQ(discord::frame_event("{nope", json), std::nullopt);
    EXPECT_FALSE(json);
}

TEST(DiscordSockets, AreSearchedInTheirOrder) {
    std::map<std::string, std::string> vars = {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "relative/tmp"},
                                               {"TMP", ""}, {"TEMP", "/var/tmp"}};
    auto list = discord::socket_candidates([&](const char* n) -> std::optional<std::string> {
        auto it = vars.find(n);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    });
    ASSERT_EQ(list.size(), 60u);
    EXPECT_EQ(list[0], "/run/user/7/discord-ipc-0");
    EXPECT_EQ(list[9], "/run/user/7/discord-ipc-9");
    EXPECT_EQ(list[10], "/run/user/7/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(list[20], "/var/tmp/discord-ipc-0");
    EXPECT_EQ(list[40], "/tmp/discord-ipc-0");
    EXPECT_EQ(list[59], "/tmp/app/com.discordapp.Discord/discord-ipc-9");
}

TEST(DiscordState, FollowsTheSettingsAndTheRunningGames) {
    TempDir runtime;
    auto presence = start_discord_presence(presence_settings(false, ""), quiet_options(runtime.path()));
    struct Case {
        bool on;
        std::string id;
        bool enabled;
    };
    for (const auto& [on, id, enabled] : std::vector<Case>{{true, "", false},
                                                           {true, "1234567890123456", false},
                                                           {true, "123456789012345678901", false},
                                                           {true, "+1234567890123456", false},
                                                           {true, "00000000000000000", false},
                                                           {true, "18446744073709551616", false},
                                                           {true, " 12345678901234567", false},
                                                           {true, "18446744073709551615", true},
                                                           {true, "12345678901234567", true},
                                                           {false, "12345678901234567", false}}) {
        apply_discord_settings(*presence, presence_settings(on, id));
        EXPECT_EQ(presence->value().enabled, enabled) << id;
        EXPECT_EQ(presence->value().application_id, id);
    }
    const auto v0 = presence->version();
    apply_discord_settings(*presence, presence_settings(false, "12345678901234567"));
    set_presence_running(*presence, "a", true);
    set_presence_running(*presence, "a", true);
    set_presence_running(*presence, "a#1", true);
    set_presence_running(*presence, "b", false);
    EXPECT_EQ(presence->version(), v0 + 5);  // every change counts, also one that changes nothing
    EXPECT_EQ(presence->value().running, (std::set<std::string>{"a", "a#1"}));
    set_presence_running(*presence, "a", false);
    EXPECT_EQ(presence->value().running, (std::set<std::string>{"a#1"}));
}

// A fake Discord client: listens on a socket path, accepts connections and
// reads and writes frames with a time limit.
class FakeDiscord {
public:
    explicit FakeDiscord(fs::path path) : path_(std::move(path)) {
        fs::create_directories(path_.parent_path());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path_.string().copy(a.sun_path, sizeof a.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path_;
        ::listen(fd_, 4);
    }
    ~FakeDiscord() {
        drop();
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    // Waits for the next connection (false after `limit`).
    bool accept(std::chrono::milliseconds limit = 10s) {
        drop();
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        conn_ = ::accept(fd_, nullptr, nullptr);
        reader_ = {};
        return conn_ >= 0;
    }
    // The next frame, or nothing at end of stream or after `limit`.
    std::optional<Frame> read(std::chrono::milliseconds limit = 10s) {
        Frame f;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (reader_.next(f) != discord::FrameReader::Step::frame) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{conn_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return std::nullopt;
            reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        }
        return f;
    }
    void send_raw(std::string_view bytes) { ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(std::uint32_t op, std::string_view payload) { send_raw(frame_bytes(op, payload)); }
    // Accepts, checks the handshake and answers READY.
    void ready(const std::string& id) {
        ASSERT_TRUE(accept());
        auto hello = read();
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->opcode, 0u);
        EXPECT_EQ(hello->payload, discord::handshake_payload(id));
        send(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})");
    }
    // Whether the launcher closed the connection (nothing more arrives).
    bool closed_by_peer() { return !read(); }
    void drop() {
        if (conn_ >= 0) ::close(conn_);
        conn_ = -1;
    }

private:
    fs::path path_;
    int fd_ = -1;
    int conn_ = -1;
    discord::FrameReader reader_;
};

std::string activity(discord::Wanted w, int nonce) { return discord::activity_payload(w, nonce, ::getpid()); }

struct PresenceRig {
    TempDir runtime;
    PresenceOptions options() { return quiet_options(runtime.path()); }
};

const std::string kId = "12345678901234567";

TEST(DiscordPresence, ShowsLauncherAndPlayingWithCountedNonces) {
    PresenceRig rig;
    // Only in the Flatpak subfolder: found after the ten plain names.
    FakeDiscord discord(rig.runtime / "app/com.discordapp.Discord/discord-ipc-0");
    auto presence = start_discord_presence(presence_settings(true, kId), rig.options());
    discord.ready(kId);
    auto first = discord.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->opcode, 1u);
    EXPECT_EQ(first->payload, activity(discord::Wanted::launcher, 1));

    set_presence_running(*presence, "inst", true);
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::playing, 2));
    set_presence_running(*presence, "inst#1", true);  // a second copy sends nothing
    discord.send(3, R"({"ping":1})");
    auto pong = discord.read();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 4u);
    EXPECT_EQ(pong->payload, R"({"ping":1})");
    discord.send(4, "{}");  // a pong is ignored
    discord.send(1, R"({"cmd":"SET_ACTIVITY","evt":null})");  // replies are ignored
    set_presence_running(*presence, "inst", false);
    set_presence_running(*presence, "inst#1", false);
    auto back = discord.read();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->payload, activity(discord::Wanted::launcher, 3));

    // Switched off: one clearing request, then the connection ends.
    apply_discord_settings(*presence, presence_settings(false, kId));
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::clear, 4));
    EXPECT_TRUE(discord.closed_by_peer());
    // On again: a new connection, nonces from 1.
    apply_discord_settings(*presence, presence_settings(true, kId));
    discord.ready(kId);
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::launcher, 1));

    // The owner gone while connected: a last clearing request.
    presence.reset();
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::clear, 2));
    EXPECT_TRUE(discord.closed_by_peer());
}

TEST(DiscordPresence, EndsBadConnectionsAndComesBackAfterThePause) {
    PresenceRig rig;
    // A path too long for a socket address comes first and is skipped.
    auto options = rig.options();
    const std::string runtime = rig.runtime.path().string();
    const std::string too_long = "/" + std::string(120, 'x');
    options.env = [runtime, too_long](const char* name) -> std::optional<std::string> {
        if (std::string_view(name) == "XDG_RUNTIME_DIR") return too_long;
        if (std::string_view(name) == "TMPDIR") return runtime;
        return std::nullopt;
    };
    FakeDiscord discord(rig.runtime / "discord-ipc-3");
    auto presence = start_discord_presence(presence_settings(true, kId), options);

    struct Case {
        const char* what;
        std::string bytes;
    };
    for (const auto& [what, bytes] : std::vector<Case>{
             {"ERROR event", frame_bytes(1, R"({"evt":"ERROR","data":{"code":4000}})")},
             {"opcode 2", frame_bytes(2, "{}")},
             {"oversized header", std::string("\x01\0\0\0\x01\0\x01\0", 8)},
             {"not JSON", frame_bytes(1, "{oops")},
         }) {
        discord.ready(kId);
        ASSERT_EQ(discord.read()->payload, activity(discord::Wanted::launcher, 1)) << what;
        discord.send_raw(bytes);
        EXPECT_TRUE(discord.closed_by_peer()) << what;
    }

    // A handshake answered with something else than READY, or not at all,
    // leads to the retry pause and then a new attempt.
    ASSERT_TRUE(discord.accept());
    ASSERT_TRUE(discord.read());
    discord.send(1, R"({"evt":"ERROR"})");
    EXPECT_TRUE(discord.closed_by_peer());
    ASSERT_TRUE(discord.accept());
    ASSERT_TRUE(discord.read());
    EXPECT_TRUE(discord.closed_by_peer());  // silence: given up after the deadline

    // Discord goes away in the middle of a connection: the next write meets
    // a closed socket without SIGPIPE, and the next connection starts again
    // with nonce 1.
    discord.ready(kId);
    ASSERT_EQ(discord.read()->payload, activity(discord::Wanted::launcher, 1));
    set_presence_running(*presence, "g", true);
    ASSERT_EQ(discord.read()->payload, activity(discord::Wanted::playing, 2));
    discord.drop();
    set_presence_running(*presence, "h", true);
    discord.ready(kId);
    auto again = discord.read();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload, activity(discord::Wanted::playing, 1));

    // A new application id: the old connection is cleared and closed, and the
    // next one announces the new id.
    const std::string other = "76543210987654321";
    apply_discord_settings(*presence, presence_settings(true, other));
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::clear, 2));
    EXPECT_TRUE(discord.closed_by_peer());
    discord.ready(other);
    EXPECT_EQ(discord.read()->payload, activity(discord::Wanted::playing, 1));
}

}  // namespace
}  // namespace quillomere
