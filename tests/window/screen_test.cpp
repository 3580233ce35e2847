// What windows paint reaches the screen: pixels of the composed screen at known places, the texts
// drawn in each window's last paint with their screen rectangles, children painting into their
// parent's picture, and the z-order deciding what covers what.
#include <map>

#include "host/gdi.h"
#include "host/session.h"
#include "window_test.h"
#include "wingdi.h"

using namespace window_test;

namespace {

// What each window paints: a fill colour and texts at client rectangles.
struct Picture {
    COLORREF fill { RGB(0, 0, 0) };
    bool draw_fill { true };
    std::vector<std::pair<RECT, std::u16string>> texts;
};
std::map<HWND, Picture> g_pictures;
int g_paints = 0;

LRESULT CALLBACK painter_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        auto& picture = g_pictures[hwnd];
        if (picture.draw_fill) {
            HBRUSH brush = CreateSolidBrush(picture.fill);
            RECT client;
            GetClientRect(hwnd, &client);
            FillRect(hdc, &client, brush);
            DeleteObject(brush);
        }
        SetBkMode(hdc, TRANSPARENT);
        for (auto& [rect, text] : picture.texts) {
            RECT r = rect;
            DrawTextW(hdc, text.c_str(), -1, &r, DT_LEFT | DT_TOP | DT_NOPREFIX);
        }
        EndPaint(hwnd, &ps);
        ++g_paints;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Screen : public testing::Test {
protected:
    void SetUp() override
    {
        register_class(u"Painter", painter_proc);
        WNDCLASSW wc {};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = CreateSolidBrush(RGB(0, 0, 200));
        wc.lpszClassName = u"BlueBackground";
        RegisterClassW(&wc);
    }
    void TearDown() override
    {
        for (HWND hwnd : m_windows)
            DestroyWindow(hwnd);
        g_pictures.clear();
    }
    HWND create(RECT rect, Picture picture, DWORD ex_style = 0, DWORD style = WS_VISIBLE, HWND parent = nullptr,
        const char16_t* class_name = u"Painter")
    {
        HWND hwnd = CreateWindowExW(ex_style, class_name, u"", style & ~DWORD(WS_VISIBLE), rect.left, rect.top,
            rect.right - rect.left, rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
        g_pictures[hwnd] = std::move(picture);
        if (style & WS_VISIBLE)
            ShowWindow(hwnd, SW_SHOW);
        m_windows.push_back(hwnd);
        return hwnd;
    }
    // Lets every window paint what it has to.
    void settle()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }
    host::session::ScreenPixels capture()
    {
        settle();
        auto screen = host::session::capture();
        EXPECT_FALSE(screen.is_error());
        return screen.is_error() ? host::session::ScreenPixels {} : screen.release_value();
    }
    std::vector<host::session::ScreenText> texts()
    {
        settle();
        auto texts = host::session::texts();
        EXPECT_FALSE(texts.is_error());
        return texts.is_error() ? std::vector<host::session::ScreenText> {} : texts.release_value();
    }
    std::vector<HWND> m_windows;
};

uint32_t xrgb(int r, int g, int b) { return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

TEST_F(Screen, PixelsOfTheComposedScreen)
{
    create({ 100, 100, 300, 200 }, { RGB(200, 0, 0) });
    HWND green = create({ 250, 150, 400, 250 }, { RGB(0, 160, 0) }, WS_EX_TOPMOST);
    create({ 0, 300, 50, 350 }, {}, 0, WS_VISIBLE, nullptr, u"BlueBackground");
    auto screen = capture();
    ASSERT_EQ(screen.width, 800);
    ASSERT_EQ(screen.height, 480);
    struct Case {
        int x, y;
        uint32_t expected;
    };
    std::vector<Case> cases = {
        { 150, 150, xrgb(200, 0, 0) }, // red window alone
        { 100, 100, xrgb(200, 0, 0) }, // its top-left pixel
        { 299, 199, xrgb(0, 160, 0) }, // under the green top-most one
        { 260, 160, xrgb(0, 160, 0) },
        { 399, 249, xrgb(0, 160, 0) },
        { 400, 250, 0 },              // just outside
        { 99, 150, 0 },
        { 25, 325, xrgb(0, 0, 200) }, // erased with its class background only
        { 799, 479, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(screen.at(cases[i].x, cases[i].y), cases[i].expected) << "case " << i << " at " << cases[i].x << "," << cases[i].y;
    // Hidden, the green one shows what lies below it.
    ShowWindow(green, SW_HIDE);
    screen = capture();
    EXPECT_EQ(screen.at(260, 160), xrgb(200, 0, 0));
    EXPECT_EQ(screen.at(350, 220), 0u);
    // Moved and shown again, it is painted at its new place.
    SetWindowPos(green, nullptr, 500, 0, 50, 50, SWP_NOZORDER | SWP_SHOWWINDOW);
    screen = capture();
    EXPECT_EQ(screen.at(525, 25), xrgb(0, 160, 0));
    EXPECT_EQ(screen.at(260, 160), xrgb(200, 0, 0));
}

TEST_F(Screen, TextsOfTheLastPaint)
{
    Picture picture { RGB(255, 255, 255) };
    picture.texts = { { { 10, 10, 190, 30 }, u"Firmware file found." }, { { 10, 40, 190, 80 }, u"two\nlines" } };
    HWND hwnd = create({ 200, 100, 400, 200 }, picture);
    auto found = texts();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].handle, uint32_t(reinterpret_cast<uintptr_t>(hwnd)));
    EXPECT_EQ(found[0].text, u"Firmware file found.");
    // Screen coordinates: the window's place plus where the text was drawn.
    EXPECT_EQ(found[0].rect.left, 210);
    EXPECT_EQ(found[0].rect.top, 110);
    EXPECT_GT(found[0].rect.right, 210);
    EXPECT_GT(found[0].rect.bottom, 110);
    EXPECT_EQ(host::session::escape_text(found[1].text), "two\\nlines");

    // A paint of another part keeps the text it did not touch; a paint over a text without it
    // drawing that text again removes it.
    g_pictures[hwnd].texts.pop_back();
    g_pictures[hwnd].draw_fill = false;
    RECT elsewhere { 150, 80, 200, 100 };
    InvalidateRect(hwnd, &elsewhere, FALSE);
    EXPECT_EQ(texts().size(), 2u);
    RECT over_second { 0, 40, 200, 80 };
    InvalidateRect(hwnd, &over_second, FALSE);
    found = texts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, u"Firmware file found.");
    // Hidden windows show no text.
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_TRUE(texts().empty());
}

TEST_F(Screen, ChildWindowsPaintIntoTheirParentsPicture)
{
    HWND parent = create({ 100, 100, 400, 300 }, { RGB(255, 255, 0) });
    Picture inner { RGB(0, 0, 255) };
    inner.texts = { { { 0, 0, 80, 20 }, u"child text" } };
    create({ 50, 20, 150, 120 }, inner, 0, WS_CHILD | WS_VISIBLE, parent);
    auto screen = capture();
    EXPECT_EQ(screen.at(160, 130), xrgb(0, 0, 255));
    EXPECT_EQ(screen.at(249, 219), xrgb(0, 0, 255));
    EXPECT_EQ(screen.at(250, 220), xrgb(255, 255, 0));
    EXPECT_EQ(screen.at(120, 110), xrgb(255, 255, 0));
    // Repainting the parent repaints the child over it.
    InvalidateRect(parent, nullptr, TRUE);
    screen = capture();
    EXPECT_EQ(screen.at(160, 130), xrgb(0, 0, 255));
    auto found = texts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].handle, uint32_t(reinterpret_cast<uintptr_t>(parent)));
    EXPECT_EQ(found[0].rect.left, 150);
    EXPECT_EQ(found[0].rect.top, 120);
}

