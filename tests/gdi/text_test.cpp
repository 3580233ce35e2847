// Text through the platform's calls: measuring, DrawTextW's formatting, glyphs of every language the
// device speaks, right-to-left order, font fallback and the record of drawn texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/gdi.h"
#include "windows.h"

// Lets EXPECT_EQ compare rectangles, for which the plain C struct has no operator. It stays at
// global scope, beside RECT, because gtest's templates find it by argument-dependent lookup;
// inside the unnamed namespace below it would not be found.
static bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// gtest calls this by name when a comparison fails; without it a RECT would be printed as raw
// bytes. It has to be at global scope for the same lookup reason as the operator above.
static void PrintTo(const RECT& r, std::ostream* out)
{
    *out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace {

constexpr COLORREF white = RGB(255, 255, 255);
constexpr COLORREF black = RGB(0, 0, 0);

// A positive height asks for a cell height and a negative one for a character height. The caller
// owns the returned font; the tests mostly hand it straight to a TextCanvas, which deletes it.
HFONT make_font(const char16_t* face, LONG height, LONG weight = FW_NORMAL, BYTE quality = ANTIALIASED_QUALITY,
    BYTE charset = DEFAULT_CHARSET)
{
    LOGFONTW logfont {};
    logfont.lfHeight = height;
    logfont.lfWeight = weight;
    logfont.lfQuality = quality;
    logfont.lfCharSet = charset;
    // The + 1 copies the terminator too. Nothing here checks the length, so a face name may have
    // at most 31 UTF-16 units to fit the 32 of lfFaceName.
    std::memcpy(logfont.lfFaceName, face, (std::char_traits<char16_t>::length(face) + 1) * sizeof(char16_t));
    return CreateFontIndirectW(&logfont);
}

// A white memory canvas with black text in a font, transparent background.
struct TextCanvas {
    // Takes ownership of the font, so a font must not be shared between two canvases or deleted by
    // the caller.
    TextCanvas(int w, int h, HFONT f)
        : width(w)
        , height(h)
        , font(f)
    {
        dc = CreateCompatibleDC(nullptr);
        bitmap = CreateCompatibleBitmap(dc, width, height);
        // SelectObject returns the object it replaces. Both old objects are kept because the
        // destructor has to put them back before it can delete the canvas's own.
        previous_bitmap = SelectObject(dc, bitmap);
        previous_font = SelectObject(dc, font);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, black);
        // Has to come after the bitmap is selected, since the fill goes to whatever the DC holds.
        // It gives ink() a known white start.
        clear();
    }
    // The order matters: GDI does not delete an object properly while it is selected into a DC, so
    // the old bitmap and font go back first, then ours are deleted, and the DC goes last.
    ~TextCanvas()
    {
        SelectObject(dc, previous_font);
        SelectObject(dc, previous_bitmap);
        DeleteObject(bitmap);
        DeleteObject(font);
        DeleteDC(dc);
    }
    // Resets pixels only. Font, colours, background mode and text alignment stay as the last call
    // left them, so a test that changes them must set them again itself.
    void clear()
    {
        RECT all { 0, 0, width, height };
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    // The bounding box of every pixel that is not white (empty when there is none).
    RECT ink() const
    {
        // Starts inside out, so the first inked pixel sets all four sides: a lone pixel at (7, 3)
        // gives { 7, 3, 8, 4 }, with right and bottom exclusive. With no ink, right stays 0 and
        // the zero rectangle is returned.
        RECT box { width, height, 0, 0 };
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (GetPixel(dc, x, y) == white)
                    continue;
                box.left = std::min<LONG>(box.left, x);
                box.top = std::min<LONG>(box.top, y);
                box.right = std::max<LONG>(box.right, x + 1);
                box.bottom = std::max<LONG>(box.bottom, y + 1);
            }
        }
        return box.right > box.left ? box : RECT { 0, 0, 0, 0 };
    }
    // Counts each pixel that is not pure white, so a faint anti-aliased edge weighs as much as a
    // solid one. Keep the rectangle inside the canvas: GetPixel gives CLR_INVALID outside the
    // bitmap, which would count as ink.
    int ink_pixels(const RECT& inside) const
    {
        int count = 0;
        for (int y = inside.top; y < inside.bottom; ++y) {
            for (int x = inside.left; x < inside.right; ++x)
                count += GetPixel(dc, x, y) != white;
        }
        return count;
    }
    // Copies the columns from `from` up to but not including `to`, over the full height and row by
    // row. Two results are equal only if the glyphs have the same shape, shade and position
    // relative to `from`.
    std::vector<COLORREF> columns(int from, int to) const
    {
        std::vector<COLORREF> pixels;
        for (int y = 0; y < height; ++y) {
            for (int x = from; x < to; ++x)
                pixels.push_back(GetPixel(dc, x, y));
        }
        return pixels;
    }
    SIZE extent(std::u16string_view text) const
    {
        SIZE size {};
        GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
        return size;
    }
    TEXTMETRICW metrics() const
    {
        TEXTMETRICW tm {};
        GetTextMetricsW(dc, &tm);
        return tm;
    }
    // The rectangle is a copy, so only the returned height reaches the caller. What DT_CALCRECT
    // writes into it is dropped here, which is why CalcRectMeasuresWithoutDrawing calls DrawTextW
    // directly.
    int draw(std::u16string_view text, RECT rect, UINT format)
    {
        return DrawTextW(dc, text.data(), static_cast<int>(text.size()), &rect, format);
    }
    int width, height;
    HFONT font;
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ previous_bitmap, previous_font;
};

