// Texts drawn off screen: a program that paints into a memory bitmap and then copies it into a window
// still has its texts read from the screen. The copy carries the texts inside the copied rectangle,
// moved (and scaled) with the pixels; painting over a text's whole rectangle forgets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/gdi.h"
#include "host/text.h"
#include "windows.h"

namespace {

struct Seen {
    RECT rect;
    std::string text;
};

class RecordingSink final : public host::gdi::TextSink {
public:
    void text_drawn(const RECT& rect, std::u16string_view text) override { seen.push_back({ rect, host::to_utf8(text) }); }
    std::vector<Seen> seen;
};

// A window-like surface DC with a recording sink, and a memory DC with a bitmap to paint off screen.
struct Screens {
    Screens()
        : window(200, 100)
    {
        window_dc = host::gdi::create_surface_dc(window.surface(), { 0, 0 }, { 0, 0, 200, 100 }, &sink);
        memory_dc = CreateCompatibleDC(window_dc);
        bitmap = CreateCompatibleBitmap(window_dc, 200, 100);
        previous = SelectObject(memory_dc, bitmap);
        SetBkMode(memory_dc, TRANSPARENT);
    }
    ~Screens()
    {
        SelectObject(memory_dc, previous);
        DeleteObject(bitmap);
        DeleteDC(memory_dc);
        host::gdi::delete_surface_dc(window_dc);
    }
    RECT draw(const char16_t* text, RECT rect)
    {
        DrawTextW(memory_dc, text, -1, &rect, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOCLIP);
        return rect;
    }
    host::gdi::OwnedSurface window;
    RecordingSink sink;
    HDC window_dc;
    HDC memory_dc;
    HBITMAP bitmap;
    HGDIOBJ previous;
};

std::vector<std::string> texts_of(const std::vector<Seen>& seen)
{
    std::vector<std::string> texts;
    for (auto& s : seen)
        texts.push_back(s.text);
    return texts;
}

} // namespace

TEST(BitmapTexts, CopyCarriesTheTextsInside)
{
    Screens screens;
    screens.draw(u"left", { 10, 10, 60, 30 });
    screens.draw(u"right", { 120, 10, 190, 30 });
    EXPECT_TRUE(screens.sink.seen.empty()) << "nothing reaches the screen before the copy";

    // Only the left half is copied, moved down by 50.
    ASSERT_TRUE(BitBlt(screens.window_dc, 0, 50, 100, 50, screens.memory_dc, 0, 0, SRCCOPY));
    ASSERT_EQ(texts_of(screens.sink.seen), std::vector<std::string> { "left" });
    RECT first = screens.sink.seen[0].rect;
    EXPECT_EQ(first.left, 10);
    EXPECT_EQ(first.top, 60);

    screens.sink.seen.clear();
    ASSERT_TRUE(BitBlt(screens.window_dc, 0, 0, 200, 100, screens.memory_dc, 0, 0, SRCCOPY));
    EXPECT_EQ(texts_of(screens.sink.seen), (std::vector<std::string> { "left", "right" }));
    EXPECT_EQ(screens.sink.seen[0].rect.left, first.left);
    EXPECT_EQ(screens.sink.seen[0].rect.top, first.top - 50);

    // A stretch scales the text's place with the pixels.
    screens.sink.seen.clear();
    ASSERT_TRUE(StretchBlt(screens.window_dc, 0, 0, 100, 50, screens.memory_dc, 0, 0, 200, 100, SRCCOPY));
    ASSERT_EQ(screens.sink.seen.size(), 2u);
    EXPECT_EQ(screens.sink.seen[1].rect.left, 60);
    EXPECT_EQ(screens.sink.seen[1].rect.top, 5);
}

TEST(BitmapTexts, PaintingOverForgets)
{
    Screens screens;
    screens.draw(u"kept", { 10, 10, 60, 30 });
    screens.draw(u"covered", { 110, 10, 190, 30 });
    screens.draw(u"redrawn", { 10, 60, 90, 80 });
    HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
    RECT over { 100, 0, 200, 50 };
    FillRect(screens.memory_dc, &over, brush);
    // A fill that covers only part of a text keeps it.
    RECT part { 0, 0, 20, 20 };
    FillRect(screens.memory_dc, &part, brush);
    DeleteObject(brush);
    screens.draw(u"redrawn twice", { 10, 60, 90, 80 });

    ASSERT_TRUE(BitBlt(screens.window_dc, 0, 0, 200, 100, screens.memory_dc, 0, 0, SRCCOPY));
    EXPECT_EQ(texts_of(screens.sink.seen), (std::vector<std::string> { "kept", "redrawn twice" }));
}

TEST(BitmapTexts, CopiesBetweenBitmapsKeepThem)
{
    Screens screens;
    screens.draw(u"travels", { 10, 10, 80, 30 });
    HDC second = CreateCompatibleDC(screens.window_dc);
    HBITMAP second_bitmap = CreateCompatibleBitmap(screens.window_dc, 200, 100);
    HGDIOBJ old = SelectObject(second, second_bitmap);
    ASSERT_TRUE(BitBlt(second, 100, 50, 100, 50, screens.memory_dc, 0, 0, SRCCOPY));
    ASSERT_TRUE(BitBlt(screens.window_dc, 0, 0, 200, 100, second, 0, 0, SRCCOPY));
    ASSERT_EQ(texts_of(screens.sink.seen), std::vector<std::string> { "travels" });
    EXPECT_EQ(screens.sink.seen[0].rect.left, 110);
    EXPECT_EQ(screens.sink.seen[0].rect.top, 60);
    SelectObject(second, old);
    DeleteObject(second_bitmap);
    DeleteDC(second);
}
