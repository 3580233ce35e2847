// Taps reach the top-most visible window under the finger (top-most band first), in its client
// coordinates; the release goes to the window that got the press; the window list shows the z-order.
#include <unistd.h>

#include "host/session.h"
#include "window_test.h"

using namespace window_test;

namespace {

MessageLog g_log;

// The range covers three consecutive messages: press, release and double tap.
LRESULT CALLBACK tap_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message >= WM_LBUTTONDOWN && message <= WM_LBUTTONDBLCLK)
        g_log.add(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Input : public testing::Test {
protected:
    // Both classes share tap_proc and differ only in CS_DBLCLKS, so a difference in what they
    // receive comes from the style. Emptying the log keeps earlier messages out of the first
    // comparison.
    void SetUp() override
    {
        register_class(u"Tapped", tap_proc);
        register_class(u"DoubleTapped", tap_proc, CS_DBLCLKS);
        g_log.take();
    }
    void TearDown() override
    {
        // Windows go before their classes, since a class cannot be unregistered while a window of
        // it exists. A child has already gone with its parent when its turn comes, and that second
        // DestroyWindow merely fails.
        for (HWND hwnd : m_windows)
            DestroyWindow(hwnd);
        UnregisterClassW(u"Tapped", nullptr);
        UnregisterClassW(u"DoubleTapped", nullptr);
    }
    // Takes the rectangle as corners; for a child they are relative to the parent's client area.
    // The window is remembered for TearDown.
    HWND create(const char16_t* title, RECT rect, DWORD ex_style = 0, DWORD style = WS_VISIBLE, HWND parent = nullptr,
        const char16_t* class_name = u"Tapped")
    {
        HWND hwnd = CreateWindowExW(ex_style, class_name, title, style, rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
        m_windows.push_back(hwnd);
        return hwnd;
    }
    std::vector<HWND> m_windows;
    // Taps and returns what the window procedures received for it.
    std::vector<Received> tap(int x, int y, size_t expected_messages = 2)
    {
        auto hit = host::session::tap(x, y);
        EXPECT_FALSE(hit.is_error());
        // Pumping is what delivers the messages to tap_proc. It stops as soon as enough have come,
        // and with none expected the time limit is zero.
        pump_until([&] { return g_log.peek().size() >= expected_messages; }, std::chrono::seconds(expected_messages ? 20 : 0));
        // When nothing should come, the condition that is never true keeps pumping for the full 50
        // ms, so that an unwanted message would show up in the log.
        if (!expected_messages)
            pump_until([] { return false; }, std::chrono::milliseconds(50));
        return g_log.take();
    }
};

TEST_F(Input, TheTopMostWindowUnderTheFingerGetsTheTap)
{
    HWND below = create(u"below", { 100, 100, 300, 300 });
    HWND above = create(u"above", { 200, 200, 400, 400 });
    // Both windows cover 250,260. The upper one starts at 200,200, so it receives 50,60.
    expect_sequence(tap(250, 260),
        { { above, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(50, 60) }, { above, WM_LBUTTONUP, true, 0, MAKELPARAM(50, 60) } },
        "where both lie");
    expect_sequence(tap(150, 120), { { below, WM_LBUTTONDOWN }, { below, WM_LBUTTONUP } }, "where only the lower one lies");
    // Bringing the lower one up changes who gets the overlap.
    SetForegroundWindow(below);
    expect_sequence(tap(250, 260), { { below, WM_LBUTTONDOWN }, { below, WM_LBUTTONUP } }, "after raising the lower one");
    // The window was on top a moment ago; hiding it must take it out of the search for the tapped
    // window.
    ShowWindow(below, SW_HIDE);
    expect_sequence(tap(250, 260), { { above, WM_LBUTTONDOWN }, { above, WM_LBUTTONUP } }, "lower one hidden");
    expect_sequence(tap(10, 10, 0), {}, "where no window is");
}

TEST_F(Input, TopMostWindowsStayAboveLaterOnes)
{
    HWND topmost = create(u"topmost", { 0, 0, 200, 200 }, WS_EX_TOPMOST);
    HWND later = create(u"later", { 100, 100, 300, 300 });
    // Raising a window moves it only within its own band, so it still lies under the top-most one.
    SetForegroundWindow(later);
    expect_sequence(tap(150, 150), { { topmost, WM_LBUTTONDOWN }, { topmost, WM_LBUTTONUP } }, "overlap");
    auto windows = host::session::windows();
    ASSERT_FALSE(windows.is_error());
    ASSERT_EQ(windows.value().size(), 2u);
    // The list runs from the top of the z-order down, so the top-most window comes first although
    // it was created first.
    EXPECT_EQ(windows.value()[0].title, u"topmost");
    EXPECT_EQ(windows.value()[1].title, u"later");
    // Leaving the top-most band.
    SetWindowPos(topmost, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // A window leaving the top-most band lands above the ordinary ones, so the other has to be
    // raised again to get the overlap.
    SetForegroundWindow(later);
    expect_sequence(tap(150, 150), { { later, WM_LBUTTONDOWN }, { later, WM_LBUTTONUP } }, "overlap after HWND_NOTOPMOST");
}

TEST_F(Input, ReleaseGoesToThePressedWindowAndDisabledWindowsGetNothing)
{
    HWND left = create(u"left", { 0, 0, 100, 100 });
    HWND right = create(u"right", { 100, 0, 200, 100 });
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Press, 50, 50).is_error());
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Release, 150, 120).is_error());
    ASSERT_TRUE(pump_until([] { return g_log.peek().size() >= 2; }));
    // The release is given in the pressed window's client coordinates and is not clipped to its
    // 100 by 100 size; with its origin at 0,0 they equal the screen position.
    expect_sequence(g_log.take(),
        { { left, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(50, 50) }, { left, WM_LBUTTONUP, true, 0, MAKELPARAM(150, 120) } },
        "press on the left, release on the right");
    EnableWindow(right, FALSE);
    auto hit = host::session::tap(150, 50);
    ASSERT_FALSE(hit.is_error());
    // The disabled window still counts as the one that was hit, so the tap is not passed to
    // anything else; it just gets no messages.
    EXPECT_EQ(hit.value(), uint32_t(reinterpret_cast<uintptr_t>(right)));
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    expect_sequence(g_log.take(), {}, "disabled window");
}

