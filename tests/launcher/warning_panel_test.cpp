// The launcher's real window, driven in this test program: the warning panel's pixels (frame,
// strip, icon and button faces from the drawn bitmaps), what taps do (OK, sliding off, the corner
// sequence and a press that cancels it), WM_LAUNCH_NOTIFY, and the power-key hold counted by polls.
// The timers are stopped; the test sends their WM_TIMER itself, one poll at a time.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/faults.h"
#include "host/gdi.h"
#include "host/process.h"
#include "host/session.h"
#include "host/settings.h"
#include "host/text.h"
#include "launcher/launcher.h"
#include "launcher/usb_mode.h"
#include "launcher/warning_panel.h"
#include "test_device.h"

#ifndef LAUNCHER_ART_DIR
#error "LAUNCHER_ART_DIR names the drawn bitmaps"
#endif

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};
// Lets a failed EXPECT_EQ print the channels as numbers. It sits in the same namespace as Rgb so
// that the lookup made from inside gtest finds it.
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "RGB(" << c.r << "," << c.g << "," << c.b << ")"; }
// Red is taken from bits 16 to 23, green from 8 to 15 and blue from 0 to 7. The top byte is
// dropped, so 0xFF636363 and 0x00636363 both give RGB(99,99,99) and compare equal.
Rgb rgb_of(uint32_t pixel) { return { int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF) }; }

// A bitmap that does not decode is recorded as a failure, and a 1 by 1 surface is returned so that
// the caller still has something to hold. Callers that assert the sheet's size stop there, before
// reading pixels.
host::gdi::OwnedSurface load_art(const char* name)
{
    std::string bytes = test::read_host_file(std::filesystem::path(LAUNCHER_ART_DIR) / name);
    auto art = host::gdi::decode_bmp(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_FALSE(art.is_error()) << name;
    return art.is_error() ? host::gdi::OwnedSurface(1, 1) : art.release_value();
}

// The corners in panel coordinates, by index (0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left).
POINT corner(int index)
{
    // Each point lies 5 pixels in from two edges of the 400 by 107 panel: 400 - 5 = 395 and 107 -
    // 5 = 102.
    const POINT points[] = { { 5, 5 }, { 395, 5 }, { 395, 102 }, { 5, 102 } };
    return points[index];
}

class WarningPanel : public ::testing::Test {
protected:
    // Runs once, before the first window. The language decides which warning text is drawn, and
    // the paint test looks for the English one. SetUp passes g_hInstance on to the window's
    // creation.
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(host::settings::set("lang", "0x0409").is_error());
        g_hInstance = GetModuleHandleW(NULL);
    }

    void SetUp() override
    {
        ASSERT_FALSE(host::faults::clear().is_error());
        // Settings outlast a test: the power-key test ends with "power" at "off", so the value has
        // to be put back here.
        ASSERT_FALSE(host::settings::set("power", "on").is_error());
        ASSERT_FALSE(host::settings::set("powerkey", "off").is_error());
        // The launcher's state is global and survives from test to test in this process. It is
        // cleared before the window is created, so that nothing set during creation is lost.
        memset(&g_State, 0, sizeof(g_State));
        g_dwPowerKeyHold = 0;
        m_hWnd = CreateLauncherWindow(g_hInstance);
        ASSERT_NE(m_hWnd, nullptr);
        // With the timers gone, the only polls are those a test sends, so six calls are exactly
        // six polls. The pump afterwards also takes out a WM_TIMER that was already queued, which
        // KillTimer does not remove.
        for (UINT_PTR timer : { TIMER_USBCHECK, TIMER_TESTAPP, TIMER_POWERKEY })
            KillTimer(m_hWnd, timer);
        pump();
    }

    void TearDown() override
    {
        // A test may have destroyed the window already, as LaunchNotify does. The last pump takes
        // a remaining WM_QUIT out of the thread's queue; otherwise the next test's first pump
        // would swallow it or report an end that was not its own.
        if (IsWindow(m_hWnd))
            DestroyWindow(m_hWnd);
        pump();
    }

    // Handles everything waiting; TRUE when the launcher's loop was told to end.
    bool pump()
    {
        bool quit = false;
        if (IsWindow(m_hWnd))
            UpdateWindow(m_hWnd);
        MSG msg;
        while (PeekMessageW(&msg, NULL, 0, 0, PM_REMOVE)) {
            // PeekMessageW hands out WM_QUIT like any other message, so it has to be recognised
            // here. The loop goes on to empty the queue, and since the message is consumed, each
            // call reports only an end requested since the call before.
            if (msg.message == WM_QUIT) {
                quit = true;
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        return quit;
    }

    // Sent, not posted: the window procedure has finished when this returns, so g_State can be
    // checked at once. The point is in panel coordinates, x in the low word and y in the high
    // word: { 200, 80 } becomes 0x005000C8.
    void press(POINT pt) { SendMessageW(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pt.x, pt.y)); }
    void release(POINT pt) { SendMessageW(m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y)); }
    bool tap(POINT pt)
    {
        press(pt);
        release(pt);
        return pump();
    }

    // Pending painting is finished first, so the capture shows the current state. It covers the
    // whole screen: with the panel at (200,150), panel point (x, y) is read at (200 + x, 150 + y).
    host::session::ScreenPixels screen()
    {
        pump();
        auto pixels = host::session::capture();
        EXPECT_FALSE(pixels.is_error());
        return pixels.is_error() ? host::session::ScreenPixels {} : pixels.release_value();
    }

    void poll_power_key(int times)
    {
        for (int i = 0; i < times; ++i)
            SendMessageW(m_hWnd, WM_TIMER, TIMER_POWERKEY, 0);
    }

    HWND m_hWnd { NULL };
};

} // namespace

