// Screenshots: a surface written as PNG and read back with libpng on its own, so a mistake shared by
// our writer and reader cannot hide.
#include <gtest/gtest.h>

#include <png.h>

#include <vector>

#include "host/gdi.h"
#include "test_device.h"

// The first four pixels hold different colours, so swapped channels, mirrored rows or a wrong row
// stride each change the byte list compared at the end.
TEST(Png, WrittenPixelsReadBackThroughLibpng)
{
    host::gdi::OwnedSurface picture(3, 2, 0);
    host::gdi::Surface surface = picture.surface();
    surface.at(0, 0) = 0x00FF0000;  // red
    surface.at(1, 0) = 0x0000FF00;  // green
    surface.at(2, 0) = 0x000000FF;  // blue
    surface.at(0, 1) = 0x00123456;
    // The right and bottom edges are exclusive, so this fills just (1, 1) and (2, 1). RGB keeps
    // red in the low byte while the surface keeps it in bits 16 to 23, so the fill has to convert.
    host::gdi::fill_rect(surface, { 1, 1, 3, 2 }, RGB(0x85, 0xC7, 0xDF));
    auto path = test::device_root() / "shot.png";
    ASSERT_FALSE(host::gdi::write_png(path, surface).is_error());

    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    // Must be set before PNG_IMAGE_SIZE, which depends on it: 3 * 2 pixels of 3 bytes make 18.
    // libpng converts to this format while reading.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    std::vector<uint8_t> expected = {
        0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF,
        0x12, 0x34, 0x56, 0x85, 0xC7, 0xDF, 0x85, 0xC7, 0xDF,
    };
    EXPECT_EQ(rgb, expected);

    // Our reader gives the same pixels back.
    auto read = host::gdi::read_png(path);
    ASSERT_FALSE(read.is_error());
    EXPECT_EQ(read.value().pixel(0, 1), 0x00123456u);
    EXPECT_EQ(read.value().pixel(2, 1), host::gdi::pixel_from_colorref(RGB(0x85, 0xC7, 0xDF)));
}

TEST(Png, FailuresAreErrorsNotCrashes)
{
    host::gdi::OwnedSurface picture(2, 2, 0);
    EXPECT_TRUE(host::gdi::write_png(test::device_root() / "no-such-folder" / "x.png", picture.surface()).is_error());
    EXPECT_TRUE(host::gdi::write_png(test::device_root() / "empty.png", host::gdi::Surface {}).is_error());
    test::write_host_file("\\not-a.png", "this is not a picture");
    EXPECT_TRUE(host::gdi::read_png(test::host_path("\\not-a.png")).is_error());
    EXPECT_TRUE(host::gdi::read_png(test::device_root() / "missing.png").is_error());
}

TEST(Png, CompositionHelpersClipToBothSurfaces)
{
    host::gdi::OwnedSurface screen(4, 3, 0);
    host::gdi::OwnedSurface window(2, 2, 0x00ABCDEF);
    // A window hanging off the right edge and one off the top-left corner.
    host::gdi::copy_rect(screen.surface(), { 3, 1 }, window.surface(), { 0, 0, 2, 2 });
    // Only the window's pixel (1, 1) reaches the screen here, at (0, 0). The copy to (3, 1) leaves
    // only the window's left column, at (3, 1) and (3, 2). A wrong clip would wrap into a
    // neighbouring row or write outside the pixels.
    host::gdi::copy_rect(screen.surface(), { -1, -1 }, window.surface(), { 0, 0, 2, 2 });
    std::vector<std::string> rows;
    for (int y = 0; y < 3; ++y) {
        std::string row;
        for (int x = 0; x < 4; ++x)
            row += screen.pixel(x, y) == 0x00ABCDEF ? '#' : '.';
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::string> { "#...", "...#", "...#" }));
}
