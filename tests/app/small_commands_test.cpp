// system_memory_mb, open_url and pick_image.
#include "app_fixture.hpp"
#include "small_commands.hpp"

namespace quillomere::test {
namespace {

// The cases give the expected megabytes, the kB value divided by 1024 and rounded down. 16318452 /
// 1024 = 15935.99 gives 15935, and 1023 kB gives 0.
TEST(SystemMemory, ReadsTheFirstMemTotalLine) {
    const std::pair<std::string, std::uint64_t> cases[] = {
        {"MemTotal:       16318452 kB\nMemFree: 1 kB\n", 15935},
        {"MemFree: 5 kB\r\nMemTotal: 2048\r\n", 2},
        {"MemTotal: 2048 kBkB\n", 2},
        {"MemTotal: +4096 kB", 4},
        {"MemTotal: 1023 kB\n", 0},
        {"MemTotal: many kB\n", 0},
        {"MemTotal: -5 kB\n", 0},
        {"MemTotal: \n", 0},
        {"memtotal: 4096 kB\n", 0},
        {"MemTotal: 18446744073709551615 kB\n", 18014398509481983ull},
        {"MemTotal: 18446744073709551616 kB\n", 0},
        {"MemTotal: 4096 kB\nMemTotal: 8192 kB\n", 4},
        {"", 0},
        {std::string("MemTotal: 4096 kB\n\xff\n"), 0},
    };
    for (const auto& [text, mb] : cases) EXPECT_EQ(parse_meminfo_total_mb(text), mb) << text;
}

// Whatever the machine reports, the command must answer an unsigned JSON number.
TEST(SystemMemory, TheCommandAnswersANumber) {
    AppFixture f;
    Reply r = f.call("system_memory_mb");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value().is_number_unsigned());
}

// base is 20 characters, so the first padded URL is exactly 2000 characters long and allowed. One
// more 'a' makes it 2001 and refused.
TEST(OpenUrl, OnlyPlainHttpsLinksAreAllowed) {
    const std::string base = "https://example.com/";
    // Scheme and host case do not matter, while control characters, spaces of any kind, bytes that
    // are not UTF-8 and ports above 65535 are refused.
    const std::pair<std::string, bool> cases[] = {
        {"https://modrinth.com/mod/sodium", true},
        {"HTTPS://EXAMPLE.COM", true},
        {"https://example.com:8443/a?b=c#d", true},
        {"https://user@example.com/", true},
        {"https://[::1]/", true},
        {base + std::string(2000 - base.size(), 'a'), true},
        {base + std::string(2001 - base.size(), 'a'), false},
        {"http://example.com/", false},
        {"mailto:someone@example.com", false},
        {"/relative/path", false},
        {"example.com", false},
        {"https://", false},
        {"https:///path", true},  // slashes after a special scheme are skipped: host "path"
        {"https://exa mple.com/", false},
        {"https://example.com/a\tb", false},
        {"https://example.com/a\nb", false},
        {"https://example.com/\x7f", false},
        {"https://example.com/\xc2\x85", false},      // U+0085
        {"https://example.com/\xc2\xa0", false},      // no-break space
        {"https://example.com/\xe3\x80\x80", false},  // ideographic space
        {"https://example.com/\xe2\x80\x8a", false},  // hair space
        {"https://example.com/\xff", false},
        {"https://example.com:99999/", false},
        {"https://exa<mple.com/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://example.com/ü", true},
        // Hosts as a URL parser reads them.
        {"https://ex%41mple.com/", true},
        {"https://ex%zzmple.com/", false},
        {"https://ex%2Fmple.com/", false},  // an escaped "/" is still forbidden
        {"https://1.2.3.4/", true},
        {"https://0x7f.1/", true},
        {"https://1.2.3.4.5/", false},
        {"https://256.1.1.1/", false},
        {"https://1.2.3.256/", false},
        {"https://1.2.3.4./", true},
        {"https://example.0x/", false},  // "0x" alone is a number, so the host must be an address
        {"https://a.b.09/", false},     // ends in a number that is no valid octal
        {"https://v1.example/", true},
    };
    // The URL is printed with each failure, so a failing case can be found in the list.
    for (const auto& [url, ok] : cases) EXPECT_EQ(open_url_allowed(url), ok) << url;
}

// An accepted URL reaches xdg-open unchanged, a refused one starts nothing, and a failing start
// returns the mock's error text.
TEST(OpenUrl, StartsXdgOpenWithTheUrlUnchangedOrRefuses) {
    AppFixture f;
    Reply ok = f.call("open_url", R"({"url":"HTTPS://example.com/a?b"})");
    ASSERT_TRUE(ok.ok) << ok.payload;
    EXPECT_EQ(ok.payload, "null");
    ASSERT_EQ(f.processes.started.size(), 1u);
    EXPECT_EQ(f.processes.started[0], (std::vector<std::string>{"xdg-open", "HTTPS://example.com/a?b"}));

    Reply refused = f.call("open_url", R"({"url":"http://example.com/"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "only https links can be opened");
    EXPECT_EQ(f.processes.started.size(), 1u);

    f.processes.refuse = "No such file or directory (os error 2)";
    Reply failed = f.call("open_url", R"({"url":"https://example.com/"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, "No such file or directory (os error 2)");
}

// A chosen path is answered as a string and a cancel as JSON null. The single "Bild" filter offers
// four extensions.
TEST(PickImage, AsksForOneImageAndAnswersThePathOrNull) {
    AppFixture f;
    f.dialogs.answers = {std::string("/home/p/Bilder/kuh.webp"), std::nullopt};
    Reply chosen = f.call("pick_image");
    ASSERT_TRUE(chosen.ok);
    EXPECT_EQ(chosen.value(), "/home/p/Bilder/kuh.webp");
    Reply cancelled = f.call("pick_image");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.payload, "null");
    ASSERT_EQ(f.dialogs.asked.size(), 2u);
    ASSERT_EQ(f.dialogs.asked[0].size(), 1u);
    EXPECT_EQ(f.dialogs.asked[0][0].name, "Bild");
    EXPECT_EQ(f.dialogs.asked[0][0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
}

// The command answers the launcher version as a string.
TEST(AppVersion, IsTheLauncherVersion) {
    AppFixture f;
    EXPECT_EQ(f.call("app_version").value(), "0.17.6");
}

}  // namespace
}  // namespace quillomere::test
