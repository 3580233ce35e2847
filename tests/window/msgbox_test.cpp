// MessageBoxW: a top-most box on the screen whose texts can be read like any window's, which ends
// when one of its buttons is tapped (pressed and released on it) and returns that button.
#include <atomic>
#include <thread>

#include "host/session.h"
#include "window_test.h"

using namespace window_test;

namespace {

// Looks for an exact match of the whole text and returns the first. A failed query counts as not
// found, so callers that poll simply try again.
std::optional<host::session::ScreenText> text_on_screen(std::u16string_view text)
{
    auto texts = host::session::texts();
    if (texts.is_error())
        return {};
    for (auto& found : texts.value())
        if (found.text == text)
            return found;
    return {};
}

// Taps the middle of the text's rectangle. A failed assertion leaves only this function; the
// calling test goes on.
void tap_text(std::u16string_view text)
{
    auto found = text_on_screen(text);
    ASSERT_TRUE(found);
    auto hit = host::session::tap((found->rect.left + found->rect.right) / 2, (found->rect.top + found->rect.bottom) / 2);
    ASSERT_FALSE(hit.is_error());
}

// Runs MessageBoxW on a thread of its own, because the call does not return until the box is
// answered, and the test has to look at the box and tap it meanwhile.
class Box {
public:
    // The thread copies the pointers, not the strings, so the texts must outlive the box. The
    // tests pass literals.
    Box(HWND owner, const char16_t* text, const char16_t* caption, UINT type)
        : m_thread([=, this] { m_result = MessageBoxW(owner, text, caption, type); })
    {
    }
    // Waits until MessageBoxW has returned, since the thread still writes to m_result.
    ~Box()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    int result() const { return m_result; }
    bool wait_for_result() { return wait_until([this] { return m_result != -1; }); }

private:
    // -1 means that the box is still up. Declared before m_thread because members are initialised
    // in this order: the thread may store its result as soon as it starts.
    std::atomic<int> m_result { -1 };
    std::thread m_thread;
};

TEST(MessageBoxes, ShowsItsTextsAndEndsOnATapOnOK)
{
    Box box(nullptr, u"Update finished.\nPress OK.", u"Notice", MB_OK | MB_ICONINFORMATION);
    ASSERT_TRUE(wait_until([] { return text_on_screen(u"Update finished.\nPress OK.").has_value(); }));
    EXPECT_TRUE(text_on_screen(u"Notice"));
    EXPECT_TRUE(text_on_screen(u"OK"));
    HWND hwnd = FindWindowW(nullptr, u"Notice");
    ASSERT_TRUE(hwnd);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    // The box is centred on the 800 by 480 screen; one pixel is allowed for halving odd sizes.
    EXPECT_LE(std::abs((rect.left + rect.right) / 2 - 400), 1);
    EXPECT_LE(std::abs((rect.top + rect.bottom) / 2 - 240), 1);
    // A tap beside the button changes nothing.
    ASSERT_FALSE(host::session::tap(rect.left + 3, rect.top + 40).is_error());
    // Leaves time for a wrongly accepted tap to end the box before the result is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(box.result(), -1);
    tap_text(u"OK");
    ASSERT_TRUE(box.wait_for_result());
    EXPECT_EQ(box.result(), IDOK);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(text_on_screen(u"Notice"));
}

TEST(MessageBoxes, OkCancelAndAFingerLiftedElsewhere)
{
    Box box(nullptr, u"Start the upgrade?", nullptr, MB_OKCANCEL | MB_ICONQUESTION);
    ASSERT_TRUE(wait_until([] { return text_on_screen(u"Cancel").has_value(); }));
    EXPECT_TRUE(text_on_screen(u"Error")); // the caption of a box without one
    auto ok = text_on_screen(u"OK");
    ASSERT_TRUE(ok);
    // Pressed on OK, lifted off it: not a tap on OK.
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Press, (ok->rect.left + ok->rect.right) / 2, (ok->rect.top + ok->rect.bottom) / 2).is_error());
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Release, 5, 5).is_error());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(box.result(), -1);
    tap_text(u"Cancel");
    ASSERT_TRUE(box.wait_for_result());
    EXPECT_EQ(box.result(), IDCANCEL);
}

// Holds only the button presses that reached the owner, so its size is the number of taps let
// through.
MessageLog g_owner_log;

LRESULT CALLBACK owner_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN)
        g_owner_log.add(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST(MessageBoxes, TheOwnerTakesNoTapsWhileItsBoxIsUp)
{
    register_class(u"Owner", owner_proc);
    std::atomic<HWND> owner { nullptr };
    std::atomic<int> result { -1 };
    std::atomic<int> owner_taps_after { -1 };
    std::thread thread([&] {
        // The owner, its box and the pumping share this thread, as a window's messages go to the
        // thread that created it. It fills the screen, so the taps at (10, 10) land on it.
        owner = CreateWindowExW(0, u"Owner", u"owner", WS_VISIBLE, 0, 0, 800, 480, nullptr, nullptr, nullptr, nullptr);
        result = MessageBoxW(owner, u"Careful", u"Owned", MB_OK);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_FALSE(host::session::tap(10, 10).is_error());
        // Waits for the tap just made. Had the earlier one got through as well, the count would be
        // 2.
        pump_until([] { return g_owner_log.peek().size() >= 1; });
        owner_taps_after = int(g_owner_log.take().size());
        DestroyWindow(owner);
    });
    ASSERT_TRUE(wait_until([] { return text_on_screen(u"Careful").has_value(); }));
    EXPECT_FALSE(IsWindowEnabled(owner));
    // Made while the owner is disabled, so it must leave no entry in the log.
    ASSERT_FALSE(host::session::tap(10, 10).is_error());
    tap_text(u"OK");
    // The thread uses this test's local variables by reference, and its results are complete only
    // once it has ended.
    thread.join();
    EXPECT_EQ(result.load(), IDOK);
    EXPECT_EQ(owner_taps_after.load(), 1); // only the tap after the box
}

} // namespace