TEST_F(Screen, TextsDrawnThroughGetDC)
{
    HWND hwnd = create({ 0, 0, 300, 100 }, { RGB(255, 255, 255) });
    settle();
    HDC hdc = GetDC(hwnd);
    ASSERT_TRUE(hdc);
    RECT rect { 5, 5, 200, 30 };
    DrawTextW(hdc, u"drawn at once", -1, &rect, DT_LEFT | DT_TOP);
    EXPECT_EQ(ReleaseDC(hwnd, hdc), 1);
    auto found = texts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, u"drawn at once");
    EXPECT_EQ(found[0].rect.left, 5);
}

LRESULT CALLBACK buffered_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message != WM_PAINT)
        return DefWindowProcW(hwnd, message, wparam, lparam);
    // Painted off-screen first, then copied: the texts travel with the pixels.
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(hwnd, &ps);
    HDC memory = CreateCompatibleDC(hdc);
    HBITMAP bitmap = CreateCompatibleBitmap(hdc, 200, 100);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT all { 0, 0, 200, 100 };
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    RECT rect { 20, 30, 180, 60 };
    DrawTextW(memory, u"off-screen", -1, &rect, DT_LEFT | DT_TOP);
    BitBlt(hdc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left, ps.rcPaint.bottom - ps.rcPaint.top, memory,
        ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    EndPaint(hwnd, &ps);
    return 0;
}

TEST_F(Screen, TextsPaintedOffScreenAndCopiedIn)
{
    register_class(u"Buffered", buffered_proc);
    HWND hwnd = CreateWindowExW(0, u"Buffered", u"", WS_VISIBLE, 300, 200, 200, 100, nullptr, nullptr, nullptr, nullptr);
    m_windows.push_back(hwnd);
    auto found = texts();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].text, u"off-screen");
    EXPECT_EQ(found[0].rect.left, 320);
    EXPECT_EQ(found[0].rect.top, 230);
    // Copying only a part that misses the text leaves the text where it is.
    RECT corner { 0, 80, 10, 100 };
    InvalidateRect(hwnd, &corner, FALSE);
    EXPECT_EQ(texts().size(), 1u);
}

TEST_F(Screen, CaptureWithoutAnyWindowIsBlack)
{
    auto screen = host::session::capture();
    ASSERT_FALSE(screen.is_error());
    EXPECT_EQ(screen.value().width, 800);
    EXPECT_EQ(screen.value().height, 480);
    EXPECT_EQ(screen.value().at(400, 240), 0u);
}

} // namespace