TEST_F(WarningPanel, PaintsFrameStripIconAndButton)
{
    // Before the warning the window is there, but takes no room on the screen.
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.right - rc.left, 0);
    EXPECT_EQ(rc.bottom - rc.top, 0);

    ShowWarning(m_hWnd);
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.left, 200);
    EXPECT_EQ(rc.top, 150);
    EXPECT_EQ(rc.right - rc.left, 400);
    EXPECT_EQ(rc.bottom - rc.top, 107);
    EXPECT_EQ(GetForegroundWindow(), m_hWnd);

    auto pixels = screen();
    ASSERT_EQ(pixels.width, 800);
    struct Spot {
        int x, y; // panel coordinates
        Rgb colour;
    };
    // The first and last pixels of the 400 by 107 panel, (0,0) and (399,106), belong to the dark
    // outline. The white strip's far edges are pinned from both sides: column 393 and row 100 are
    // still white, column 394 and row 101 are frame again.
    const Spot spots[] = {
        { 0, 0, { 66, 66, 66 } }, { 399, 106, { 66, 66, 66 } }, { 200, 0, { 66, 66, 66 } },
        { 1, 1, { 99, 99, 99 } }, { 398, 105, { 99, 99, 99 } }, { 3, 60, { 99, 99, 99 } }, { 396, 60, { 99, 99, 99 } },
        { 6, 53, { 255, 255, 255 } }, { 393, 100, { 255, 255, 255 } }, { 100, 80, { 255, 255, 255 } },
        { 394, 80, { 99, 99, 99 } }, { 200, 101, { 99, 99, 99 } },
    };
    for (auto& spot : spots)
        EXPECT_EQ(rgb_of(pixels.at(200 + spot.x, 150 + spot.y)), spot.colour) << "panel (" << spot.x << "," << spot.y << ")";

    // The icon: the strip's second picture, whole.
    auto icons = load_art("icons.bmp");
    // The size is checked before any pixel is read. The comparison below goes up to column 43 + 41
    // = 84 and row 43, which must lie inside the sheet.
    ASSERT_EQ(icons.width(), 257);
    ASSERT_EQ(icons.height(), 44);
    // Differences are counted, so a misplaced icon gives one failure with a number and not up to
    // 42 * 44 = 1848 separate ones.
    int wrong = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 42; ++x)
            wrong += rgb_of(pixels.at(206 + x, 154 + y)) != rgb_of(icons.pixel(43 + x, y));
    EXPECT_EQ(wrong, 0) << "icon pixels that differ from bitmap 105 at x 43";

    // The button's normal face, away from its label.
    auto buttons = load_art("buttons.bmp");
    // The button's top-left is panel (155,63), hence screen (355,213) in the loop below.
    ASSERT_EQ(buttons.width(), 272);
    for (POINT p : { POINT { 3, 3 }, POINT { 10, 28 }, POINT { 86, 16 } })
        EXPECT_EQ(rgb_of(pixels.at(355 + p.x, 213 + p.y)), rgb_of(buttons.pixel(p.x, p.y))) << p.x << "," << p.y;

    // White text in the upper part, nothing drawn below the strip.
    auto texts = host::session::texts();
    ASSERT_FALSE(texts.is_error());
    bool warning = false;
    for (auto& text : texts.value()) {
        if (text.text == u"Please reinstall firmware to run system properly.") {
            warning = true;
            // Text rectangles are in screen coordinates. The icon fills columns 206 to 247, so the
            // text may start at 248 = 200 + 48 at the earliest, and it must end by 594 = 200 +
            // 394. The expected vertical centre is 178.
            EXPECT_GE(text.rect.left, 248);
            EXPECT_LE(text.rect.right, 594);
            EXPECT_GE(text.rect.top, 154);
            EXPECT_LE(text.rect.bottom, 202);
            // Centred vertically in 48 pixels from 4 down.
            EXPECT_NEAR((text.rect.top + text.rect.bottom) / 2.0, 150 + 4 + 24, 1.5);
        }
    }
    EXPECT_TRUE(warning);
    // Each text on the screen once: the button's label is drawn over the button, not also carried
    // in with the panel's picture.
    std::map<std::u16string, int> seen;
    for (auto& text : texts.value())
        ++seen[text.text];
    // A label that was never drawn reads as 0 here and fails too, because operator[] adds a
    // missing key with a zero count.
    EXPECT_EQ(seen[u"OK"], 1);
    for (auto& [text, times] : seen)
        EXPECT_EQ(times, 1) << host::to_utf8(text);
}

