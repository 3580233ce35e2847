// DialogBoxParamW: a modal box from a compiled dialog template (fixtures/dialogs.rc), its controls
// on screen, button taps reaching the dialog procedure, and the ways a dialog ends.
#include <atomic>
#include <thread>

#include "host/session.h"
#include "window_test.h"

using namespace window_test;

namespace {

// These numbers must agree with the dialog and control identifiers in fixtures/dialogs.rc.
constexpr int k_choose = 200;
constexpr int k_empty = 201;
constexpr int k_go = 10;
constexpr int k_label = 11;

// Finds the first text that equals the given one as a whole, not as a part. A failed query also
// gives an empty result, so callers can simply poll until the text appears.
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

// Integer division drops a half pixel, which is why the centring checks allow a difference of 1.
POINT centre(const RECT& rect) { return { (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2 }; }

// What the dialog procedure does, per test.
enum class Behaviour { EndOnGo, EndInInit, Nothing };
// The dialog procedure runs on RunningDialog's thread while the test thread sets or reads these
// values, hence the atomics.
std::atomic<Behaviour> g_behaviour { Behaviour::Nothing };
std::atomic<HWND> g_dialog { nullptr };
std::atomic<LPARAM> g_init_param { 0 };
MessageLog g_commands;

// Publishes the window and its init parameter to the test thread, logs each command, and ends the
// dialog as g_behaviour says. Cancel ends it under every behaviour, so a dialog started with
// Nothing can still be closed.
INT_PTR CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_INITDIALOG:
        g_dialog = hwnd;
        g_init_param = lparam;
        if (g_behaviour == Behaviour::EndInInit)
            EndDialog(hwnd, 7);
        return TRUE;
    case WM_COMMAND:
        g_commands.add(hwnd, message, wparam, lparam);
        if (LOWORD(wparam) == k_go && g_behaviour == Behaviour::EndOnGo)
            EndDialog(hwnd, 42);
        if (LOWORD(wparam) == IDCANCEL)
            EndDialog(hwnd, IDCANCEL);
        return TRUE;
    }
    // FALSE leaves the message to the dialog's default handling; that is how WM_CLOSE turns into
    // the Cancel command.
    return FALSE;
}

// A dialog on a thread of its own, as a program's window thread would run it.
class RunningDialog {
public:
    // Resets the shared globals before the thread starts, so nothing from an earlier dialog is
    // mistaken for this one's. Because they are shared, only one RunningDialog may exist at a
    // time.
    RunningDialog(int id, Behaviour behaviour, HWND owner = nullptr)
    {
        g_behaviour = behaviour;
        g_dialog = nullptr;
        g_commands.take();
        // The thread stores its results through this, so the object has to outlive it; the join in
        // the destructor sees to that.
        m_thread = std::thread([=, this] {
            m_result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), owner, dialog_proc, 1234);
            MSG msg;
            // Runs on the same thread once the dialog has returned, and so finds a WM_QUIT that
            // the dialog left in the queue; -1 means there was none.
            m_quit_after = PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) ? int(msg.wParam) : -1;
            // Set last, so that result() and quit_after() are final once wait_done() has returned
            // true.
            m_done = true;
        });
    }
    // Blocks until the dialog has ended, so a test has to bring about its end before the object
    // leaves scope.
    ~RunningDialog()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool wait_done() { return wait_until([this] { return m_done.load(); }); }
    INT_PTR result() const { return m_result; }
    int quit_after() const { return m_quit_after; }

private:
    std::atomic<bool> m_done { false };
    // Starts at -2 to differ from -1, which DialogBoxParamW returns when it fails.
    std::atomic<INT_PTR> m_result { -2 };
    std::atomic<int> m_quit_after { -1 };
    std::thread m_thread;
};

