// What a window procedure receives on creation, showing, painting, timers and destruction, the order
// in which a thread's queue hands out messages, and the failures of the window calls.
#include "window_test.h"

using namespace window_test;

namespace {

// Shared by the recording procedure and every test of this fixture. take() hands over what was
// logged and leaves the log empty, so each check covers only what arrived since the one before.
MessageLog g_log;
// What the recording procedure answers to WM_NCCREATE and WM_CREATE.
LRESULT g_nccreate_result = TRUE;
LRESULT g_create_result = 0;

// Every message but the two creation ones goes on to DefWindowProcW. The tests depend on that: the
// default WM_PAINT handling validates the window, without which the paint would come back for
// ever.
LRESULT CALLBACK recording_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Logged before anything is answered, so a refused creation still shows up, and a message sent
    // from inside another one (WM_ERASEBKGND during WM_PAINT) is listed after it.
    g_log.add(hwnd, message, wparam, lparam);
    switch (message) {
    case WM_NCCREATE:
        return g_nccreate_result;
    case WM_CREATE:
        return g_create_result;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Messages : public testing::Test {
protected:
    void SetUp() override
    {
        // FailedCreation ends with WM_CREATE answering -1. Left in place, that would make every
        // later create() fail.
        g_nccreate_result = TRUE;
        g_create_result = 0;
        register_class(u"Recorder", recording_proc);
        // The previous test's TearDown destroys its windows through the same procedure, so the log
        // may still hold their last messages.
        g_log.take();
    }
    void TearDown() override
    {
        // Some handles are already dead here: a test may have destroyed the window itself, or a
        // child went with its parent. All windows must be gone before the class is unregistered,
        // which fails while one is left.
        for (HWND hwnd : m_windows)
            if (IsWindow(hwnd))
                DestroyWindow(hwnd);
        pump_until([] { return true; });
        UnregisterClassW(u"Recorder", nullptr);
    }
    // Takes edges and passes on a size: the default rectangle { 10, 20, 110, 70 } gives a window
    // at (10, 20), 100 wide and 50 high. Returns null when creation fails, and then nothing is
    // kept for TearDown. A style of 0 makes a hidden window.
    HWND create(DWORD style = WS_VISIBLE, DWORD ex_style = 0, RECT rect = { 10, 20, 110, 70 }, HWND parent = nullptr)
    {
        HWND hwnd = CreateWindowExW(ex_style, u"Recorder", u"title", style, rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top, parent, nullptr, nullptr, nullptr);
        if (hwnd)
            m_windows.push_back(hwnd);
        return hwnd;
    }
    // Lets the queue run dry (paints and posted messages), then returns what arrived.
    std::vector<Received> settle()
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // The WM_QUIT is used up by this, and whatever is queued behind it stays for a later
            // call.
            if (msg.message == WM_QUIT)
                break;
            DispatchMessageW(&msg);
        }
        // Includes what was logged before the loop started, for example the messages of a creation
        // that no one has taken yet.
        return g_log.take();
    }
    std::vector<HWND> m_windows;
};

TEST_F(Messages, CreationAndFirstPaint)
{
    HWND hwnd = create(WS_VISIBLE, WS_EX_TOPMOST);
    ASSERT_TRUE(hwnd);
    // Nothing has been pumped yet: these messages are sent straight to the procedure while
    // CreateWindowExW runs. The size and place follow from the default rectangle, 110 - 10 by 70 -
    // 20 at (10, 20).
    expect_sequence(g_log.take(),
        {
            { hwnd, WM_NCCREATE },
            { hwnd, WM_CREATE },
            { hwnd, WM_SIZE, true, SIZE_RESTORED, MAKELPARAM(100, 50) },
            { hwnd, WM_MOVE, true, 0, MAKELPARAM(10, 20) },
            { hwnd, WM_SHOWWINDOW, true, TRUE, 0 },
        },
        "creating a visible window");
    // The erase comes second because it is sent while WM_PAINT is being handled, by the BeginPaint
    // of the default procedure.
    expect_sequence(settle(), { { hwnd, WM_PAINT }, { hwnd, WM_ERASEBKGND } }, "first paint");
    // Painted once: nothing more until something is invalidated.
    expect_sequence(settle(), {}, "after painting");
    InvalidateRect(hwnd, nullptr, FALSE);
    expect_sequence(settle(), { { hwnd, WM_PAINT } }, "invalidated without erasing");
    InvalidateRect(hwnd, nullptr, TRUE);
    expect_sequence(settle(), { { hwnd, WM_PAINT }, { hwnd, WM_ERASEBKGND } }, "invalidated with erasing");
}