TEST_F(WarningPanel, OkEndsTheLauncherAlsoWhenTheFingerSlidesOff)
{
    ShowWarning(m_hWnd);
    pump();
    auto buttons = load_art("buttons.bmp");

    // The press alone decides: it sets bOkPressed and shows the pressed face, which starts at x 91
    // in the sheet. The release then ends the loop wherever it lands.
    press({ 200, 80 });
    EXPECT_TRUE(g_State.bOkPressed);
    auto pixels = screen();
    EXPECT_EQ(rgb_of(pixels.at(355 + 3, 213 + 3)), rgb_of(buttons.pixel(91 + 3, 3))) << "the pressed face";
    // Lifted far away from the button.
    release({ 20, 50 });
    EXPECT_TRUE(pump());

    // OK ends the loop but leaves the window standing, so the same window can take the next taps.
    // The reset stops the earlier press from counting for them.
    memset(&g_State, 0, sizeof(g_State));
    EXPECT_TRUE(tap({ 155, 63 })) << "the button's top-left pixel is inside";
    memset(&g_State, 0, sizeof(g_State));
    // The button covers x 155 to 244 and y 63 to 95. Left and top belong to it, right and bottom
    // do not, so (245,96) is the first point past its last pixel.
    EXPECT_FALSE(tap({ 245, 96 })) << "its bottom-right edge is outside";
    EXPECT_FALSE(tap({ 150, 80 }));
    // A release without a press on OK does nothing.
    release({ 200, 80 });
    EXPECT_FALSE(pump());
}

