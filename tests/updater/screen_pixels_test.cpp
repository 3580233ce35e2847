// fwupgrader's real window and screen code, driven in this test program: the progress screen's
// pixels for known percents (the bar's fill, the animation frame, the percent text), the box's
// size for one to three lines, and what a touch does to the buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "engine/firmware.h"
#include "engine/package_builder.h"
#include "host/gdi.h"
#include "host/session.h"
#include "host/text.h"
#include "test_device.h"
#include "engine/message_catalogue.h"
#include "updater/progress_screen.h"
#include "updater/screen_resources.h"
#include "updater/update_screen.h"
#include "updater/updater.h"

#ifndef FWUPGRADER_ART_DIR
#error "FWUPGRADER_ART_DIR names the drawn bitmaps"
#endif

namespace {

// Drives the updater's window inside the test process and checks it by pixels, drawn texts and
// posted messages. Each test gets a fresh engine, screen and window, standing at the confirmation
// box, and then sends the window the messages that a worker or a finger would cause. SendMessageW
// returns once the handler has run, but painting may still be waiting, so capture() and texts()
// empty the queue before they look. A test that inspects a posted button message must peek for it
// before anything pumps the queue.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")"; }
Rgb rgb_of(uint32_t pixel) { return { int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF) }; }

constexpr Rgb k_background { 133, 199, 223 };
constexpr Rgb k_background_box { 126, 172, 189 };
constexpr Rgb k_box_panel { 85, 85, 85 };
constexpr Rgb k_track { 205, 233, 243 };
constexpr Rgb k_fill { 152, 126, 118 };

// A package the engine accepts: header, a 16-byte updater stand-in, one end section.
std::string small_package()
{
    return PackageBuilder().version(u"9.87").program(std::string(16, 'U')).section(SECTION_END, "").section_info(0).build();
}

class ScreenPixels : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        test::write_host_file("\\NAND\\screen_test.bin", small_package());
        g_dwProductId = 0x2201;
        SelectMessageTable();
        std::string bytes = test::read_host_file(std::filesystem::path(FWUPGRADER_ART_DIR) / "animation.bmp");
        auto art = host::gdi::decode_bmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        ASSERT_FALSE(art.is_error());
        // Decoded once for the suite; frame_pixel() takes the expected animation pixels from it.
        s_animation = new host::gdi::OwnedSurface(art.release_value());
    }

    void SetUp() override
    {
        std::memset(g_szPackagePath, 0, sizeof(g_szPackagePath));
        std::u16string path = u"\\NAND\\screen_test.bin";
        // Copies the characters without their terminating zero, which the memset above has already
        // put in place.
        std::memcpy(g_szPackagePath, path.c_str(), path.size() * 2);
        g_pFirmware = new CFirmware();
        g_pUpdateScreen = new CUpdateScreen();
        // The engine and the screen object must exist first: creating the window already brings
        // the screen to SCREEN_CONFIRM, as the check below shows.
        m_hWnd = CreateUpdaterWindow(GetModuleHandleW(NULL));
        ASSERT_NE(m_hWnd, nullptr);
        ASSERT_EQ(g_pUpdateScreen->m_dwState, DWORD(SCREEN_CONFIRM));
        // Stops the power poll, which could otherwise enable OK by itself while
        // ButtonsFireOnRelease relies on it being disabled.
        KillTimer(m_hWnd, TIMER_ACPOLL);
        pump();
    }

    void TearDown() override
    {
        // The controller's own end: the engine goes, the resources go, the loop is told to quit.
        SendMessageW(m_hWnd, WM_DESTROY, 0, 0);
        DestroyWindow(m_hWnd);
        MSG msg;
        // Empties the queue, the quit message included, so that nothing left over reaches the next
        // test.
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
        }
        delete g_pUpdateScreen;
        g_pUpdateScreen = nullptr;
        // Only the screen object is deleted here; the engine and the resources must have been
        // released, and their globals cleared, while the window was being destroyed.
        EXPECT_EQ(g_pFirmware, nullptr);
        EXPECT_EQ(g_pScreenResources, nullptr);
    }

    // Handles everything waiting, paints included.
    void pump()
    {
        UpdateWindow(m_hWnd);
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    host::session::ScreenPixels capture()
    {
        pump();
        auto pixels = host::session::capture();
        EXPECT_FALSE(pixels.is_error());
        return pixels.is_error() ? host::session::ScreenPixels {} : pixels.release_value();
    }

    std::vector<host::session::ScreenText> texts()
    {
        pump();
        auto found = host::session::texts();
        EXPECT_FALSE(found.is_error());
        return found.is_error() ? std::vector<host::session::ScreenText> {} : found.release_value();
    }

    // The frames stand side by side in the bitmap, 128 pixels apart, so frame 3 starts at column
    // 384.
    static Rgb frame_pixel(int frame, int x, int y) { return rgb_of(s_animation->pixel(128 * frame + x, y)); }

    HWND m_hWnd { nullptr };
    static host::gdi::OwnedSurface* s_animation;
};

