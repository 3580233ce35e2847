// Painting into small bitmaps through the platform's calls, checked pixel by pixel.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "windows.h"

namespace {

// The tests build tiny memory pictures, run drawing or handle calls on them and compare the
// resulting pixels, return values or error codes with fixed expectations. Canvas holds a DC with
// its own bitmap for the length of a scope, and fill and paint_quad give pictures known contents.
// Where the shape of a result matters, rows() turns the picture into text so that one comparison
// covers every pixel; where exact colours matter, GetPixel is used instead. Tables of drawing
// cases build new canvases for each entry, so one case cannot affect the next.
constexpr COLORREF black = RGB(0, 0, 0);
constexpr COLORREF white = RGB(255, 255, 255);

// A memory DC with a bitmap of the given size selected, filled with one colour.
struct Canvas {
    // The bitmap has to be selected before the fill, because a new memory DC draws into its own
    // 1x1 picture until then. The fill gives every pixel a known value for the tests to compare
    // against.
    Canvas(int w, int h, COLORREF fill = black)
        : width(w)
        , height(h)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        // The DC's original bitmap is kept because the destructor needs it to push this one out
        // again.
        previous = SelectObject(dc, bitmap);
        HBRUSH brush = CreateSolidBrush(fill);
        RECT all { 0, 0, width, height };
        FillRect(dc, &all, brush);
        DeleteObject(brush);
    }
    // The order matters: a bitmap that is still selected refuses deletion, so the original goes
    // back in first. The destructor releases both handles, so a Canvas is used in place and not
    // copied.
    ~Canvas()
    {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    // The picture as rows of characters: '.' for `background`, '#' for anything else.
    std::vector<std::string> rows(COLORREF background = black) const
    {
        std::vector<std::string> result;
        for (int y = 0; y < height; ++y) {
            std::string row;
            // The loop stays inside width and height, since GetPixel outside the picture returns
            // CLR_INVALID, which would show up as '#'.
            for (int x = 0; x < width; ++x)
                row += GetPixel(dc, x, y) == background ? '.' : '#';
            result.push_back(row);
        }
        return result;
    }
    int width, height;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

// The brush is passed to FillRect and never selected, so the DC's current brush is unchanged and
// the temporary one can be deleted at once.
void fill(HDC dc, RECT rect, COLORREF color)
{
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

// A 2x2 source picture with four distinct colours.
constexpr COLORREF quad[2][2] = { { RGB(255, 0, 0), RGB(0, 255, 0) }, { RGB(0, 0, 255), RGB(255, 255, 0) } };

// quad is indexed row first, so quad[y][x] lands at (x, y). The target has to be at least 2x2 to
// receive all four colours.
void paint_quad(HDC dc)
{
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x)
            SetPixel(dc, x, y, quad[y][x]);
    }
}

} // namespace