TEST(Dialogs, ControlsOnScreenAndAButtonTapReachesTheProcedure)
{
    RunningDialog dialog(k_choose, Behaviour::EndOnGo);
    // Once Go has been drawn, WM_INITDIALOG has been handled, so g_dialog and g_init_param are
    // set.
    ASSERT_TRUE(wait_until([] { return text_on_screen(u"Go").has_value(); }));
    for (auto* text : { u"Choose", u"Pick one", u"Cancel" })
        EXPECT_TRUE(text_on_screen(text)) << "missing a text of the dialog";
    HWND hwnd = g_dialog;
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(g_init_param.load(), 1234);
    RECT rect;
    GetWindowRect(hwnd, &rect);
    // The middle of the 800 by 480 screen is 400,240.
    EXPECT_LE(std::abs(centre(rect).x - 400), 1); // DS_CENTER
    EXPECT_LE(std::abs(centre(rect).y - 240), 1);
    HWND label = GetDlgItem(hwnd, k_label);
    HWND go = GetDlgItem(hwnd, k_go);
    ASSERT_TRUE(label && go);
    WCHAR text[32];
    GetWindowTextW(label, text, 32);
    EXPECT_EQ(std::u16string_view(text), u"Pick one");
    EXPECT_EQ(GetDlgItem(hwnd, 999), nullptr);

    // Pressed on Go and lifted elsewhere: no command.
    auto go_text = text_on_screen(u"Go");
    POINT on_go = centre(go_text->rect);
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Press, on_go.x, on_go.y).is_error());
    // Two pixels inside the dialog's lower left corner: still on the dialog, but off the button.
    ASSERT_FALSE(host::session::pointer(host::session::PointerAction::Release, rect.left + 2, rect.bottom - 2).is_error());
    // The absence of a command cannot be waited for, so give a wrong one time to arrive before
    // counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_commands.count(WM_COMMAND), 0u);

    ASSERT_FALSE(host::session::tap(on_go.x, on_go.y).is_error());
    ASSERT_TRUE(dialog.wait_done());
    EXPECT_EQ(dialog.result(), 42);
    auto commands = g_commands.take();
    // Exactly one command in the log also proves that the abandoned press never produced a late
    // one.
    ASSERT_EQ(commands.size(), 1u);
    // The low word holds the control's identifier and the high word the notification; lparam
    // carries the button's handle.
    EXPECT_EQ(commands[0].wparam, WPARAM(MAKEWPARAM(k_go, BN_CLICKED)));
    EXPECT_EQ(commands[0].lparam, LPARAM(go));
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_FALSE(text_on_screen(u"Pick one"));
}

TEST(Dialogs, WaysToEnd)
{
    // Ended in WM_INITDIALOG: never on screen, its result comes back.
    {
        RunningDialog dialog(k_empty, Behaviour::EndInInit);
        ASSERT_TRUE(dialog.wait_done());
        EXPECT_EQ(dialog.result(), 7);
    }
    // WM_CLOSE is the Cancel command.
    {
        RunningDialog dialog(k_choose, Behaviour::Nothing);
        ASSERT_TRUE(wait_until([] { return text_on_screen(u"Pick one").has_value(); }));
        // Posted rather than sent, so the dialog's own message loop has to pick it up. The log
        // below shows that it passed through the procedure as IDCANCEL.
        PostMessageW(g_dialog, WM_CLOSE, 0, 0);
        ASSERT_TRUE(dialog.wait_done());
        EXPECT_EQ(dialog.result(), IDCANCEL);
        auto commands = g_commands.take();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(LOWORD(commands[0].wparam), IDCANCEL);
    }
    // A quit ends the dialog as Cancel would and stays for the program's own loop.
    {
        RunningDialog dialog(k_choose, Behaviour::Nothing);
        ASSERT_TRUE(wait_until([] { return text_on_screen(u"Pick one").has_value(); }));
        // Goes to the thread's queue and not to a window; the 3 is the exit code that quit_after()
        // must still find after the dialog has returned.
        PostThreadMessageW(GetWindowThreadProcessId(g_dialog, nullptr), WM_QUIT, 3, 0);
        ASSERT_TRUE(dialog.wait_done());
        EXPECT_EQ(dialog.result(), IDCANCEL);
        EXPECT_EQ(dialog.quit_after(), 3);
    }
    // A template the program does not have.
    EXPECT_EQ(DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999), nullptr, dialog_proc, 0), -1);
    // Read straight after the failed call, before another call can replace the thread's last
    // error.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // EndDialog of a window that is not a dialog.
    EXPECT_FALSE(EndDialog(nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

} // namespace
