// Build step: turns the window icon's PNG into raw RGBA rows, which the
// program embeds and hands to GTK as they are, so the start-up decodes no
// picture and loads no image loader for its icon.
//
//   icon_pixels <icon.png> <icon.rgba>
// writes 256 rows of 256 pixels, four bytes each (red, green, blue, alpha).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

int main(int argc, char** argv) {
    constexpr int kSide = 256;
    if (argc != 3) {
        std::fprintf(stderr, "usage: icon_pixels <icon.png> <icon.rgba>\n");
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!loaded) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error ? error->message : "cannot be read");
        return 1;
    }
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (gdk_pixbuf_get_width(rgba) != kSide || gdk_pixbuf_get_height(rgba) != kSide ||
        gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4) {
        std::fprintf(stderr, "%s: the window icon must be %d x %d pixels\n", argv[1], kSide, kSide);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    const int stride = gdk_pixbuf_get_rowstride(rgba);
    bool ok = true;
    for (int y = 0; y < kSide && ok; ++y) ok = std::fwrite(pixels + y * stride, 4, kSide, out) == kSide;
    ok = std::fclose(out) == 0 && ok;
    g_object_unref(rgba);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