TEST(Painting, FillRectKeepsTheColourByteOrderAndClips)
{
    struct Case {
        RECT rect;
        COLORREF color;
        std::vector<std::string> expected;
    };
    // Right and bottom edges are exclusive: { 1, 1, 3, 2 } paints x 1 and 2 on row 1 only. { -5,
    // -5, 1, 1 } reaches past the top left corner and leaves just pixel (0, 0).
    std::vector<Case> cases = {
        { { 1, 1, 3, 2 }, RGB(0x12, 0x34, 0x56), { "....", ".##.", "....", "...." } },
        { { -5, -5, 1, 1 }, RGB(255, 0, 0), { "#...", "....", "....", "...." } },
        { { 3, 3, 50, 50 }, RGB(0, 0, 255), { "....", "....", "....", "...#" } },
        { { 2, 2, 2, 4 }, RGB(0, 255, 0), { "....", "....", "....", "...." } },  // empty
        { { 3, 1, 1, 3 }, RGB(0, 255, 0), { "....", "....", "....", "...." } },  // inverted
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Canvas canvas(4, 4);
        HBRUSH brush = CreateSolidBrush(cases[i].color);
        // The result is nonzero even for the empty and inverted rectangles: painting nothing still
        // counts as success.
        EXPECT_NE(FillRect(canvas.dc, &cases[i].rect, brush), 0) << "case " << i;
        DeleteObject(brush);
        EXPECT_EQ(canvas.rows(), cases[i].expected) << "case " << i;
    }
    // The colour lands with red, green and blue where RGB() put them.
    Canvas canvas(1, 1);
    fill(canvas.dc, { 0, 0, 1, 1 }, RGB(0x12, 0x34, 0x56));
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(0x12, 0x34, 0x56));
    // Reading back through GetPixel would not notice red and blue being swapped on both the way in
    // and the way out. A DIB section exposes the raw pixel memory, so the stored layout can be
    // checked directly.
    BITMAP info {};
    HBITMAP dib = nullptr;
    void* bits = nullptr;
    BITMAPINFO header {};
    // One pixel of 32 bits; the negative height asks for rows stored top-down.
    header.bmiHeader = { sizeof(BITMAPINFOHEADER), 1, -1, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    dib = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(dib, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(dc, dib);
    fill(dc, { 0, 0, 1, 1 }, RGB(0x12, 0x34, 0x56));
    // RGB(0x12, 0x34, 0x56) as a COLORREF is 0x00563412, with red in the lowest byte, while the
    // pixel in memory has blue lowest. The fill therefore has to convert between the two orders.
    EXPECT_EQ(*static_cast<uint32_t*>(bits), 0x00123456u) << "pixels are 0x00RRGGBB";
    ASSERT_EQ(GetObjectW(dib, sizeof(info), &info), static_cast<int>(sizeof(info)));
    // GetObjectW reports the same pixel address that CreateDIBSection handed out.
    EXPECT_EQ(info.bmBits, bits);
    SelectObject(dc, previous);
    DeleteObject(dib);
    DeleteDC(dc);
}

TEST(Painting, NullBrushAndStockBrushes)
{
    Canvas canvas(2, 1);
    RECT all { 0, 0, 2, 1 };
    // A null brush succeeds but paints nothing, so the pixel keeps the black the canvas started
    // with.
    EXPECT_NE(FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH))), 0);
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), black);
    EXPECT_NE(FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 0), white);
    // Stock objects survive DeleteObject.
    EXPECT_TRUE(DeleteObject(GetStockObject(WHITE_BRUSH)));
    // The canvas is white at this point, so the black fill is visible as a change.
    EXPECT_NE(FillRect(canvas.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 0);
    EXPECT_EQ(GetPixel(canvas.dc, 1, 0), black);
}

TEST(Painting, BitBltCopiesAndClipsOnBothSides)
{
    // cx and cy are the size of the copied block; sx and sy are its top left corner in the source.
    struct Case {
        int x, y, cx, cy, sx, sy;
        std::vector<std::string> expected;  // which destination pixels received source pixels
    };
    // The source is 2x2, entirely non-black; the destination 4x3, black.
    std::vector<Case> cases = {
        { 1, 1, 2, 2, 0, 0, { "....", ".##.", ".##." } },
        { 3, 2, 2, 2, 0, 0, { "....", "....", "...#" } },     // clipped by the destination
        { -1, 0, 2, 2, 0, 0, { "#...", "#...", "...." } },    // left of the destination
        { 0, 0, 4, 3, 1, 1, { "#...", "....", "...." } },     // source runs out of pixels
        { 0, 0, 3, 3, -1, -1, { "....", ".##.", ".##." } },   // source starts before its picture
    };
    // Both pictures limit the copy, and destination pixels without a source pixel keep their
    // black. With x = -1, source column 1 lands in destination column 0. With the source starting
    // at (1, 1), only its last pixel exists and it lands at (0, 0). With the source starting at
    // (-1, -1), source pixel (0, 0) lands at (1, 1).
    for (size_t i = 0; i < cases.size(); ++i) {
        Canvas source(2, 2);
        paint_quad(source.dc);
        Canvas destination(4, 3);
        const Case& c = cases[i];
        EXPECT_TRUE(BitBlt(destination.dc, c.x, c.y, c.cx, c.cy, source.dc, c.sx, c.sy, SRCCOPY)) << "case " << i;
        EXPECT_EQ(destination.rows(), c.expected) << "case " << i;
    }
    // The copied pixels are the right ones.
    Canvas source(2, 2);
    paint_quad(source.dc);
    Canvas destination(3, 3);
    ASSERT_TRUE(BitBlt(destination.dc, 1, 1, 2, 2, source.dc, 0, 0, SRCCOPY));
    // Four distinct colours tell a correct copy from one that is mirrored or has its axes
    // exchanged, which the '#' pattern cannot show.
    EXPECT_EQ(GetPixel(destination.dc, 1, 1), quad[0][0]);
    EXPECT_EQ(GetPixel(destination.dc, 2, 1), quad[0][1]);
    EXPECT_EQ(GetPixel(destination.dc, 1, 2), quad[1][0]);
    EXPECT_EQ(GetPixel(destination.dc, 2, 2), quad[1][1]);
}