TEST_F(Messages, ShowHideAndUpdateWindow)
{
    HWND hwnd = create(0);
    ASSERT_TRUE(hwnd);
    g_log.take();
    EXPECT_FALSE(IsWindowVisible(hwnd));
    // Hidden windows are not painted.
    InvalidateRect(hwnd, nullptr, TRUE);
    expect_sequence(settle(), {}, "hidden window");
    // ShowWindow returns whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOW)); // was hidden
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // UpdateWindow paints at once, without going through the queue.
    UpdateWindow(hwnd);
    // Read with take() and not settle(), so the paint can only have come from UpdateWindow itself.
    expect_sequence(g_log.take(), { { hwnd, WM_SHOWWINDOW, true, TRUE, 0 }, { hwnd, WM_PAINT }, { hwnd, WM_ERASEBKGND } },
        "show and update");
    UpdateWindow(hwnd);
    expect_sequence(g_log.take(), {}, "nothing left to update");
    // Showing a window that is already visible sends no WM_SHOWWINDOW; the check after the hide
    // would see it otherwise.
    EXPECT_TRUE(ShowWindow(hwnd, SW_SHOW));
    EXPECT_TRUE(ShowWindow(hwnd, SW_HIDE));
    expect_sequence(g_log.take(), { { hwnd, WM_SHOWWINDOW, true, FALSE, 0 } }, "hide");
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(Messages, FailedCreation)
{
    // What the procedure answers to the two creation messages, and every message the window then
    // gets, in order.
    struct Case {
        LRESULT nccreate;
        LRESULT create;
        std::vector<UINT> expected;
    };
    // Refusing WM_NCCREATE ends the window before it counts as created, so neither WM_CREATE nor
    // WM_DESTROY is seen. An answer of -1 to WM_CREATE comes later and brings the full
    // destruction.
    std::vector<Case> cases = {
        { FALSE, 0, { WM_NCCREATE, WM_NCDESTROY } },
        { TRUE, -1, { WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY } },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        g_nccreate_result = cases[i].nccreate;
        g_create_result = cases[i].create;
        HWND hwnd = create();
        EXPECT_EQ(hwnd, nullptr) << "case " << i;
        auto received = g_log.take();
        // CreateWindowExW returned null, so the handle the window had for a moment is known only
        // from the first logged message. An empty log gives null here instead of reading past the
        // end; the assertion below then stops the test.
        std::vector<Expected> expected;
        for (UINT message : cases[i].expected)
            expected.push_back({ received.empty() ? nullptr : received[0].hwnd, message });
        expect_sequence(received, expected, ("case " + std::to_string(i)).c_str());
        ASSERT_FALSE(received.empty());
        EXPECT_FALSE(IsWindow(received[0].hwnd)) << "case " << i;
        EXPECT_FALSE(FindWindowW(u"Recorder", nullptr)) << "case " << i;
    }
}

TEST_F(Messages, DestroyingAParentTakesItsChildren)
{
    HWND parent = create(WS_VISIBLE, 0, { 0, 0, 200, 200 });
    HWND child = create(WS_CHILD | WS_VISIBLE, 0, { 10, 10, 50, 50 }, parent);
    ASSERT_TRUE(parent && child);
    // Clears away the creation messages and first paints, so that the log below holds the
    // destruction alone.
    settle();
    EXPECT_EQ(GetParent(child), parent);
    EXPECT_TRUE(IsChild(parent, child));
    EXPECT_TRUE(DestroyWindow(parent));
    // The parent hears WM_DESTROY before its children and WM_NCDESTROY after them, so its handle
    // outlives theirs.
    expect_sequence(g_log.take(),
        {
            { parent, WM_DESTROY },
            { child, WM_DESTROY },
            { child, WM_NCDESTROY },
            { parent, WM_NCDESTROY },
        },
        "destroying a parent");
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(child));
    // A handle that is gone stays gone: it names no later window either.
    HWND later = create();
    EXPECT_NE(later, parent);
    EXPECT_FALSE(IsWindow(parent));
}

