// Pieces of the window layer that need no display: the embedded front end,
// the icon, the page policy and dropped-file lists.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "app_info.hpp"
#include "host/dropped_files.hpp"
#include "host/resources.hpp"

namespace quillomere::test {
namespace {

// The policy is compared as one exact string, so any change to the order, spacing or sources of
// its directives fails this test.
TEST(Host, TheContentSecurityPolicyIsOneLineInTheFixedOrder) {
    EXPECT_EQ(content_security_policy(),
              "default-src 'self'; img-src 'self' data: blob: https://launchercontent.mojang.com quillomere: "
              "http://quillomere.localhost https://cdn.modrinth.com https://media.forgecdn.net "
              "https://media.curseforge.com https://edge.forgecdn.net; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; connect-src ipc: http://ipc.localhost");
}

// A PNG starts with an 8-byte signature, then the IHDR length and type. Its data holds the width
// at byte 16 and the height at byte 20, both big-endian, with bit depth at 24 and colour type at
// 25. With the CRC that makes 33 bytes before any check is valid.
TEST(Host, TheIconIsA256PixelRgbaPng) {
    std::string png = embedded_icon_png();
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Each byte goes through uint8_t first, so bytes above 127 do not sign-extend. For example, 00
    // 00 01 00 gives 256.
    auto be32 = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
    };
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(png[24], 8);  // bits per channel
    EXPECT_EQ(png[25], 6);  // RGBA
}

// The window icon is handed to GTK as raw rows made at build time: they must
// be the PNG's own pixels, row by row.
TEST(Host, TheIconsRawRowsAreThePngsPixels) {
    std::string png = embedded_icon_png();
    // The stream holds its own reference, and the pixbuf no longer needs the stream once decoding
    // is done, so it is released at once.
    GInputStream* in = g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr);
    GdkPixbuf* decoded = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
    g_object_unref(in);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_n_channels(decoded), 4);
    std::string_view raw = embedded_icon_rgba();
    // The raw buffer has no row padding: 256 × 256 × 4 bytes.
    ASSERT_EQ(raw.size(), std::size_t(kIconSide) * kIconSide * 4);
    const auto* pixels = reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(decoded));
    // A decoded row may be padded beyond 256 × 4 bytes, so decoded rows are taken at y × stride
    // while raw rows are taken at y × 1024.
    const int stride = gdk_pixbuf_get_rowstride(decoded);
    int differing_rows = 0;
    for (int y = 0; y < kIconSide; ++y)
        if (raw.substr(std::size_t(y) * kIconSide * 4, kIconSide * 4) != std::string_view(pixels + y * stride, kIconSide * 4))
            ++differing_rows;
    EXPECT_EQ(differing_rows, 0);
    g_object_unref(decoded);
}

// Files come from the embedded front end. An unknown name and a path that climbs out with ".."
// both give nullptr.
TEST(Host, ServesTheFrontEndsFilesWithTheirTypes) {
    GBytes* index = page_file("/index.html");
    ASSERT_NE(index, nullptr);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(index, &size));
    EXPECT_NE(std::string_view(data, size).find("<html"), std::string_view::npos);
    g_bytes_unref(index);
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(page_file("/no-such-file.js"), nullptr);
    EXPECT_EQ(page_file("/../CMakeLists.txt"), nullptr);
}

// Only file: URIs are kept, and their escapes such as %20 are decoded. Comment lines and http(s)
// URIs are skipped, and CRLF separates the entries.
TEST(Host, DroppedFilesArriveAsLocalPaths) {
    EXPECT_EQ(local_paths_from_uri_list("file:///home/p/a%20b.jar\r\n# comment\r\nhttps://x.y/z\r\nfile:///t/c.zip\r\n"),
              (std::vector<std::string>{"/home/p/a b.jar", "/t/c.zip"}));
    EXPECT_TRUE(local_paths_from_uri_list("").empty());
}

}  // namespace
}  // namespace quillomere::test