TEST(Painting, BitBltRasterOperations)
{
    struct Case {
        DWORD rop;
        COLORREF expected;
    };
    // Destination RGB(0x0F,0xF0,0x33), source RGB(0xFF,0x0F,0x30), brush RGB(0x11,0x22,0x44).
    std::vector<Case> cases = {
        { SRCCOPY, RGB(0xFF, 0x0F, 0x30) },
        { SRCPAINT, RGB(0xFF, 0xFF, 0x33) },
        { SRCAND, RGB(0x0F, 0x00, 0x30) },
        { SRCINVERT, RGB(0xF0, 0xFF, 0x03) },
        { NOTSRCCOPY, RGB(0x00, 0xF0, 0xCF) },
        { DSTINVERT, RGB(0xF0, 0x0F, 0xCC) },
        { PATCOPY, RGB(0x11, 0x22, 0x44) },
        { BLACKNESS, RGB(0, 0, 0) },
        { WHITENESS, RGB(255, 255, 255) },
    };
    // Each operation works bit by bit on the channels. For SRCINVERT, 0x0F ^ 0xFF = 0xF0, 0xF0 ^
    // 0x0F = 0xFF and 0x33 ^ 0x30 = 0x03. For NOTSRCCOPY, the inverse of 0x30 is 0xCF.
    for (size_t i = 0; i < cases.size(); ++i) {
        Canvas source(1, 1, RGB(0xFF, 0x0F, 0x30));
        Canvas destination(1, 1, RGB(0x0F, 0xF0, 0x33));
        HBRUSH brush = CreateSolidBrush(RGB(0x11, 0x22, 0x44));
        // PATCOPY takes its colour from the brush selected in the destination DC, so the brush is
        // selected for every case, although the other operations listed ignore it.
        HGDIOBJ previous = SelectObject(destination.dc, brush);
        EXPECT_TRUE(BitBlt(destination.dc, 0, 0, 1, 1, source.dc, 0, 0, cases[i].rop)) << "case " << i;
        EXPECT_EQ(GetPixel(destination.dc, 0, 0), cases[i].expected) << "case " << i << " rop " << std::hex << cases[i].rop;
        SelectObject(destination.dc, previous);
        DeleteObject(brush);
    }
}