TEST_F(Messages, QueueOrder)
{
    HWND hwnd = create();
    settle();
    // Posted messages come first, in order; WM_QUIT once they are taken; paints and timers last.
    InvalidateRect(hwnd, nullptr, FALSE);
    // Due after 10 ms, so the sleep of 30 ms makes sure that the timer is ready before the first
    // message is fetched.
    SetTimer(hwnd, 7, 10, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Posted before the two user messages but expected after them: a quit request is held back
    // until the posted messages are taken.
    PostQuitMessage(3);
    PostMessageW(hwnd, WM_USER + 1, 1, 0);
    PostMessageW(hwnd, WM_USER + 2, 2, 0);
    std::vector<UINT> order;
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 for a failure, so >= 0 carries on past the quit.
    // The limit is the number of messages expected; one more call would wait for the timer's next
    // round.
    for (int i = 0; i < 5 && GetMessageW(&msg, nullptr, 0, 0) >= 0; ++i) {
        order.push_back(msg.message);
        if (msg.message == WM_QUIT) {
            EXPECT_EQ(msg.wParam, 3u);
            continue;
        }
        // Dispatching WM_PAINT is what validates the window. Without it the paint would be handed
        // out again and the timer, which ranks below it, would not get its turn.
        DispatchMessageW(&msg);
    }
    KillTimer(hwnd, 7);
    std::vector<UINT> expected = { WM_USER + 1, WM_USER + 2, WM_QUIT, WM_PAINT, WM_TIMER };
    EXPECT_EQ(order, expected);
}

TEST_F(Messages, PeekWithoutRemovingAndFilters)
{
    HWND first = create(0);
    HWND second = create(0);
    settle();
    PostMessageW(first, WM_USER, 1, 0);
    PostMessageW(second, WM_USER + 5, 2, 0);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, UINT(WM_USER));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, UINT(WM_USER)); // still there
    // Filtered by window and by range, the second comes out first.
    ASSERT_TRUE(PeekMessageW(&msg, second, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, UINT(WM_USER + 5));
    // The message for the first window is still queued, but WM_USER lies just below this range,
    // and WM_USER + 5 was taken by the call above.
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 9, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, first);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    // A thread message has no window.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP, 9, 10);
    // A window filter of -1 picks only messages that belong to the thread and to no window.
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, UINT(WM_APP));
    EXPECT_EQ(msg.lParam, 10);
}

TEST_F(Messages, TimersRepeatUntilKilled)
{
    HWND hwnd = create(0);
    settle();
    // For a timer on a window, the number returned is the one passed in.
    EXPECT_EQ(SetTimer(hwnd, 3, 20, nullptr), 3u);
    ASSERT_TRUE(pump_until([] { return g_log.count(WM_TIMER) >= 3; }));
    for (auto& received : g_log.take())
        if (received.message == WM_TIMER) {
            EXPECT_EQ(received.hwnd, hwnd);
            EXPECT_EQ(received.wparam, 3u);
        }
    EXPECT_TRUE(KillTimer(hwnd, 3));
    // The first call removed the timer, so the second finds none and fails.
    EXPECT_FALSE(KillTimer(hwnd, 3));
    // Killed: no WM_TIMER comes, even one that was due.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // The 60 ms slept are three periods of this timer, enough for a surviving one to show.
    expect_sequence(settle(), {}, "after KillTimer");
    // A thread timer gets a number of its own and arrives without a window.
    UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
    ASSERT_NE(id, 0u);
    MSG msg;
    // The condition removes the message itself, which leaves it in msg for the check of its
    // number.
    ASSERT_TRUE(pump_until([&] { return PeekMessageW(&msg, reinterpret_cast<HWND>(-1), WM_TIMER, WM_TIMER, PM_REMOVE); }));
    EXPECT_EQ(msg.wParam, id);
    EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(Messages, SendWithinTheThreadCallsTheProcedureAtOnce)
{
    HWND hwnd = create(0);
    settle();
    SendMessageW(hwnd, WM_USER + 3, 4, 5);
    // No message loop has run since the send, so the procedure must have been called directly.
    expect_sequence(g_log.take(), { { hwnd, WM_USER + 3, true, 4, 5 } }, "send");
    EXPECT_TRUE(SetWindowTextW(hwnd, u"new title"));
    auto received = g_log.take();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, UINT(WM_SETTEXT));
    WCHAR title[64];
    // Lengths leave out the closing zero: "new title" counts 9.
    EXPECT_EQ(GetWindowTextW(hwnd, title, 64), 9);
    EXPECT_EQ(std::u16string(title), u"new title");
    // The size given includes the closing zero, so 4 leaves room for 3 characters and the title is
    // cut to "new".
    EXPECT_EQ(GetWindowTextW(hwnd, title, 4), 3);
    EXPECT_EQ(std::u16string(title), u"new");
    EXPECT_EQ(GetClassNameW(hwnd, title, 64), 8);
    EXPECT_EQ(std::u16string(title), u"Recorder");
}