host::gdi::OwnedSurface* ScreenPixels::s_animation = nullptr;

} // namespace

TEST_F(ScreenPixels, ProgressBarFrameAndPercent)
{
    g_pUpdateScreen->SetScreen(SCREEN_UPDATING);
    g_pUpdateScreen->Repaint();
    struct Case {
        int percent;
        int fill;
        int frame;
    };
    std::vector<Case> cases = { { 0, 0, 0 }, { 5, 13, 0 }, { 15, 39, 0 }, { 16, 41, 1 }, { 50, 130, 3 }, { 99, 257, 6 },
        { 100, 260, 6 } };
    for (auto& c : cases) {
        SCOPED_TRACE("percent " + std::to_string(c.percent));
        SendMessageW(m_hWnd, WM_FW_PROGRESS, 0, c.percent);
        auto screen = capture();
        EXPECT_EQ(rgb_of(screen.at(5, 5)), k_background);
        for (int y : { 276, 277 }) {
            // The bar covers columns 272 to 531. At 50 percent the fill is 130 wide, so its last
            // column is 401 and the track starts at 402. An empty bar has no fill column to read
            // and a full one no track, hence the two conditions.
            if (c.fill > 0) {
                EXPECT_EQ(rgb_of(screen.at(272, y)), k_fill);
                EXPECT_EQ(rgb_of(screen.at(272 + c.fill - 1, y)), k_fill);
            }
            if (c.fill < 260) {
                EXPECT_EQ(rgb_of(screen.at(272 + c.fill, y)), k_track);
                EXPECT_EQ(rgb_of(screen.at(531, y)), k_track);
            }
        }
        EXPECT_EQ(rgb_of(screen.at(271, 276)), k_background);
        EXPECT_EQ(rgb_of(screen.at(532, 276)), k_background);
        EXPECT_EQ(rgb_of(screen.at(272, 278)), k_background);
        // The frame of the animation for this percent, pixel for pixel.
        int mismatches = 0;
        // Compares every third pixel in both directions, 43 by 30 samples, with the frame's top
        // left corner at (336,160) on the screen.
        for (int y = 0; y < 90; y += 3)
            for (int x = 0; x < 127; x += 3)
                mismatches += rgb_of(screen.at(336 + x, 160 + y)) != frame_pixel(c.frame, x, y);
        EXPECT_EQ(mismatches, 0);

        auto on_screen = texts();
        ASSERT_EQ(on_screen.size(), 1u);
        EXPECT_EQ(host::to_utf8(on_screen[0].text), std::to_string(c.percent) + "%");
        // The right edge stays within 410 to 416 for one, two and three digits alike, so a longer
        // number has to grow to the left.
        EXPECT_LE(on_screen[0].rect.right, 416);
        EXPECT_GE(on_screen[0].rect.right, 410);
        // Centred on the percent row, 292 to 304.
        EXPECT_EQ((on_screen[0].rect.top + on_screen[0].rect.bottom) / 2, 298);
    }
}

TEST_F(ScreenPixels, BoxHeightFollowsTheLines)
{
    struct Case {
        std::u16string text;
        int lines;
        int height;
    };
    std::vector<Case> cases = {
        { u"Incorrect firmware.", 1, 114 },
        { u"Firmware upgrade failed.\nWill restart upgrade process.", 2, 134 },
        { u"one\ntwo\nthree", 3, 159 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.lines);
        // The last argument carries a pointer to the text, which stays alive for the whole pass. A
        // newline in it starts a new line in the box.
        SendMessageW(m_hWnd, WM_FW_ERROR, 5, LPARAM(c.text.c_str()));
        auto screen = capture();
        int top = (480 - c.height) / 2;
        EXPECT_EQ(rgb_of(screen.at(400, top)), k_box_panel);
        EXPECT_EQ(rgb_of(screen.at(400, top - 1)), k_background_box);
        // Near the lower edge the panel shows again, because the button strip ends 6 rows above
        // it: with three lines the strip ends at 313 and the box at 319, and row 316 is read.
        EXPECT_EQ(rgb_of(screen.at(400, top + c.height - 3)), k_box_panel);
        EXPECT_EQ(rgb_of(screen.at(400, top + c.height)), k_background_box);
        auto on_screen = texts();
        ASSERT_EQ(on_screen.size(), size_t(c.lines + 1));
        EXPECT_EQ(host::to_utf8(on_screen.back().text), "OK");
    }
}