TEST(Painting, StretchBltScalesByNearestPixelAndMirrors)
{
    Canvas source(2, 2);
    paint_quad(source.dc);

    Canvas doubled(4, 4);
    // At twice the size each source pixel becomes a 2x2 block, hence the division by two in the
    // expected index.
    ASSERT_TRUE(StretchBlt(doubled.dc, 0, 0, 4, 4, source.dc, 0, 0, 2, 2, SRCCOPY));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(GetPixel(doubled.dc, x, y), quad[y / 2][x / 2]) << x << "," << y;
    }

    Canvas halved(1, 1);
    // The single target pixel has its centre at 0.5, which scales by 4 to source position 2. Pixel
    // (2, 2) of the doubled picture belongs to the block of quad[1][1].
    ASSERT_TRUE(StretchBlt(halved.dc, 0, 0, 1, 1, doubled.dc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_EQ(GetPixel(halved.dc, 0, 0), quad[1][1]) << "the centre of the one pixel samples (2, 2)";

    Canvas mirrored(2, 2);
    // A negative width runs leftwards from x = 2, covering columns 1 and 0. Source column 0
    // therefore ends up in column 1, and rows keep their order.
    ASSERT_TRUE(StretchBlt(mirrored.dc, 2, 0, -2, 2, source.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(mirrored.dc, 0, 0), quad[0][1]);
    EXPECT_EQ(GetPixel(mirrored.dc, 1, 0), quad[0][0]);
    EXPECT_EQ(GetPixel(mirrored.dc, 0, 1), quad[1][1]);

    // Stretching onto a rectangle partly outside the destination draws the visible part from the
    // matching source pixels.
    Canvas clipped(2, 2);
    // The target spans -2 to 2, so visible pixel (0, 0) is at offset 2 of 4 and maps to source
    // pixel 1 on both axes. The scale comes from the full rectangle, not from the visible part;
    // otherwise (0, 0) would show quad[0][0].
    ASSERT_TRUE(StretchBlt(clipped.dc, -2, -2, 4, 4, source.dc, 0, 0, 2, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(clipped.dc, 0, 0), quad[1][1]);
    EXPECT_EQ(GetPixel(clipped.dc, 1, 1), quad[1][1]);

    // A strip of frames: the second 1-pixel-wide frame scaled up, as an animation picks a frame.
    Canvas frame(3, 2);
    // The source block starts at x = 1 and is one pixel wide, so every column shows the right half
    // of quad, while the two rows map one to one.
    ASSERT_TRUE(StretchBlt(frame.dc, 0, 0, 3, 2, source.dc, 1, 0, 1, 2, SRCCOPY));
    EXPECT_EQ(GetPixel(frame.dc, 2, 0), quad[0][1]);
    EXPECT_EQ(GetPixel(frame.dc, 0, 1), quad[1][1]);
}

TEST(Painting, SelectObjectReturnsThePreviousObject)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP first = CreateCompatibleBitmap(dc, 3, 2);
    HBITMAP second = CreateCompatibleBitmap(dc, 5, 4);
    // The original bitmap is kept so that it can be selected again at the end, which frees the
    // test's own bitmaps for deletion.
    HGDIOBJ original = SelectObject(dc, first);
    ASSERT_NE(original, nullptr);
    BITMAP info {};
    ASSERT_NE(GetObjectW(original, sizeof(info), &info), 0);
    EXPECT_EQ(info.bmWidth, 1) << "a new memory DC holds a 1x1 picture";
    EXPECT_EQ(SelectObject(dc, second), first);
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BITMAP), second);
    EXPECT_EQ(SelectObject(dc, original), second);

    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    HGDIOBJ original_brush = SelectObject(dc, brush);
    // A new memory DC starts with the stock white brush.
    EXPECT_EQ(original_brush, GetStockObject(WHITE_BRUSH));
    EXPECT_EQ(SelectObject(dc, original_brush), brush);
    LOGFONTW logfont {};
    logfont.lfHeight = -12;
    HFONT font = CreateFontIndirectW(&logfont);
    HGDIOBJ original_font = SelectObject(dc, font);
    // Only the type of the default font is checked, not which font it is.
    EXPECT_EQ(GetObjectType(original_font), static_cast<DWORD>(OBJ_FONT));
    EXPECT_EQ(SelectObject(dc, original_font), font);

    // By now each object has been replaced in the DC by its original, so every deletion is
    // expected to succeed.
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_TRUE(DeleteObject(second));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(DeleteObject(font));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(Painting, SelectedObjectsStayUntilDeselected)
{
    HDC first = CreateCompatibleDC(nullptr);
    HDC second = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(first, 2, 2);
    HGDIOBJ original = SelectObject(first, bitmap);
    // A bitmap is drawn through one memory DC at a time.
    EXPECT_EQ(SelectObject(second, bitmap), nullptr);
    SetLastError(0);
    // Deleting a selected bitmap is refused and leaves the handle usable, as the type query
    // confirms.
    EXPECT_FALSE(DeleteObject(bitmap));
    EXPECT_EQ(GetObjectType(bitmap), static_cast<DWORD>(OBJ_BITMAP)) << "still alive";
    // Once the first DC lets go, the same bitmap can be selected into the second one.
    SelectObject(first, original);
    EXPECT_NE(SelectObject(second, bitmap), nullptr);
    // Deleting the DC lets go of what it held.
    EXPECT_TRUE(DeleteDC(second));
    // The bitmap was still selected in the second DC when that DC was deleted, so this succeeds
    // only if DeleteDC released it.
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(first));
}