// Gives the face in use, which after a fallback differs from the one asked for in the LOGFONTW.
// The empty string means the call reported no name.
std::u16string face_of(HDC dc)
{
    WCHAR name[64] {};
    int length = GetTextFaceW(dc, 64, name);
    return length > 0 ? std::u16string(name) : std::u16string();
}

} // namespace

TEST(Text, ExtentsGrowWithTheTextAndTheFontHeight)
{
    int previous_height = 0, previous_width = 0;
    // The list must stay in ascending order, because each height is required to give a taller and
    // wider text than the one before. The canvas can be tiny since nothing is drawn on it.
    for (LONG height : { 10, 13, 15, 24, 40 }) {
        TextCanvas canvas(10, 10, make_font(u"Tahoma", height));
        SIZE one = canvas.extent(u"Firmware");
        SIZE two = canvas.extent(u"Firmware Upgrade");
        EXPECT_GT(two.cx, one.cx) << "height " << height;
        EXPECT_EQ(one.cy, canvas.metrics().tmHeight);
        // A positive height is the cell height.
        EXPECT_EQ(canvas.metrics().tmHeight, height);
        EXPECT_GT(one.cy, previous_height);
        EXPECT_GT(one.cx, previous_width);
        previous_height = one.cy;
        previous_width = one.cx;
    }
    // A negative height is the character height: the cell is taller by the internal leading.
    TextCanvas canvas(10, 10, make_font(u"Tahoma", -20));
    TEXTMETRICW tm = canvas.metrics();
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 20);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_GT(tm.tmAveCharWidth, 0);
    EXPECT_EQ(canvas.extent(u"").cx, 0);
}

