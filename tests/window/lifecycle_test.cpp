// The device server's life: programs starting at the same moment share one server, the server
// leaves after its last program (and a grace period) and the next program starts it again.
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include "host/device.h"
#include "host/session.h"
#include "test_device.h"
#include "window_test.h"

using namespace window_test;

namespace {

LRESULT CALLBACK closing_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Opens a window titled after its argument and stays until it is closed.
TEST_CHILD(stay)
{
    register_class(u"Stay", closing_proc);
    std::u16string title(args.at(0).begin(), args.at(0).end());
    if (!CreateWindowExW(0, u"Stay", title.c_str(), WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
        return 1;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    return 0;
}

TEST_CHILD(open_and_leave)
{
    register_class(u"Brief", DefWindowProcW);
    return CreateWindowExW(0, u"Brief", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr) ? 0 : 1;
}

// True while a server of this device holds its lock.
bool server_running()
{
    int fd = ::open((host::run_dir() / "server.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

TEST(Lifecycle, TheServerLeavesAfterItsLastProgramAndComesBack)
{
    // This test program never connects: only its children use the server. (It comes first in
    // this file: the other test connects, and its connection would keep the server.)
    ASSERT_FALSE(server_running());
    ASSERT_EQ(test::run_child("open_and_leave"), 0);
    EXPECT_TRUE(wait_until([] { return !server_running(); }));
    EXPECT_FALSE(std::filesystem::exists(host::run_dir() / "server.sock"));
    ASSERT_EQ(test::run_child("open_and_leave"), 0);
    EXPECT_TRUE(wait_until([] { return !server_running(); }));
}

TEST(Lifecycle, ProgramsStartingTogetherShareOneServer)
{
    std::vector<int> children;
    for (int i = 0; i < 4; ++i)
        children.push_back(test::start_child("stay", { "window " + std::to_string(i) }));
    std::vector<HWND> found(children.size());
    ASSERT_TRUE(wait_until([&] {
        for (size_t i = 0; i < children.size(); ++i) {
            std::u16string title = u"window " + std::u16string(1, char16_t(u'0' + i));
            found[i] = FindWindowW(u"Stay", title.c_str());
            if (!found[i])
                return false;
        }
        return true;
    }));
    auto windows = host::session::windows();
    ASSERT_FALSE(windows.is_error());
    EXPECT_EQ(windows.value().size(), children.size());
    for (HWND hwnd : found)
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    for (int child : children)
        EXPECT_EQ(test::wait_child(child), 0);
}

} // namespace