TEST_F(ScreenPixels, ButtonsFireOnRelease)
{
    // The confirmation box: OK disabled, Cancel enabled.
    auto on_screen = texts();
    // Three message lines come first, then the labels of OK at index 3 and Cancel at index 4. The
    // middle of a label serves as a point inside its button.
    ASSERT_EQ(on_screen.size(), 5u);
    auto centre = [](const host::session::ScreenText& t) {
        return POINT { (t.rect.left + t.rect.right) / 2, (t.rect.top + t.rect.bottom) / 2 };
    };
    POINT ok = centre(on_screen[3]);
    POINT cancel = centre(on_screen[4]);

    // A disabled button ignores the finger.
    SendMessageW(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(ok.x, ok.y));
    SendMessageW(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(ok.x, ok.y));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_NOREMOVE));
    EXPECT_TRUE(IsFirstButtonDisabled());

    // Cancel, pressed inside and released far outside, is a Cancel; nothing is posted on the press.
    SendMessageW(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cancel.x, cancel.y));
    EXPECT_EQ(g_Elements[EL_BUTTON2].pButton->dwState, DWORD(BS_PRESSED));
    EXPECT_FALSE(PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_NOREMOVE));
    SendMessageW(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(3, 470));
    EXPECT_EQ(g_Elements[EL_BUTTON2].pButton->dwState, DWORD(BS_NORMAL));
    // The message is removed but not dispatched, so the controller does not act on the Cancel and
    // the box stays up for the OK part below.
    ASSERT_TRUE(PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM(BUTTON_CANCEL));

    // With OK enabled, a press and a release on it is an OK.
    EnableFirstButton(TRUE);
    // The second of two quick presses can arrive as a double click instead of a button-down, so it
    // has to count as a press too.
    SendMessageW(m_hWnd, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(ok.x, ok.y));
    SendMessageW(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(ok.x, ok.y));
    ASSERT_TRUE(PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(msg.wParam, WPARAM(BUTTON_OK));
    // A release without a press fires nothing.
    SendMessageW(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(ok.x, ok.y));
    EXPECT_FALSE(PeekMessageW(&msg, m_hWnd, WM_USER, WM_USER, PM_NOREMOVE));
}

TEST_F(ScreenPixels, MessageDuringTheUpdateReturnsToAResetProgress)
{
    // No worker runs here: suspending and resuming it succeed without one.
    g_pUpdateScreen->SetScreen(SCREEN_UPDATING);
    // The progress must stand above 0 here, or the reset to 0 checked below would prove nothing.
    SendMessageW(m_hWnd, WM_FW_PROGRESS, 0, 60);
    struct Case {
        int kind;
        DWORD state;
    };
    for (Case c : { Case { 1, SCREEN_NOTICE }, Case { 3, SCREEN_RETRY } }) {
        SCOPED_TRACE(c.kind);
        std::u16string text = u"Firmware upgrade failed\n(SPL-0006)";
        SendMessageW(m_hWnd, WM_FW_ERROR, c.kind, LPARAM(text.c_str()));
        EXPECT_EQ(g_pUpdateScreen->m_dwState, c.state);
        // The state to return to after OK is kept while the box is up.
        EXPECT_EQ(g_pUpdateScreen->m_dwPrevState, DWORD(SCREEN_UPDATING));
        auto on_screen = texts();
        ASSERT_EQ(on_screen.size(), 3u);
        EXPECT_EQ(host::to_utf8(on_screen[1].text), "(SPL-0006)");
        EXPECT_EQ(rgb_of(capture().at(5, 5)), k_background_box);

        // OK: back to the progress screen, at 0 until the engine's next progress.
        SendMessageW(m_hWnd, WM_USER, BUTTON_OK, 0);
        EXPECT_EQ(g_pUpdateScreen->m_dwState, DWORD(SCREEN_UPDATING));
        auto screen = capture();
        EXPECT_EQ(rgb_of(screen.at(5, 5)), k_background);
        EXPECT_EQ(rgb_of(screen.at(272, 276)), k_track);
        on_screen = texts();
        ASSERT_EQ(on_screen.size(), 1u);
        EXPECT_EQ(host::to_utf8(on_screen[0].text), "0%");
        // Moves the bar off 0 again, so that the second kind also interrupts a running progress.
        SendMessageW(m_hWnd, WM_FW_PROGRESS, 0, 61);
    }
}