TEST_F(WarningPanel, CornerSequence)
{
    ShowWarning(m_hWnd);
    pump();
    // The build's order (LAUNCHER_CORNER_ORDER), as the panel uses it.
    const int order[] = { LAUNCHER_TEST_CORNER_ORDER };
    // Outside the corner squares and also off the OK button, so it can only cancel a sequence.
    const POINT middle = { 100, 30 };
    struct Case {
        const char* what;
        std::vector<POINT> presses;
        bool ends;
    };
    // The cases name positions in the order, not fixed corners, so the table holds for whichever
    // order is built in. A wrong press throws the progress away, except that the first corner
    // counts as a new start: in 0, 1, 0, 1, 2, 3 the third press begins the sequence that
    // succeeds, while in 0, 1, 1, 2, 3 the repeated corner leaves nothing to continue.
    const Case cases[] = {
        { "the four corners in order", { corner(order[0]), corner(order[1]), corner(order[2]), corner(order[3]) }, true },
        { "three corners only", { corner(order[0]), corner(order[1]), corner(order[2]) }, false },
        { "a press in the middle between two corners",
            { corner(order[0]), corner(order[1]), middle, corner(order[2]), corner(order[3]) }, false },
        { "the order reversed", { corner(order[3]), corner(order[2]), corner(order[1]), corner(order[0]) }, false },
        { "a corner twice", { corner(order[0]), corner(order[1]), corner(order[1]), corner(order[2]), corner(order[3]) },
            false },
        { "the first corner starts afresh",
            { corner(order[0]), corner(order[1]), corner(order[0]), corner(order[1]), corner(order[2]), corner(order[3]) },
            true },
        { "a cancelled sequence started again after the middle",
            { corner(order[0]), middle, corner(order[0]), corner(order[1]), corner(order[2]), corner(order[3]) }, true },
        { "the corner squares' inner edge is outside", { corner(order[0]), corner(order[1]), corner(order[2]), { 20, 20 } },
            false },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        memset(&g_State, 0, sizeof(g_State));
        bool ended = false;
        // tap stands on the left of the || so that it still runs once ended is true; the other way
        // round the remaining presses would be skipped.
        for (POINT pt : cases[i].presses)
            ended = tap(pt) || ended;
        EXPECT_EQ(ended, cases[i].ends) << "case " << i << ": " << cases[i].what;
        // Shows that the end came from the corners and not from a press on OK.
        EXPECT_FALSE(g_State.bOkPressed) << "case " << i;
    }
}

TEST_F(WarningPanel, PowerKeyHeldForSevenPollsPowersOff)
{
    // The first round runs while the window has no size, the second with the warning on the
    // screen: the key must work in both.
    for (bool shown : { false, true }) {
        if (shown)
            ShowWarning(m_hWnd);
        ASSERT_FALSE(host::settings::set("power", "on").is_error());
        // The first round ends with the key held beyond the limit. Without this reset the second
        // round would power off on its first poll.
        g_dwPowerKeyHold = 0;
        ASSERT_FALSE(host::settings::set("powerkey", "on").is_error());
        poll_power_key(6);
        EXPECT_EQ(host::settings::get("power"), "on") << "shown " << shown;
        // Let go once: the count starts over.
        ASSERT_FALSE(host::settings::set("powerkey", "off").is_error());
        poll_power_key(1);
        ASSERT_FALSE(host::settings::set("powerkey", "on").is_error());
        // Twelve held polls have now been sent in all, but only six since the key was let go, so
        // the power stays on. The seventh in a row turns it off.
        poll_power_key(6);
        EXPECT_EQ(host::settings::get("power"), "on") << "shown " << shown;
        poll_power_key(1);
        EXPECT_EQ(host::settings::get("power"), "off") << "shown " << shown;
        // Still held: the next poll asks again.
        ASSERT_FALSE(host::settings::set("power", "on").is_error());
        poll_power_key(1);
        EXPECT_EQ(host::settings::get("power"), "off") << "shown " << shown;
    }
    ASSERT_FALSE(host::settings::set("powerkey", "off").is_error());
}