TEST(Text, CalcRectMeasuresWithoutDrawing)
{
    TextCanvas canvas(200, 100, make_font(u"Tahoma", 13));
    int line = canvas.metrics().tmHeight;
    SIZE first = canvas.extent(u"First line");
    SIZE second = canvas.extent(u"The longer second line");
    struct Case {
        std::u16string text;
        UINT format;
        LONG width;
        LONG height;
    };
    // The width is that of the widest line. "\r\n" counts as one break, a trailing line feed adds
    // no line, and an empty line in the middle still takes its height. A single & marks a prefix
    // and has no width. The "a\n\nb" case relies on "b" being no wider than "a" in this font.
    std::vector<Case> cases = {
        { u"First line", DT_SINGLELINE, first.cx, line },
        { u"First line\nThe longer second line", 0, second.cx, 2 * line },
        { u"First line\r\nThe longer second line", 0, second.cx, 2 * line },
        { u"First line\nThe longer second line", DT_SINGLELINE, first.cx + second.cx, line },
        { u"First line\n", 0, first.cx, line },
        { u"a\n\nb", 0, canvas.extent(u"a").cx, 3 * line },
        { u"&First line", 0, first.cx, line },
        { u"", 0, 0, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // A 5 by 5 rectangle away from the origin: left and top must survive the measuring, while
        // right and bottom must be replaced whether the text is larger or, as with the empty
        // string, smaller.
        RECT rect { 10, 20, 15, 25 };
        // The length -1 makes DrawTextW read up to the terminator, which c_str() guarantees.
        int result = DrawTextW(canvas.dc, cases[i].text.c_str(), -1, &rect, cases[i].format | DT_CALCRECT);
        EXPECT_EQ(result, cases[i].height) << "case " << i;
        EXPECT_EQ(rect.left, 10) << "case " << i;
        EXPECT_EQ(rect.top, 20) << "case " << i;
        // Single-line text containing a line feed: the feed itself has no width.
        if (cases[i].format & DT_SINGLELINE && cases[i].text.find(u'\n') != std::u16string::npos)
            EXPECT_GE(rect.right - rect.left, second.cx) << "case " << i;
        else
            EXPECT_EQ(rect.right - rect.left, cases[i].width) << "case " << i;
        EXPECT_EQ(rect.bottom - rect.top, cases[i].height) << "case " << i;
    }
    EXPECT_EQ(canvas.ink(), (RECT { 0, 0, 0, 0 })) << "nothing was drawn";
}

TEST(Text, CentredTextSitsInTheMiddleOfItsRectangle)
{
    TextCanvas canvas(300, 80, make_font(u"Tahoma", 13));
    RECT rect { 40, 10, 260, 70 };
    SIZE size = canvas.extent(u"Cancel");
    int result = canvas.draw(u"Cancel", rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // The text's cell is centred; the returned value is where it ends below the top.
    int cell_top = 10 + (60 - size.cy) / 2;
    // The result is measured from the rectangle's top, hence the - 10. With a 13 pixel cell,
    // cell_top is 10 + 47 / 2 = 33 and the result is 33 + 13 - 10 = 36.
    EXPECT_EQ(result, cell_top + size.cy - 10);
    RECT ink = canvas.ink();
    ASSERT_GT(ink.right, ink.left);
    // The rectangle is 220 wide with its middle at x 150. One pixel of slack allows for glyphs
    // that overhang their cell; the check of the ink's middle allows three, because the blank
    // space beside the first and last letters need not match.
    EXPECT_GE(ink.left, 40 + (220 - size.cx) / 2 - 1);
    EXPECT_LE(ink.right, 40 + (220 - size.cx) / 2 + size.cx + 1);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 150, 3);
    EXPECT_GE(ink.top, cell_top);
    EXPECT_LE(ink.bottom, cell_top + size.cy);

    // Right-aligned text ends at the right edge; vertical centring needs a single line.
    canvas.clear();
    canvas.draw(u"100%", rect, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    ink = canvas.ink();
    EXPECT_LE(ink.right, 260);
    // The ink may stop a little short of the edge, since a glyph's cell can include blank space on
    // its right.
    EXPECT_GE(ink.right, 260 - 3);
    canvas.clear();
    canvas.draw(u"top", rect, DT_LEFT | DT_VCENTER);
    EXPECT_LT(canvas.ink().top, 10 + canvas.metrics().tmHeight) << "DT_VCENTER without DT_SINGLELINE stays at the top";
    canvas.clear();
    canvas.draw(u"bottom", rect, DT_BOTTOM | DT_SINGLELINE);
    EXPECT_GT(canvas.ink().bottom, 70 - canvas.metrics().tmHeight);
}

TEST(Text, TextIsClippedToItsRectangle)
{
    // The canvas is much wider than the 40 pixel rectangle, so letters that escape it still land
    // on the bitmap. The DT_NOCLIP draw proves that this text really is too wide; without it the
    // first check could pass on a short text.
    TextCanvas canvas(200, 40, make_font(u"Tahoma", 20));
    canvas.draw(u"WWWWWWWWWWWWWW", { 10, 5, 50, 35 }, DT_SINGLELINE);
    RECT ink = canvas.ink();
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 50);
    canvas.clear();
    canvas.draw(u"WWWWWWWWWWWWWW", { 10, 5, 50, 35 }, DT_SINGLELINE | DT_NOCLIP);
    EXPECT_GT(canvas.ink().right, 50);
}

TEST(Text, WordBreakWrapsAtSpacesAndBetweenCjkCharacters)
{
    TextCanvas canvas(400, 300, make_font(u"Tahoma", 14));
    int line = canvas.metrics().tmHeight;
    LONG pair = canvas.extent(u"aaa bbb").cx;
    struct Case {
        std::u16string text;
        LONG width;
        int lines;
    };
    // pair is the width of "aaa bbb". With two pixels more, two words fit on a line and five words
    // take 3 lines; with one pixel less, no two fit and they take 5. A line count of 0 marks text
    // whose exact count depends on the font, so it is only checked to exceed two lines.
    std::vector<Case> cases = {
        { u"Please reinstall firmware to run system properly.", 400, 1 },
        { u"aaa bbb ccc ddd eee", pair + 2, 3 },
        { u"aaa bbb ccc ddd eee", pair - 1, 5 },
        { u"Please reinstall\nfirmware", 400, 2 },
        // One word longer than the line stays whole.
        { u"Supercalifragilisticexpialidocious", 40, 1 },
        // Japanese has no spaces: it breaks between characters.
        { u"\u30D5\u30A1\u30FC\u30E0\u30A6\u30A8\u30A2\u30A2\u30C3\u30D7\u30C7\u30FC\u30C8\u3092\u884C\u3046\u3068", 60, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The height is 0 because DT_CALCRECT takes only the width as a limit and works out the
        // height itself.
        RECT rect { 0, 0, cases[i].width, 0 };
        int height = canvas.draw(cases[i].text, rect, DT_WORDBREAK | DT_CALCRECT);
        if (cases[i].lines > 0) {
            EXPECT_EQ(height, cases[i].lines * line) << "case " << i;
        } else {
            // Several lines, each within the width.
            EXPECT_GT(height, 2 * line) << "case " << i;
            RECT drawn { 0, 0, cases[i].width, 300 };
            canvas.draw(cases[i].text, drawn, DT_WORDBREAK | DT_CALCRECT);
            EXPECT_LE(drawn.right, cases[i].width) << "case " << i;
        }
    }
    // The warning panel's text: measured word-wrapped, then drawn centred in the measured height.
    std::u16string korean = u"\uD38C\uC6E8\uC5B4 \uC5C5\uB370\uC774\uD2B8\uB97C \uD558\uC154\uC57C \uC815\uC0C1\uC801\uC73C\uB85C \uC0AC\uC6A9 \uAC00\uB2A5\uD569\uB2C8\uB2E4.";
    RECT measure { 48, 4, 394, 52 };
    int height = canvas.draw(korean, measure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    EXPECT_GE(height, line);
    EXPECT_LE(measure.right, 394);
}

TEST(Text, EveryLanguageDrawsRealGlyphs)
{
    struct Case {
        const char* language;
        const char16_t* face;
        BYTE charset;
        std::u16string text;
        char16_t a, b;  // two different characters of the script
    };
    std::vector<Case> cases = {
        { "Korean", u"\uAD74\uB9BC", DEFAULT_CHARSET, u"\uD38C\uC6E8\uC5B4 \uC5C5\uB370\uC774\uD2B8", u'\uD38C', u'\uC6E8' },
        { "Japanese", u"Tahoma", DEFAULT_CHARSET, u"\u30D5\u30A1\u30FC\u30E0\u30A6\u30A8\u30A2 \u4F7F\u7528\u53EF\u80FD", u'\u30D5', u'\u4F7F' },
        { "Japanese", u"Gulim", SHIFTJIS_CHARSET, u"\u30A2\u30C3\u30D7\u30C7\u30FC\u30C8", u'\u30A2', u'\u30C7' },
        { "Hebrew", u"Tahoma", DEFAULT_CHARSET, u".\u05D0\u05E0\u05D0 \u05D1\u05E6\u05E2 \u05E2\"\u05DE", u'\u05D0', u'\u05D1' },
        { "Russian", u"Tahoma", DEFAULT_CHARSET, u"\u041E\u0431\u043D\u043E\u0432\u0438\u0442\u0435 \u043F\u0440\u043E\u0448\u0438\u0432\u043A\u0443", u'\u041E', u'\u0431' },
        { "German", u"Tahoma", DEFAULT_CHARSET, u"ausgef\u00FChrt", u'\u00FC', u'a' },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        TextCanvas canvas(300, 40, make_font(c.face, 16, FW_BOLD, ANTIALIASED_QUALITY, c.charset));
        RECT rect { 0, 0, 300, 40 };
        canvas.draw(c.text, rect, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        SIZE size = canvas.extent(c.text);
        // The cell as DT_VCENTER places it: for a 16 pixel cell, rows 12 up to 28 of the 40. All
        // ink has to lie in it, so the count over the whole canvas must equal the count in here.
        RECT text_rect { 0, (40 - size.cy) / 2, size.cx, (40 - size.cy) / 2 + size.cy };
        // Asks for more than one inked pixel per column on average, which stray dots would not
        // reach.
        EXPECT_GT(canvas.ink_pixels(text_rect), size.cx) << "case " << i << " " << c.language;
        EXPECT_EQ(canvas.ink_pixels(rect) , canvas.ink_pixels(text_rect)) << "case " << i << " ink outside the text";
        // A missing glyph draws one box shape for every character; real glyphs differ.
        canvas.clear();
        canvas.draw(std::u16string(1, c.a), rect, DT_SINGLELINE);
        // Forty columns from the left edge leave ample room for one character at this height, and
        // both characters are drawn from the same corner, so a difference comes from their shapes.
        auto first = canvas.columns(0, 40);
        canvas.clear();
        canvas.draw(std::u16string(1, c.b), rect, DT_SINGLELINE);
        EXPECT_NE(first, canvas.columns(0, 40)) << "case " << i << " " << c.language;
        EXPECT_GT(canvas.ink_pixels(rect), 4) << "case " << i << " " << c.language;
    }
}

TEST(Text, HebrewRunsRightToLeft)
{
    struct Case {
        std::u16string text;
        std::u16string first;     // the first character in logical order
        bool ends_on_the_right;   // where that character is drawn
    };
    std::vector<Case> cases = {
        { u"\u05D0\u05D1\u05D2\u05D3", u"\u05D0", true },
        { u"abcd", u"a", false },
        // The stored warning starts with its full stop, which a left-to-right line shows at the
        // left end: the end of the sentence for a Hebrew reader.
        { u".\u05D0\u05E0\u05D0 \u05D1\u05E6\u05E2", u".", false },
        { u"\u05E9\u05DC\u05D5\u05DD 123", u"\u05E9", true },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        TextCanvas canvas(200, 30, make_font(u"Tahoma", 20));
        SIZE whole = canvas.extent(cases[i].text);
        SIZE first = canvas.extent(cases[i].first);
        // The left edge expected for the first character: the far end of the line less its own
        // width when it belongs on the right, otherwise 0. In the last case the digits follow the
        // Hebrew word, so they stand to its left and the first letter still ends the line.
        int at = cases[i].ends_on_the_right ? whole.cx - first.cx : 0;
        canvas.draw(cases[i].text, { 0, 0, 200, 30 }, DT_SINGLELINE);
        auto together = canvas.columns(at, at + first.cx);
        canvas.clear();
        // Draws the character alone at the expected place. Matching columns show that the full
        // line put that same glyph there, which a check for ink alone could not tell. The ink
        // count afterwards rules out two blank strips comparing equal.
        canvas.draw(cases[i].first, { at, 0, 200, 30 }, DT_SINGLELINE);
        auto alone = canvas.columns(at, at + first.cx);
        EXPECT_EQ(together, alone) << "case " << i << ": first character not at x " << at;
        EXPECT_GT(canvas.ink_pixels({ at, 0, at + first.cx, 30 }), 0) << "case " << i;
    }
}

TEST(Text, AMissingFaceFallsBackToAnInstalledOne)
{
    TextCanvas missing(200, 30, make_font(u"No Such Face On This Device", 16));
    std::u16string face = face_of(missing.dc);
    EXPECT_FALSE(face.empty());
    EXPECT_NE(face, u"No Such Face On This Device");
    missing.draw(u"Firmware Upgrade", { 0, 0, 200, 30 }, DT_SINGLELINE);
    EXPECT_GT(missing.ink_pixels({ 0, 0, 200, 30 }), 50);

    // The progress screen's Korean face is not installed; a Korean face stands in for it.
    TextCanvas gulim(200, 30, make_font(u"\uAD74\uB9BC", 13, FW_BOLD));
    EXPECT_NE(face_of(gulim.dc), u"\uAD74\uB9BC");
    EXPECT_FALSE(face_of(gulim.dc).empty());
    EXPECT_GT(gulim.extent(u"\uD38C\uC6E8\uC5B4").cx, 0);
}

TEST(Text, OpaqueBackgroundAndAntialiasing)
{
    TextCanvas canvas(120, 30, make_font(u"Tahoma", 20, FW_NORMAL, ANTIALIASED_QUALITY));
    SetBkMode(canvas.dc, OPAQUE);
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    SetTextColor(canvas.dc, RGB(255, 0, 0));
    canvas.draw(u"Ag", { 0, 0, 120, 30 }, DT_SINGLELINE);
    SIZE size = canvas.extent(u"Ag");
    // The text's cell is blue where no glyph covers it; beyond the cell it stays white.
    EXPECT_EQ(GetPixel(canvas.dc, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixel(canvas.dc, size.cx + 1, 0), white);
    EXPECT_EQ(GetPixel(canvas.dc, 0, size.cy), white);
    // Anti-aliased edges blend red over blue: some pixels are neither.
    int blended = 0;
    for (int y = 0; y < size.cy; ++y) {
        for (int x = 0; x < size.cx; ++x) {
            COLORREF pixel = GetPixel(canvas.dc, x, y);
            // The comparison is a bool and adds 0 or 1.
            blended += pixel != RGB(0, 0, 255) && pixel != RGB(255, 0, 0);
            // Neither red nor blue has any green, so no blend of them can. A green part would mean
            // a glyph edge was mixed with the white canvas and not with the background colour.
            EXPECT_EQ(GetGValue(pixel), 0) << x << "," << y;
        }
    }
    EXPECT_GT(blended, 0);

    TextCanvas sharp(120, 30, make_font(u"Tahoma", 20, FW_NORMAL, NONANTIALIASED_QUALITY));
    sharp.draw(u"Ag", { 0, 0, 120, 30 }, DT_SINGLELINE);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 120; ++x) {
            COLORREF pixel = GetPixel(sharp.dc, x, y);
            // ASSERT and not EXPECT, so a smoothed glyph stops the test at its first grey pixel
            // and does not report up to 3600 of them.
            ASSERT_TRUE(pixel == white || pixel == black) << x << "," << y;
        }
    }
}

TEST(Text, ExtTextOutPlacesTextByItsAlignment)
{
    TextCanvas canvas(200, 60, make_font(u"Tahoma", 16));
    SIZE size = canvas.extent(u"OK");
    TEXTMETRICW tm = canvas.metrics();
    struct Case {
        UINT align;
        RECT cell;  // where the text's cell lands for the reference point (100, 30)
    };
    // The centred case adds the full width to its left edge because halving rounds down: a width
    // of 21 gives 90 to 111, whereas 100 + 21 / 2 would end one pixel early. The baseline case
    // puts the reference point tmAscent below the cell's top.
    std::vector<Case> cases = {
        { TA_LEFT | TA_TOP, { 100, 30, 100 + size.cx, 30 + size.cy } },
        { TA_RIGHT | TA_TOP, { 100 - size.cx, 30, 100, 30 + size.cy } },
        { TA_CENTER | TA_BOTTOM, { 100 - size.cx / 2, 30 - size.cy, 100 - size.cx / 2 + size.cx, 30 } },
        { TA_LEFT | TA_BASELINE, { 100, 30 - tm.tmAscent, 100 + size.cx, 30 - tm.tmAscent + size.cy } },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        canvas.clear();
        SetTextAlign(canvas.dc, cases[i].align);
        SetBkMode(canvas.dc, OPAQUE);
        SetBkColor(canvas.dc, RGB(0, 255, 0));
        // No options and no rectangle are passed, so the green can only come from the OPAQUE
        // background mode and shows the cell's exact extent.
        EXPECT_TRUE(ExtTextOutW(canvas.dc, 100, 30, 0, nullptr, u"OK", 2, nullptr)) << "case " << i;
        // The background fills the text's cell (glyphs may overhang it a little).
        const RECT& cell = cases[i].cell;
        const COLORREF green = RGB(0, 255, 0);
        EXPECT_EQ(GetPixel(canvas.dc, cell.left, cell.top), green) << "case " << i;
        // Right and bottom are exclusive, so the last pixel inside is one less on each axis. The
        // three checks after it look just outside the left, top and bottom edges.
        EXPECT_EQ(GetPixel(canvas.dc, cell.right - 1, cell.bottom - 1), green) << "case " << i;
        EXPECT_EQ(GetPixel(canvas.dc, cell.left - 1, cell.top), white) << "case " << i;
        EXPECT_EQ(GetPixel(canvas.dc, cell.left, cell.top - 1), white) << "case " << i;
        EXPECT_EQ(GetPixel(canvas.dc, cell.right - 1, cell.bottom), white) << "case " << i;
    }
    // ETO_OPAQUE fills its rectangle whatever the background mode.
    canvas.clear();
    // Puts back the alignment that the last case left at the baseline; clear() does not touch it.
    SetTextAlign(canvas.dc, TA_LEFT | TA_TOP);
    SetBkMode(canvas.dc, TRANSPARENT);
    RECT box { 5, 5, 15, 15 };
    // Null text with a count of 0 leaves only the fill. The background colour is still the green
    // from the loop, so the box shows up as ink.
    EXPECT_TRUE(ExtTextOutW(canvas.dc, 0, 0, ETO_OPAQUE, &box, nullptr, 0, nullptr));
    EXPECT_EQ(canvas.ink(), box);
}

namespace {

struct RecordedText {
    RECT rect;
    std::u16string text;
};

// Keeps the calls in the order they arrive, so a test can tell which draw made which entry by its
// index.
class Recorder final : public host::gdi::TextSink {
public:
    void text_drawn(const RECT& surface_rect, std::u16string_view text) override
    {
        // The text is copied into a string of its own, because a view owns nothing and may not
        // outlive the call.
        texts.push_back({ surface_rect, std::u16string(text) });
    }
    std::vector<RecordedText> texts;
};

} // namespace

TEST(Text, TheSinkHearsEveryDrawnTextWithItsSurfaceRectangle)
{
    host::gdi::OwnedSurface surface(300, 200, 0x00FFFFFF);
    Recorder recorder;
    POINT origin { 30, 40 };
    // The clip rectangle is in the DC's own coordinates. With the origin at (30, 40) it covers x
    // 30 to 230 and y 40 to 140 on the surface. The recorder is passed by pointer and has to live
    // as long as the DC draws.
    HDC dc = host::gdi::create_surface_dc(surface.surface(), origin, RECT { 0, 0, 200, 100 }, &recorder);
    ASSERT_NE(dc, nullptr);
    HFONT font = make_font(u"Tahoma", 13);
    HGDIOBJ previous = SelectObject(dc, font);
    SIZE ok {}, line {};
    GetTextExtentPoint32W(dc, u"OK", 2, &ok);
    GetTextExtentPoint32W(dc, u"Firmware file found.", 20, &line);

    RECT button { 10, 10, 100, 43 };
    DrawTextW(dc, u"&OK", -1, &button, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT calc { 0, 0, 200, 0 };
    DrawTextW(dc, u"measured only", -1, &calc, DT_CALCRECT);
    RECT empty { 0, 0, 10, 10 };
    DrawTextW(dc, u"", -1, &empty, 0);
    RECT two { 0, 50, 200, 100 };
    DrawTextW(dc, u"Firmware file found.\nOK", -1, &two, DT_CENTER);
    ExtTextOutW(dc, 5, 60, 0, nullptr, u"OK", 2, nullptr);

    // Five calls, three entries: the DT_CALCRECT call and the empty text draw nothing and so are
    // not reported.
    ASSERT_EQ(recorder.texts.size(), 3u);
    EXPECT_EQ(recorder.texts[0].text, u"OK");
    // Origin plus button corner plus half of the space left over in its 90 by 33 pixels. The
    // recorded text has lost its &, so the width is that of plain "OK".
    RECT expected { 30 + 10 + (90 - ok.cx) / 2, 40 + 10 + (33 - ok.cy) / 2, 0, 0 };
    expected.right = expected.left + ok.cx;
    expected.bottom = expected.top + ok.cy;
    EXPECT_TRUE(recorder.texts[0].rect == expected);
    EXPECT_EQ(recorder.texts[1].text, u"Firmware file found.\nOK");
    // Text of two lines arrives as one entry. Its box is as wide as the longer line, centred in
    // 200, and two line heights tall.
    RECT both { 30 + (200 - line.cx) / 2, 40 + 50, 30 + (200 - line.cx) / 2 + line.cx, 40 + 50 + 2 * line.cy };
    EXPECT_TRUE(recorder.texts[1].rect == both);
    EXPECT_EQ(recorder.texts[2].text, u"OK");
    EXPECT_TRUE(recorder.texts[2].rect == (RECT { 35, 100, 35 + ok.cx, 100 + ok.cy }));

    // Drawing stays inside the clip rectangle, at the origin.
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    RECT everything { -100, -100, 1000, 1000 };
    FillRect(dc, &everything, brush);
    // Pixels on both sides of the clip edges: (30, 40) is the first one inside and (229, 139) the
    // last, so 29, 230 and 140 have to keep the white.
    EXPECT_EQ(surface.pixel(29, 40), 0x00FFFFFFu);
    EXPECT_EQ(surface.pixel(30, 40), 0x00FF0000u);
    EXPECT_EQ(surface.pixel(229, 139), 0x00FF0000u);
    EXPECT_EQ(surface.pixel(230, 139), 0x00FFFFFFu);
    EXPECT_EQ(surface.pixel(229, 140), 0x00FFFFFFu);
    EXPECT_TRUE(host::gdi::set_surface_dc_clip(dc, RECT { 0, 0, 1, 1 }));
    RECT clip {};
    EXPECT_EQ(GetClipBox(dc, &clip), SIMPLEREGION);
    EXPECT_TRUE(clip == (RECT { 0, 0, 1, 1 }));

    // The font is still selected, so it has to be swapped out before it can be deleted.
    SelectObject(dc, previous);
    DeleteObject(font);
    DeleteObject(brush);
    EXPECT_FALSE(DeleteDC(dc)) << "window DCs are given back, not deleted";
    EXPECT_TRUE(host::gdi::delete_surface_dc(dc));
    EXPECT_FALSE(host::gdi::delete_surface_dc(dc));
    // A background mode is never 0, so this result means the call failed: the handle no longer
    // names a DC.
    EXPECT_EQ(SetBkMode(dc, OPAQUE), 0);
}
