// The devsim commands that read and touch the screen: windows, texts, wait-text, tap, press, release.
#include <unistd.h>

#include "../tools/tool_runner.h"
#include "host/device.h"
#include "test_device.h"
#include "window_test.h"

using namespace window_test;
using tools_test::lines_of;
using tools_test::one_line_error;

namespace {

MessageLog g_log;

// Logs only presses and releases, so a test can compare the whole log with the two messages of a
// tap, then leaves every message to the default handling.
LRESULT CALLBACK tap_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)
        g_log.add(hwnd, message, wparam, lparam);
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

class Devsim : public tools_test::ScratchTest {
protected:
    tools_test::ToolResult devsim(std::vector<std::string> args)
    {
        // Points the tool at the device this test process uses; otherwise it would not see the
        // windows created here.
        args.insert(args.begin(), { "-C", test::device_root().string() });
        return run("devsim", args);
    }
    // Takes the rectangle as corners and turns it into the width and height that CreateWindowExW
    // wants: { 10, 20, 110, 70 } becomes 100 by 50 at 10,20.
    HWND create(const char16_t* title, RECT rect, DWORD style = WS_VISIBLE)
    {
        register_class(u"DevsimClass", tap_proc);
        return CreateWindowExW(0, u"DevsimClass", title, style, rect.left, rect.top, rect.right - rect.left,
            rect.bottom - rect.top, nullptr, nullptr, nullptr, nullptr);
    }
};

// Creates no window on purpose. Without a server the listing commands must succeed with empty
// output and a tap must succeed too, and the missing socket at the end shows that none of the
// three commands started one.
TEST_F(Devsim, NoWindowsWithoutAServerAndNoneStarted)
{
    for (auto command : { "windows", "texts" }) {
        auto result = devsim({ command });
        EXPECT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.out, "") << command;
    }
    EXPECT_EQ(devsim({ "tap", "10", "10" }).status, 0);
    EXPECT_FALSE(std::filesystem::exists(host::run_dir() / "server.sock"));
}

TEST_F(Devsim, WindowsListsEveryTopLevelWindow)
{
    HWND shown = create(u"Hello", { 10, 20, 110, 70 });
    // Without WS_VISIBLE the window stays hidden but must still be listed. The tab in its title
    // has to come out as a backslash and a t, because real tabs separate the columns.
    HWND hidden = create(u"two\tparts", { 0, 0, 0, 0 }, 0);
    auto result = devsim({ "windows" });
    ASSERT_EQ(result.status, 0) << result.err;
    auto lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    char handle[16];
    snprintf(handle, sizeof handle, "0x%08x", unsigned(reinterpret_cast<uintptr_t>(hidden)));
    std::string program = host::program_name();
    // The window created last is on top and therefore comes first, hidden or not.
    EXPECT_EQ(lines[0], std::string(handle) + "\t" + program + "\tDevsimClass\ttwo\\tparts\t0\t0\t0\t0\thidden");
    snprintf(handle, sizeof handle, "0x%08x", unsigned(reinterpret_cast<uintptr_t>(shown)));
    // The numbers are left, top, width and height, not the right and bottom edges.
    EXPECT_EQ(lines[1], std::string(handle) + "\t" + program + "\tDevsimClass\tHello\t10\t20\t100\t50\tvisible");
    EXPECT_TRUE(one_line_error(devsim({ "windows", "extra" })));
}

TEST_F(Devsim, TapPressAndRelease)
{
    HWND hwnd = create(u"target", { 10, 20, 210, 220 });
    ASSERT_EQ(devsim({ "tap", "30", "40" }).status, 0);
    // The tool runs as another process, and its input reaches the window procedure only while this
    // thread pumps messages, so wait for both before comparing.
    ASSERT_TRUE(pump_until([] { return g_log.peek().size() >= 2; }));
    // Client coordinates: screen 30,40 less the window's origin 10,20 gives 20,20.
    expect_sequence(g_log.take(),
        { { hwnd, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(20, 20) }, { hwnd, WM_LBUTTONUP, true, 0, MAKELPARAM(20, 20) } },
        "devsim tap");
    ASSERT_EQ(devsim({ "press", "11", "21" }).status, 0);
    ASSERT_EQ(devsim({ "release", "300", "300" }).status, 0);
    ASSERT_TRUE(pump_until([] { return g_log.peek().size() >= 2; }));
    // The release at 300,300 is outside the window, which ends at 210,220, yet it goes to the
    // pressed window as 300 - 10 = 290 and 300 - 20 = 280.
    expect_sequence(g_log.take(),
        { { hwnd, WM_LBUTTONDOWN, true, MK_LBUTTON, MAKELPARAM(1, 1) }, { hwnd, WM_LBUTTONUP, true, 0, MAKELPARAM(290, 280) } },
        "devsim press and release");
    struct Case {
        std::vector<std::string> args;
    };
    // Missing, surplus, negative and non-numeric arguments. The screen is 800 by 480, so x = 800
    // and y = 480 are each one past the last valid pixel.
    std::vector<Case> bad = { { { "tap" } }, { { "tap", "1" } }, { { "tap", "800", "10" } }, { { "tap", "10", "480" } },
        { { "tap", "-1", "10" } }, { { "press", "x", "1" } }, { { "release", "1", "2", "3" } } };
    for (size_t i = 0; i < bad.size(); ++i) {
        auto result = devsim(bad[i].args);
        EXPECT_EQ(result.status, 2) << "case " << i;
        EXPECT_TRUE(one_line_error(result)) << "case " << i;
    }
}

TEST_F(Devsim, WaitTextGivesUp)
{
    // The words are only the window's title; tap_proc draws nothing, so there is no text for the
    // command to find.
    create(u"nothing drawn", { 0, 0, 10, 10 });
    auto result = devsim({ "wait-text", "Firmware", "--timeout", "0.3" });
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(one_line_error(result));
    // Wrong usage gives status 2, which keeps it apart from the 1 of a wait that ran out of time.
    EXPECT_EQ(devsim({ "wait-text" }).status, 2);
    EXPECT_EQ(devsim({ "wait-text", "a", "--timeout", "soon" }).status, 2);
}

} // namespace