TEST_F(WarningPanel, LaunchNotify)
{
    // 0: no test program on the card, so the warning.
    SendMessageW(m_hWnd, WM_LAUNCH_NOTIFY, 0, 0);
    EXPECT_TRUE(g_State.bWarningShown);
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.left, 200);
    EXPECT_EQ(rc.right - rc.left, 400);
    // 1: the upgrade has started; the window goes and the loop ends.
    SendMessageW(m_hWnd, WM_LAUNCH_NOTIFY, 1, 0);
    EXPECT_FALSE(IsWindow(m_hWnd));
    // WM_QUIT belongs to the thread and not to the window, so pump still finds it after the window
    // is gone.
    EXPECT_TRUE(pump());
}

TEST_F(WarningPanel, LaunchNotifyStartsTheTestProgramBeforeWarning)
{
    // The memory-card test program: a stand-in that stays until its window is closed.
    const std::string path = "\\SD Card\\Q8TestApp\\Q8TestMain.exe";
    std::filesystem::create_directories(test::host_path("\\SD Card\\Q8TestApp"));
    std::filesystem::copy_file(std::filesystem::path(TAVRO_BIN_DIR) / "devsim-standin", test::host_path(path),
        std::filesystem::copy_options::overwrite_existing);
    SendMessageW(m_hWnd, WM_LAUNCH_NOTIFY, 0, 0);
    EXPECT_FALSE(g_State.bWarningShown);
    RECT rc;
    GetWindowRect(m_hWnd, &rc);
    EXPECT_EQ(rc.right - rc.left, 0);
    auto records = host::process::list();
    ASSERT_FALSE(records.is_error());
    ASSERT_FALSE(records.value().empty());
    // The newest record is expected last in the list, so this is the program that the notification
    // has just started.
    auto& started = records.value().back();
    EXPECT_EQ(started.path, path);
    EXPECT_EQ(started.command_line, "");

    // Closed through its window, as a person would.
    HWND hTest = NULL;
    for (int tries = 0; tries < 600 && !hTest; ++tries) {
        hTest = FindWindowW(u"TavroStandIn", NULL);
        if (!hTest)
            Sleep(50);
    }
    ASSERT_NE(hTest, nullptr);
    PostMessageW(hTest, WM_CLOSE, 0, 0);
    auto ended = host::process::wait(started.id, std::chrono::seconds(60));
    ASSERT_FALSE(ended.is_error());
    EXPECT_FALSE(ended.value().running);
    // Removed only after the program has ended. Left on the card, it would be started by a later
    // WM_LAUNCH_NOTIFY of 0 in place of the warning that LaunchNotify expects.
    std::filesystem::remove(test::host_path(path));
}

TEST(WarningTexts, ByPrimaryLanguage)
{
    struct Case {
        LANGID lang;
        const char16_t* text;
    };
    // Only the low ten bits, the primary language, choose the text: 0x0407 and 0x0c07 both reduce
    // to 0x07 and give German. A language without a text of its own, and 0, get English. The
    // comparison is exact, so the Hebrew text must keep its full stop as the first stored
    // character.
    const Case cases[] = {
        { 0x0409, u"Please reinstall firmware to run system properly." },
        { 0x0809, u"Please reinstall firmware to run system properly." },
        { 0x0407, u"Bitte installieren Sie die Firmware neu, damit das System korrekt ausgeführt wird." },
        { 0x0c07, u"Bitte installieren Sie die Firmware neu, damit das System korrekt ausgeführt wird." },
        { 0x040d, u".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש" },
        { 0x0411, u"ファームウエアアップデートを行うと使用可能になります。" },
        { 0x0412, u"펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다." },
        { 0x0419, u"Обновите прошивку для запуска система должным образом." },
        { 0x040c, u"Please reinstall firmware to run system properly." }, // French
        { 0x0000, u"Please reinstall firmware to run system properly." },
    };
    // Both sides are made into strings so that the characters are compared; two plain pointers
    // would be compared by address.
    for (auto& c : cases)
        EXPECT_EQ(std::u16string(WarningTextFor(c.lang)), std::u16string(c.text)) << std::hex << c.lang;
}
