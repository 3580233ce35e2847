// Painting into small bitmaps through the platform's calls, checked pixel by pixel.
#include <gtest/gtest.h>

#include "windows.h"

namespace {

// A memory DC with a bitmap of the given size selected, filled with one colour.
struct Canvas {
    Canvas(int width, int height, COLORREF fill = RGB(0, 0, 0))
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        previous = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all { 0, 0, width, height };
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    ~Canvas()
    {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

} // namespace

TEST(Painting, FillRectKeepsTheColourByteOrder)
{
    Canvas canvas(4, 4);
    HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x34, 0x56));
    RECT rect { 1, 1, 3, 2 };
    EXPECT_NE(FillRect(canvas.dc, &rect, brush), 0);
    DeleteObject(brush);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 1), RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(GetPixel(canvas.dc, 2, 1), RGB(0x12, 0x34, 0x56));
    // Right and bottom edges are outside the rectangle.
    EXPECT_EQ(GetPixel(canvas.dc, 3, 1), RGB(0, 0, 0));
    EXPECT_EQ(GetPixel(canvas.dc, 1, 2), RGB(0, 0, 0));
}
