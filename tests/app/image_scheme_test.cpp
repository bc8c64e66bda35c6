// The "quillomere" scheme: which URLs serve which file, and the 404s.
#include <gtest/gtest.h>

#include "image_scheme.hpp"
#include "testutil.hpp"

namespace quillomere::test {
namespace {

// Lays out one instance, "pack", with icons at its top level and screenshots under
// minecraft/screenshots. The upper- and mixed-case names (icon-20.PNG, BIG.PNG, x.WebP) let the
// table show that screenshots accept those extensions and icons do not. "a b.png" holds a space,
// and its percent-encoded URL gets 404.
struct SchemeFixture {
    TempDir dir;
    SchemeFixture() {
        write_text(dir / "instances/pack/icon-17.png", "PNGDATA");
        write_text(dir / "instances/pack/icon-18.webp", "WEBP");
        write_text(dir / "instances/pack/icon-19.jpg", "JPG");
        write_text(dir / "instances/pack/icon-20.PNG", "UPPER");
        write_text(dir / "instances/pack/minecraft/screenshots/2024-01-01_10.00.00.png", "SHOT");
        write_text(dir / "instances/pack/minecraft/screenshots/BIG.PNG", "SHOT2");
        write_text(dir / "instances/pack/minecraft/screenshots/x.WebP", "SHOT3");
        write_text(dir / "instances/pack/minecraft/screenshots/a b.png", "SPACE");
    }
};

// One request and its expected answer; every refusal in the table is a 404 with type text/plain
// and an empty body.
struct UrlCase {
    std::string url;
    int status;
    const char* type;
    const char* body;  // icons: body; shots: the streamed file's content
};

TEST(ImageScheme, ServesIconsAndScreenshotsAndNothingElse) {
    SchemeFixture f;
    // Ids of 64 and 65 characters sit on either side of the id length the scheme accepts; both end
    // in 404, the 64-character one only because no such instance folder exists.
    const std::string id64(64, 'a'), id65(65, 'a');
    const UrlCase cases[] = {
        {"quillomere://icon/pack/icon-17.png", 200, "image/png", "PNGDATA"},
        {"http://quillomere.localhost/icon/pack/icon-17.png", 200, "image/png", "PNGDATA"},
        {"quillomere://icon/pack/icon-18.webp", 200, "image/webp", "WEBP"},
        {"quillomere://icon/pack/icon-19.jpg", 200, "image/jpeg", "JPG"},
        {"quillomere://icon/pack/icon-17.png?v=2#top", 200, "image/png", "PNGDATA"},
        {"quillomere://icon///pack/icon-17.png", 200, "image/png", "PNGDATA"},
        {"quillomere://icon/pack//icon-17.png", 404, "text/plain", ""},
        {"quillomere://icon/pack/icon-17.png/", 404, "text/plain", ""},
        {"quillomere://ICON/pack/icon-17.png", 404, "text/plain", ""},
        {"quillomere://icon/pack/icon-20.PNG", 404, "text/plain", ""},
        {"quillomere://icon/pack/icon-99.png", 404, "text/plain", ""},
        {"quillomere://icon/pack/..", 404, "text/plain", ""},
        {"quillomere://icon/" + id65 + "/icon-17.png", 404, "text/plain", ""},
        {"quillomere://icon/" + id64 + "/icon-17.png", 404, "text/plain", ""},  // valid id, no file
        {"quillomere://shot/pack/2024-01-01_10.00.00.png", 200, "image/png", "SHOT"},
        {"http://quillomere.localhost/shot/pack/BIG.PNG", 200, "image/png", "SHOT2"},
        {"quillomere://shot/pack/x.WebP", 200, "image/webp", "SHOT3"},
        {"quillomere://shot/pack/a%20b.png", 404, "text/plain", ""},
        {"quillomere://shot/pack/../icon-17.png", 404, "text/plain", ""},
        {"quillomere://shot/pack/icon-17.png", 404, "text/plain", ""},
        {"quillomere://other.host/icon/pack/icon-17.png", 404, "text/plain", ""},
        {"http://quillomere.localhost.evil/icon/pack/icon-17.png", 404, "text/plain", ""},
        {"http://quillomere.localhost/icon", 404, "text/plain", ""},
        {"http://quillomere.localhost/", 404, "text/plain", ""},
        {"quillomere:icon/pack/icon-17.png", 404, "text/plain", ""},
        {"quillomere:///icon/pack/icon-17.png", 404, "text/plain", ""},
        {"quillomere://pack/icon/icon-17.png", 404, "text/plain", ""},
    };
    for (const auto& c : cases) {
        ImageResponse r = serve_local_image(f.dir.path(), c.url);
        EXPECT_EQ(r.status, c.status) << c.url;
        EXPECT_EQ(r.content_type, c.type) << c.url;
        // Screenshots come back as a file to stream and icons as an in-memory body, so the file is
        // read here to compare both the same way.
        std::string body = r.stream_file ? read_text(*r.stream_file) : r.body;
        EXPECT_EQ(body, c.body) << c.url;
        if (r.stream_file) {
            // The announced stream length must match the bytes actually on disk.
            EXPECT_EQ(r.stream_size, body.size());
        }
        // Every answer, the 404s included, must carry X-Content-Type-Options: nosniff, so a
        // browser keeps to the given content type instead of guessing one.
        auto headers = r.headers();
        EXPECT_NE(std::find(headers.begin(), headers.end(),
                            std::pair<std::string, std::string>("X-Content-Type-Options", "nosniff")),
                  headers.end())
            << c.url;
    }
}

// The icon limit is 3 MiB inclusive: 3 * 1024 * 1024 = 3145728 bytes is served, while 3145729
// bytes gets a plain 404.
TEST(ImageScheme, RefusesIconsLargerThanTheStoreLimit) {
    SchemeFixture f;
    write_text(f.dir / "instances/pack/icon-5.png", std::string(3 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(serve_local_image(f.dir.path(), "quillomere://icon/pack/icon-5.png").status, 404);
    write_text(f.dir / "instances/pack/icon-6.png", std::string(3 * 1024 * 1024, 'x'));
    EXPECT_EQ(serve_local_image(f.dir.path(), "quillomere://icon/pack/icon-6.png").status, 200);
}

// A directory named like an image is answered 404 for either kind, just as a missing file is.
TEST(ImageScheme, AFolderWhereAFileShouldBeIsNotFound) {
    SchemeFixture f;
    fs::create_directories(f.dir / "instances/pack/icon-7.png");
    fs::create_directories(f.dir / "instances/pack/minecraft/screenshots/d.png");
    EXPECT_EQ(serve_local_image(f.dir.path(), "quillomere://icon/pack/icon-7.png").status, 404);
    EXPECT_EQ(serve_local_image(f.dir.path(), "quillomere://shot/pack/d.png").status, 404);
}

}  // namespace
}  // namespace quillomere::test
