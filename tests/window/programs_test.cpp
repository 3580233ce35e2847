// Windows of one program as another program sees them: found by class and title, posted to, sent
// to (also while the answer needs a send back), moved, and a send to a program that dies.
#include <unistd.h>

#include "test_device.h"
#include "window_test.h"

using namespace window_test;

namespace {

constexpr UINT WM_DOUBLE = WM_USER + 1;     // answers wParam * 2 + lParam
constexpr UINT WM_DIE = WM_USER + 2;        // the program ends in the middle of the send
constexpr UINT WM_NOTE = WM_USER + 3;       // posted: the window's title becomes "got N"
constexpr UINT WM_ASK_BACK = WM_USER + 4;   // sends WM_ANSWER (wParam + 1) to the asking program's window
constexpr UINT WM_ANSWER = WM_USER + 5;     // answered by the test program: wParam * 10
constexpr UINT WM_LAUNCH_NOTIFY = 0x40A;

LRESULT CALLBACK echo_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DOUBLE:
        return LRESULT(wparam * 2) + lparam;
    case WM_DIE:
        _exit(7);
    case WM_NOTE:
    case WM_LAUNCH_NOTIFY: {
        std::u16string title = u"got " + std::u16string(1, char16_t(u'0' + wparam));
        SetWindowTextW(hwnd, title.c_str());
        return 0;
    }
    case WM_ASK_BACK: {
        HWND asker = FindWindowW(u"AskerClass", nullptr);
        return SendMessageW(asker, WM_ANSWER, wparam + 1, 0) + 1;
    }
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

TEST_CHILD(echo_window)
{
    register_class(u"EchoClass", echo_proc);
    std::u16string title(args.at(0).begin(), args.at(0).end());
    HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, u"EchoClass", title.c_str(), WS_VISIBLE, 100, 50, 200, 120, nullptr,
        nullptr, nullptr, nullptr);
    if (!hwnd)
        return 2;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return int(msg.wParam);
}

LRESULT CALLBACK asker_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_ANSWER)
        return LRESULT(wparam * 10);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Programs : public testing::Test {
protected:
    void SetUp() override
    {
        m_child = test::start_child("echo_window", { "Echo Window" });
        ASSERT_GT(m_child, 0);
        // The window of this child (one of an earlier child may still be on its way out), once its
        // creation is over: it can be found while CreateWindowExW is still running, before it shows.
        ASSERT_TRUE(wait_until([&] {
            m_echo = FindWindowW(u"EchoClass", u"Echo Window");
            DWORD pid = 0;
            GetWindowThreadProcessId(m_echo, &pid);
            return pid == DWORD(m_child) && IsWindowVisible(m_echo);
        }));
    }
    void TearDown() override
    {
        if (m_child > 0) {
            PostMessageW(m_echo, WM_CLOSE, 0, 0);
            test::wait_child(m_child);
        }
    }
    std::u16string title_of(HWND hwnd)
    {
        WCHAR title[64] = {};
        GetWindowTextW(hwnd, title, 64);
        return title;
    }
    int m_child { -1 };
    HWND m_echo { nullptr };
};

TEST_F(Programs, FindWindowByClassAndTitle)
{
    struct Case {
        const char16_t* class_name;
        const char16_t* title;
        bool found;
    };
    std::vector<Case> cases = {
        { u"EchoClass", nullptr, true },
        { nullptr, u"Echo Window", true },
        { u"EchoClass", u"Echo Window", true },
        { u"ECHOCLASS", u"echo window", true },
        { u"EchoClass", u"Another Title", false },
        { u"OtherClass", nullptr, false },
        { u"EchoClass", u"", false },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        HWND found = FindWindowW(cases[i].class_name, cases[i].title);
        EXPECT_EQ(found, cases[i].found ? m_echo : nullptr) << "case " << i;
    }
    WCHAR name[64];
    EXPECT_EQ(GetClassNameW(m_echo, name, 64), 9);
    EXPECT_EQ(std::u16string(name), u"EchoClass");
    DWORD pid = 0;
    GetWindowThreadProcessId(m_echo, &pid);
    EXPECT_EQ(pid, DWORD(m_child));
    EXPECT_TRUE(IsWindow(m_echo));
    EXPECT_TRUE(IsWindowVisible(m_echo));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(m_echo, &rect));
    EXPECT_EQ(rect.left, 100);
    EXPECT_EQ(rect.top, 50);
    EXPECT_EQ(rect.right, 300);
    EXPECT_EQ(rect.bottom, 170);
}

TEST_F(Programs, SendAndPostBetweenPrograms)
{
    EXPECT_EQ(SendMessageW(m_echo, WM_DOUBLE, 20, 1), 41);
    EXPECT_TRUE(PostMessageW(m_echo, WM_NOTE, 5, 0));
    EXPECT_TRUE(wait_until([&] { return title_of(m_echo) == u"got 5"; }));
    EXPECT_TRUE(PostMessageW(m_echo, WM_LAUNCH_NOTIFY, 1, 0));
    EXPECT_TRUE(wait_until([&] { return title_of(m_echo) == u"got 1"; }));
    EXPECT_EQ(FindWindowW(u"EchoClass", u"got 1"), m_echo);
}

TEST_F(Programs, ASendWaitingForItsAnswerHandlesASendBack)
{
    register_class(u"AskerClass", asker_proc);
    HWND asker = CreateWindowExW(0, u"AskerClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(asker);
    // The other program answers only after this one has answered its WM_ANSWER.
    EXPECT_EQ(SendMessageW(m_echo, WM_ASK_BACK, 3, 0), 41);
    DestroyWindow(asker);
}

TEST_F(Programs, MovingAnotherProgramsWindow)
{
    EXPECT_TRUE(MoveWindow(m_echo, 0, 0, 1, 1, TRUE));
    RECT rect;
    ASSERT_TRUE(GetWindowRect(m_echo, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 1);
    EXPECT_EQ(rect.bottom, 1);
    EXPECT_TRUE(ShowWindow(m_echo, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(m_echo));
    EXPECT_FALSE(ShowWindow(m_echo, SW_SHOWNA));
    EXPECT_TRUE(IsWindowVisible(m_echo));
}

TEST_F(Programs, ClosedProgramsWindowsAreGone)
{
    EXPECT_TRUE(PostMessageW(m_echo, WM_CLOSE, 0, 0));
    EXPECT_EQ(test::wait_child(m_child), 0);
    m_child = -1;
    EXPECT_EQ(FindWindowW(u"EchoClass", nullptr), nullptr);
    EXPECT_FALSE(IsWindow(m_echo));
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(m_echo, WM_NOTE, 1, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Programs, ASendToAProgramThatDiesReturnsZero)
{
    EXPECT_EQ(SendMessageW(m_echo, WM_DIE, 0, 0), 0);
    EXPECT_EQ(test::wait_child(m_child), 7);
    m_child = -1;
    EXPECT_EQ(SendMessageW(m_echo, WM_DOUBLE, 1, 1), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

} // namespace