TEST_F(Messages, WindowWords)
{
    WNDCLASSW wc {};
    wc.lpfnWndProc = DefWindowProcW;
    // Room for two LONG values, at offsets 0 and 4. Offset 8 is the first one past the end, which
    // the failing read below uses.
    wc.cbWndExtra = 8;
    wc.lpszClassName = u"WithExtra";
    ASSERT_TRUE(RegisterClassW(&wc));
    HWND hwnd = CreateWindowExW(0, u"WithExtra", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // The return value is the previous content, which is 0 in a new window.
    EXPECT_EQ(SetWindowLongW(hwnd, GWL_USERDATA, 1234), 0);
    EXPECT_EQ(GetWindowLongW(hwnd, GWL_USERDATA), 1234);
    int object = 0;
    SetWindowLongPtrW(hwnd, GWL_USERDATA, LONG_PTR(&object));
    EXPECT_EQ(GetWindowLongPtrW(hwnd, GWL_USERDATA), LONG_PTR(&object));
    EXPECT_EQ(DWORD(GetWindowLongW(hwnd, GWL_STYLE)), DWORD(WS_POPUP));
    SetWindowLongW(hwnd, 4, 0x55667788);
    EXPECT_EQ(GetWindowLongW(hwnd, 4), 0x55667788);
    // A stored 0 and a failed read both return 0, so only the last error tells them apart, and it
    // has to be cleared first.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongW(hwnd, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
    // Showing through the style word takes the window onto the screen without messages.
    SetWindowLongW(hwnd, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    // This window is not in m_windows, so the test destroys it itself, and does so before
    // unregistering its class.
    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_TRUE(UnregisterClassW(u"WithExtra", nullptr));
}

TEST_F(Messages, FailuresAndTheirLastErrors)
{
    HWND bogus = reinterpret_cast<HWND>(uintptr_t(0x7ABC1234));
    // Needs more than 32 bits, to check that such a handle is refused and not cut down to its
    // lower half.
    HWND wide = reinterpret_cast<HWND>(uintptr_t(0x123456789ull));
    // Also keeps the class in use, which the UnregisterClassW case needs in order to fail.
    HWND hwnd = create(0);
    g_log.take();
    struct Case {
        const char* what;
        std::function<bool()> call; // true when the call failed as it should
        DWORD error;
    };
    // The second registration spells the name in lower case on purpose: class names are compared
    // without regard to case.
    std::vector<Case> cases = {
        { "DestroyWindow(bogus)", [&] { return !DestroyWindow(bogus); }, ERROR_INVALID_WINDOW_HANDLE },
        { "PostMessageW(bogus)", [&] { return !PostMessageW(bogus, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE },
        { "PostMessageW(wide)", [&] { return !PostMessageW(wide, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE },
        { "SendMessageW(bogus)", [&] { return SendMessageW(bogus, WM_USER, 0, 0) == 0; }, ERROR_INVALID_WINDOW_HANDLE },
        { "SetTimer(bogus)", [&] { return SetTimer(bogus, 1, 10, nullptr) == 0; }, ERROR_INVALID_WINDOW_HANDLE },
        { "GetWindowLongW(bogus)", [&] { return GetWindowLongW(bogus, GWL_USERDATA) == 0; }, ERROR_INVALID_WINDOW_HANDLE },
        { "ShowWindow(bogus)", [&] { return !ShowWindow(bogus, SW_SHOW); }, ERROR_INVALID_WINDOW_HANDLE },
        { "GetMessageW(bogus filter)", [&] { MSG m; return GetMessageW(&m, bogus, 0, 0) == -1; }, ERROR_INVALID_WINDOW_HANDLE },
        { "CreateWindowExW(unknown class)",
            [&] { return !CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); },
            ERROR_CANNOT_FIND_WND_CLASS },
        { "CreateWindowExW(child without parent)",
            [&] { return !CreateWindowExW(0, u"Recorder", u"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr); },
            ERROR_TLW_WITH_WSCHILD },
        { "RegisterClassW(twice)", [&] { return register_class(u"recorder", recording_proc) == 0; }, ERROR_CLASS_ALREADY_EXISTS },
        { "UnregisterClassW(in use)", [&] { return !UnregisterClassW(u"Recorder", nullptr); }, ERROR_CLASS_HAS_WINDOWS },
        { "PostThreadMessageW(no such thread)", [&] { return !PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0); },
            ERROR_INVALID_THREAD_ID },
        { "KillTimer(never set)", [&] { return !KillTimer(hwnd, 99); }, ERROR_INVALID_PARAMETER },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Neighbouring cases expect the same error, so one left over from the case before could
        // pass for this one's.
        SetLastError(0);
        EXPECT_TRUE(cases[i].call()) << "case " << i << " " << cases[i].what;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i << " " << cases[i].what;
    }
    expect_sequence(settle(), {}, "nothing reached the window");
}

} // namespace
