// Messages between threads of one program: a send waits for the receiving thread to handle it, a
// thread waiting in a send answers what is sent to it meanwhile, and a thread that ends answers
// what was sent to it with 0 and takes its windows with it.
#include <atomic>
#include <thread>

#include "host/threads.h"
#include "window_test.h"

using namespace window_test;

namespace {

constexpr UINT WM_TWICE = WM_USER + 1;     // answers wParam * 2, noting the thread it ran on
constexpr UINT WM_RELAY = WM_USER + 2;     // sends WM_TWICE (wParam) to the window in lParam, answers that + 1

std::atomic<DWORD> g_ran_on { 0 };
std::atomic<DWORD> g_timer_thread { 0 };
std::atomic<int> g_timer_ticks { 0 };

LRESULT CALLBACK worker_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_TWICE:
        g_ran_on = GetWindowThreadProcessId(hwnd, nullptr);
        return LRESULT(wparam * 2);
    case WM_RELAY:
        return SendMessageW(reinterpret_cast<HWND>(lparam), WM_TWICE, wparam, 0) + 1;
    case WM_TIMER:
        g_timer_thread = GetCurrentThreadId();
        ++g_timer_ticks;
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND make_window()
{
    return CreateWindowExW(0, u"ThreadsClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

class Threads : public testing::Test {
protected:
    void SetUp() override { register_class(u"ThreadsClass", worker_proc); }
};

// A thread with a window and a message loop.
class WindowThread {
public:
    WindowThread()
    {
        m_thread = std::thread([this] {
            m_window = make_window();
            m_ready = true;
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0)
                DispatchMessageW(&msg);
        });
        wait_until([this] { return m_ready.load(); });
    }
    ~WindowThread()
    {
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        m_thread.join();
    }
    HWND window() const { return m_window; }

private:
    std::thread m_thread;
    std::atomic<bool> m_ready { false };
    HWND m_window { nullptr };
};

TEST_F(Threads, SendRunsOnTheWindowsThread)
{
    WindowThread worker;
    HWND mine = make_window();
    DWORD worker_thread = GetWindowThreadProcessId(worker.window(), nullptr);
    ASSERT_NE(worker_thread, GetWindowThreadProcessId(mine, nullptr));
    EXPECT_EQ(SendMessageW(worker.window(), WM_TWICE, 21, 0), 42);
    EXPECT_EQ(g_ran_on.load(), worker_thread);
    // The worker's procedure sends back to this thread's window while this thread waits in its send.
    EXPECT_EQ(SendMessageW(worker.window(), WM_RELAY, 5, LPARAM(mine)), 11);
    EXPECT_EQ(g_ran_on.load(), GetWindowThreadProcessId(mine, nullptr));
    DestroyWindow(mine);
}

TEST_F(Threads, PostsReachTheOwningThread)
{
    std::atomic<DWORD> thread_id { 0 };
    std::atomic<UINT> got { 0 };
    std::thread worker([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the thread's queue
        thread_id = GetWindowThreadProcessId(make_window(), nullptr);
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            if (!msg.hwnd)
                got = msg.message;
    });
    ASSERT_TRUE(wait_until([&] { return thread_id != 0; }));
    EXPECT_TRUE(PostThreadMessageW(thread_id, WM_APP + 7, 0, 0));
    EXPECT_TRUE(wait_until([&] { return got == WM_APP + 7; }));
    EXPECT_TRUE(PostThreadMessageW(thread_id, WM_QUIT, 0, 0));
    worker.join();
    // Gone with its thread: no queue to post to.
    EXPECT_FALSE(PostThreadMessageW(thread_id, WM_APP, 0, 0));
}

TEST_F(Threads, AThreadThatEndsAnswersWithZeroAndTakesItsWindows)
{
    std::atomic<HWND> window { nullptr };
    std::atomic<bool> leave { false };
    std::thread worker([&] {
        window = make_window();
        // Never looks at its queue; ends when told.
        wait_until([&] { return leave.load(); });
    });
    ASSERT_TRUE(wait_until([&] { return window.load() != nullptr; }));
    std::thread ender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        leave = true;
    });
    EXPECT_EQ(SendMessageW(window, WM_TWICE, 4, 0), 0);
    worker.join();
    ender.join();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(FindWindowW(u"ThreadsClass", nullptr), nullptr);
}

TEST_F(Threads, OnlyTheOwningThreadDestroysAWindow)
{
    WindowThread worker;
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(worker.window()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(worker.window()));
    // Showing and moving are carried out by the owning thread.
    EXPECT_FALSE(ShowWindow(worker.window(), SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(worker.window()));
    EXPECT_TRUE(MoveWindow(worker.window(), 5, 6, 7, 8, TRUE));
    RECT rect;
    GetWindowRect(worker.window(), &rect);
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.bottom, 14);
}

TEST_F(Threads, ATimerSetOnAnotherThreadsWindowTicksOnThatThread)
{
    WindowThread worker;
    DWORD owner = GetWindowThreadProcessId(worker.window(), nullptr);
    g_timer_ticks = 0;
    EXPECT_EQ(SetTimer(worker.window(), 3, 20, nullptr), UINT_PTR(3));
    ASSERT_TRUE(wait_until([] { return g_timer_ticks.load() >= 2; }));
    EXPECT_EQ(g_timer_thread.load(), owner);
    // Killed from here too: it stops on the owning thread.
    EXPECT_TRUE(KillTimer(worker.window(), 3));
    int ticks = g_timer_ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(g_timer_ticks.load(), ticks);
    EXPECT_FALSE(KillTimer(worker.window(), 3));
}

// The updater's pattern: the window thread suspends the worker while the worker waits inside its
// SendMessageW, answers, and resumes it later; the worker must not come out of the send before.
constexpr UINT WM_REPORT = WM_USER + 9;
HANDLE g_worker = nullptr;
std::atomic<bool> g_reported { false };
std::atomic<bool> g_returned { false };
std::atomic<LRESULT> g_answer { 0 };

LRESULT CALLBACK suspending_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_REPORT) {
        SuspendThread(g_worker);
        g_reported = true;
        return 5;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

DWORD WINAPI reporting_worker(LPVOID parameter)
{
    g_answer = SendMessageW(static_cast<HWND>(parameter), WM_REPORT, 0, 0);
    g_returned = true;
    return 0;
}

TEST_F(Threads, AThreadSuspendedWhileItWaitsInASendStaysThereUntilResumed)
{
    register_class(u"Suspender", suspending_proc);
    HWND hwnd = CreateWindowExW(0, u"Suspender", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    DWORD worker_id = 0;
    g_worker = CreateThread(nullptr, 0, reporting_worker, hwnd, 0, &worker_id);
    ASSERT_TRUE(g_worker);
    ASSERT_TRUE(pump_until([] { return g_reported.load(); }));
    auto worker = host::threads::find(worker_id);
    ASSERT_TRUE(worker);
    // Answered, yet held inside the send.
    EXPECT_TRUE(wait_until([&] { return worker->is_held(); }));
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(g_returned.load());
    EXPECT_EQ(ResumeThread(g_worker), 1u);
    ASSERT_TRUE(wait_until([] { return g_returned.load(); }));
    EXPECT_EQ(g_answer.load(), 5);
    EXPECT_EQ(WaitForSingleObject(g_worker, 20000), WAIT_OBJECT_0);
    CloseHandle(g_worker);
    DestroyWindow(hwnd);
}

} // namespace