TEST_F(Input, ChildWindowsAndDoubleTaps)
{
    HWND parent = create(u"parent", { 100, 100, 400, 300 });
    // Placed at 50,20 in the parent, which is at 100,100, so its screen origin is 150,120 and a
    // tap at 160,130 arrives as 10,10.
    HWND child = create(u"child", { 50, 20, 150, 120 }, 0, WS_CHILD | WS_VISIBLE, parent, u"DoubleTapped");
    expect_sequence(tap(160, 130), { { child, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(10, 10) }, { child, WM_LBUTTONUP } },
        "inside the child");
    // A quick second tap on the same spot: the double tap message replaces the press and the
    // release still follows, so the count stays at two.
    auto second = tap(160, 130);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].message, UINT(WM_LBUTTONDBLCLK));
    // Only classes that ask for double taps get them.
    tap(110, 110);
    auto again = tap(110, 110);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].message, UINT(WM_LBUTTONDOWN));
    // Left of the child, which begins at x = 150, so the parent gets the tap in its own
    // coordinates: 120 - 100 = 20 and 110 - 100 = 10.
    expect_sequence(tap(120, 110), { { parent, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(20, 10) }, { parent, WM_LBUTTONUP } },
        "outside the child");
}

TEST_F(Input, WindowList)
{
    HWND shown = create(u"shown", { 10, 20, 110, 70 });
    // Style 0 leaves it hidden; being created last, it still heads the list.
    HWND hidden = create(u"hidden\ttitle", { 0, 0, 5, 5 }, 0, 0);
    auto windows = host::session::windows();
    ASSERT_FALSE(windows.is_error());
    ASSERT_EQ(windows.value().size(), 2u);
    auto& top = windows.value()[0];
    EXPECT_EQ(top.handle, uint32_t(reinterpret_cast<uintptr_t>(hidden)));
    EXPECT_FALSE(top.visible);
    // The list keeps the title with its real tab; escape_text is what turns it into a backslash
    // and a t.
    EXPECT_EQ(host::session::escape_text(top.title), "hidden\\ttitle");
    auto& next = windows.value()[1];
    EXPECT_EQ(next.handle, uint32_t(reinterpret_cast<uintptr_t>(shown)));
    EXPECT_TRUE(next.visible);
    EXPECT_EQ(next.class_name, u"Tapped");
    // The windows belong to this very process, so its own pid is expected.
    EXPECT_EQ(next.pid, uint32_t(::getpid()));
    EXPECT_EQ(next.rect.left, 10);
    EXPECT_EQ(next.rect.top, 20);
    EXPECT_EQ(next.rect.right, 110);
    EXPECT_EQ(next.rect.bottom, 70);
    EXPECT_FALSE(next.program.empty());
    // Handles are padded with zeros to eight hexadecimal digits.
    EXPECT_EQ(host::session::format_handle(0x10002), "0x00010002");
}

} // namespace