TEST(Painting, InvalidHandlesFailAsOnTheDevice)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 1, 1);
    // The test needs handles that were once valid as well as one that never was, since both have
    // to be rejected.
    HDC deleted_dc = CreateCompatibleDC(nullptr);
    DeleteDC(deleted_dc);
    HBRUSH deleted_brush = CreateSolidBrush(0);
    DeleteObject(deleted_brush);
    auto forged = reinterpret_cast<HDC>(0x1234);
    RECT rect { 0, 0, 1, 1 };
    // The calls return different types, so each is wrapped and cast to LONG_PTR to fit one table.
    // The wrappers capture by reference, so the handles and the rectangle have to outlive the
    // loop.
    struct Case {
        const char* call;
        std::function<LONG_PTR()> run;
        LONG_PTR expected;
        DWORD error;
    };
    std::vector<Case> cases = {
        { "DeleteDC(deleted)", [&] { return (LONG_PTR)DeleteDC(deleted_dc); }, 0, ERROR_INVALID_HANDLE },
        { "SelectObject(deleted dc)", [&] { return (LONG_PTR)SelectObject(deleted_dc, bitmap); }, 0, ERROR_INVALID_HANDLE },
        { "SelectObject(deleted brush)", [&] { return (LONG_PTR)SelectObject(dc, deleted_brush); }, 0, ERROR_INVALID_HANDLE },
        { "FillRect(forged dc)", [&] { return (LONG_PTR)FillRect(forged, &rect, (HBRUSH)GetStockObject(WHITE_BRUSH)); }, 0, ERROR_INVALID_HANDLE },
        { "FillRect(no rect)", [&] { return (LONG_PTR)FillRect(dc, nullptr, (HBRUSH)GetStockObject(WHITE_BRUSH)); }, 0, ERROR_INVALID_PARAMETER },
        { "FillRect(deleted brush)", [&] { return (LONG_PTR)FillRect(dc, &rect, deleted_brush); }, 0, ERROR_INVALID_HANDLE },
        { "DeleteObject(deleted)", [&] { return (LONG_PTR)DeleteObject(deleted_brush); }, 0, ERROR_INVALID_HANDLE },
        { "DeleteObject(null)", [&] { return (LONG_PTR)DeleteObject(nullptr); }, 0, ERROR_INVALID_PARAMETER },
        { "BitBlt(no source)", [&] { return (LONG_PTR)BitBlt(dc, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY); }, 0, ERROR_INVALID_HANDLE },
        { "GetObjectW(dc)", [&] { BITMAP b; return (LONG_PTR)GetObjectW((HGDIOBJ)dc, sizeof(b), &b); }, 0, ERROR_INVALID_HANDLE },
        { "CreateCompatibleBitmap(forged)", [&] { return (LONG_PTR)CreateCompatibleBitmap(forged, 1, 1); }, 0, ERROR_INVALID_HANDLE },
        { "CreateCompatibleBitmap(-1)", [&] { return (LONG_PTR)CreateCompatibleBitmap(dc, -1, 1); }, 0, ERROR_INVALID_PARAMETER },
        { "CreateCompatibleBitmap(huge)", [&] { return (LONG_PTR)CreateCompatibleBitmap(dc, 100000, 100000); }, 0, ERROR_NOT_ENOUGH_MEMORY },
        { "SetBkMode(5)", [&] { return (LONG_PTR)SetBkMode(dc, 5); }, 0, ERROR_INVALID_PARAMETER },
        { "GetStockObject(99)", [&] { return (LONG_PTR)GetStockObject(99); }, 0, ERROR_INVALID_PARAMETER },
        { "CreateFontIndirectW(null)", [&] { return (LONG_PTR)CreateFontIndirectW(nullptr); }, 0, ERROR_INVALID_PARAMETER },
        { "DrawTextW(no rect)", [&] { return (LONG_PTR)DrawTextW(dc, u"x", 1, nullptr, 0); }, 0, ERROR_INVALID_PARAMETER },
        { "GetPixel(forged)", [&] { return (LONG_PTR)GetPixel(forged, 0, 0); }, (LONG_PTR)CLR_INVALID, ERROR_INVALID_HANDLE },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Clearing the error first stops a code left by the previous case from satisfying this
        // one. The call then has to run before GetLastError is read.
        SetLastError(0);
        EXPECT_EQ(cases[i].run(), cases[i].expected) << "case " << i << ": " << cases[i].call;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i << ": " << cases[i].call;
    }
    // Outside the picture a pixel reads as invalid without an error.
    EXPECT_EQ(GetPixel(dc, 5, 5), CLR_INVALID);
    // The bitmap was never selected into dc, as the only attempt went through the deleted DC. That
    // is also why the pixel read at (5, 5) falls outside the DC's initial 1x1 picture.
    DeleteObject(bitmap);
    DeleteDC(dc);
}

