// Bitmaps compiled into the test program (tests/CMakeLists.txt embeds the fixtures) and loaded the
// way a device program loads its pictures.
#include <gtest/gtest.h>

#include "windows.h"

namespace {

HINSTANCE instance() { return reinterpret_cast<HINSTANCE>(0x10000); }

} // namespace

TEST(BitmapResources, LoadsAnEmbeddedBitmapWithItsSizeAndPixels)
{
    HBITMAP bitmap = LoadBitmapW(instance(), MAKEINTRESOURCEW(7));
    ASSERT_NE(bitmap, nullptr);
    BITMAP info {};
    ASSERT_EQ(GetObjectW(bitmap, sizeof(info), &info), static_cast<int>(sizeof(info)));
    EXPECT_EQ(info.bmWidth, 5);
    EXPECT_EQ(info.bmHeight, 3);

    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, bitmap);
    // The fixture is stored bottom-up with padded rows; red grows along x, green along y.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(GetPixel(dc, x, y), RGB(x * 50, y * 100, 7)) << "pixel " << x << "," << y;
    }
    SelectObject(dc, previous);
    DeleteDC(dc);
    EXPECT_TRUE(DeleteObject(bitmap));
}
