// The shell's small commands: app_version, system_memory_mb, open_url and
// pick_image.
#include "app_fixture.hpp"

namespace quillomere::test {
namespace {

// The memory size only has to come back as an unsigned JSON number, whatever the machine has.
TEST(SystemMemory, TheCommandAnswersANumber) {
    AppFixture f;
    CommandReply r = f.call("system_memory_mb");
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.value().is_number_unsigned());
}

// The URL is passed to xdg-open with its scheme case unchanged.
TEST(OpenUrl, StartsXdgOpenWithTheUrlUnchangedOrRefuses) {
    AppFixture f;
    CommandReply ok = f.call("open_url", R"({"url":"HTTPS://example.com/a?b"})");
    ASSERT_TRUE(ok.ok) << ok.payload;
    EXPECT_EQ(ok.payload, "null");
    ASSERT_EQ(f.processes.started.size(), 1u);
    EXPECT_EQ(f.processes.started[0], (std::vector<std::string>{"xdg-open", "HTTPS://example.com/a?b"}));

    // A refused link starts no process, so the count stays at 1.
    CommandReply refused = f.call("open_url", R"({"url":"http://example.com/"})");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload, "only https links can be opened");
    EXPECT_EQ(f.processes.started.size(), 1u);

    // Setting `refuse` makes the process mock fail. Its error text comes back unchanged as the
    // payload.
    f.processes.refuse = "No such file or directory (os error 2)";
    CommandReply failed = f.call("open_url", R"({"url":"https://example.com/"})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.payload, "No such file or directory (os error 2)");
}

// The first answer is a path and the second a cancel. A cancel is answered as JSON null, not as an
// error.
TEST(PickImage, AsksForOneImageAndAnswersThePathOrNull) {
    AppFixture f;
    f.dialogs.answers = {std::string("/home/p/Bilder/kuh.webp"), std::nullopt};
    CommandReply chosen = f.call("pick_image");
    ASSERT_TRUE(chosen.ok);
    EXPECT_EQ(chosen.value(), "/home/p/Bilder/kuh.webp");
    CommandReply cancelled = f.call("pick_image");
    ASSERT_TRUE(cancelled.ok);
    EXPECT_EQ(cancelled.payload, "null");
    ASSERT_EQ(f.dialogs.asked.size(), 2u);
    ASSERT_EQ(f.dialogs.asked[0].size(), 1u);
    // Only one filter is offered, named "Bild", with four extensions.
    EXPECT_EQ(f.dialogs.asked[0][0].name, "Bild");
    EXPECT_EQ(f.dialogs.asked[0][0].extensions, (std::vector<std::string>{"png", "jpg", "jpeg", "webp"}));
}

// The expected version is written here as a literal.
TEST(AppVersion, IsTheLauncherVersion) {
    AppFixture f;
    EXPECT_EQ(f.call("app_version").value(), "0.17.6");
}

}  // namespace
}  // namespace quillomere::test