TEST(Painting, DibSectionRowsRunAsTheProgramWroteThem)
{
    // The sign of the height sets the row order: positive is bottom-up, negative is top-down. The
    // same memory write is expected at y = 1 for 2 and at y = 0 for -2.
    for (LONG height : { 2, -2 }) {
        BITMAPINFO header {};
        header.bmiHeader = { sizeof(BITMAPINFOHEADER), 2, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &header, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        static_cast<uint32_t*>(bits)[0] = 0x00FF0000; // first row in memory, first pixel: red
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ previous = SelectObject(dc, dib);
        int y = height > 0 ? 1 : 0; // bottom-up pictures keep their first row at the bottom
        EXPECT_EQ(GetPixel(dc, 0, y), RGB(255, 0, 0)) << "height " << height;
        SelectObject(dc, previous);
        DeleteObject(dib);
        DeleteDC(dc);
    }
}

TEST(Painting, RectangleAndLines)
{
    Canvas canvas(5, 4);
    HPEN pen = CreatePen(PS_SOLID, 1, white);
    HGDIOBJ previous_pen = SelectObject(canvas.dc, pen);
    // The null brush leaves the inside of the rectangle unpainted, so only the pen's outline
    // appears.
    HGDIOBJ previous_brush = SelectObject(canvas.dc, GetStockObject(NULL_BRUSH));
    // The right and bottom edges are exclusive, so the outline for (0, 0, 5, 4) runs along column
    // 4 and row 3, still inside the 5x4 canvas.
    EXPECT_TRUE(Rectangle(canvas.dc, 0, 0, 5, 4));
    EXPECT_EQ(canvas.rows(), (std::vector<std::string> { "#####", "#...#", "#...#", "#####" }));

    Canvas lines(4, 4);
    SelectObject(lines.dc, pen);
    POINT before {};
    EXPECT_TRUE(MoveToEx(lines.dc, 0, 0, &before));
    EXPECT_TRUE(LineTo(lines.dc, 3, 3));
    // The end point is not drawn, and the pen stays there.
    EXPECT_EQ(lines.rows(), (std::vector<std::string> { "#...", ".#..", "..#.", "...." }));
    // MoveToEx reports the position it replaces, which is how the test learns where LineTo left
    // the pen.
    EXPECT_TRUE(MoveToEx(lines.dc, 0, 0, &before));
    EXPECT_EQ(before.x, 3);
    EXPECT_EQ(before.y, 3);

    // The pen is selected in both DCs, so both have to let go of it before it is deleted.
    SelectObject(canvas.dc, previous_pen);
    SelectObject(canvas.dc, previous_brush);
    SelectObject(lines.dc, previous_pen);
    DeleteObject(pen);
}
