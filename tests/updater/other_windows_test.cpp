// What fwupgrader does to other programs' windows: WM_LAUNCH_NOTIFY 1 (sent) to the launcher and the
// main application when the user starts the update, 0 (posted) when the program ends without
// starting it or at its end; and the shell's "Dialog" and untitled "static" windows moved aside
// while it runs. All of them are stood in for by a child of this test, on the scenario's device.
#include <cstdlib>
#include <fstream>

#include "test_device.h"
#include "updater_scenario.h"
#include "windows.h"

using namespace updater_test;

namespace {

constexpr UINT WM_LAUNCH_NOTIFY = 0x40A;
constexpr UINT_PTR k_give_up_timer = 1;

std::string s_record_path;
constexpr UINT_PTR k_shell_timer = 1;

// The shell's dialog ticks its timer 1; the updater stops it while it runs and restarts it at 1 s.
LRESULT CALLBACK ShellDialogProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_TIMER && wParam == k_shell_timer) {
        std::ofstream(s_record_path + ".ticks", std::ios::app) << GetTickCount() << "\n";
        return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

LRESULT CALLBACK RecordingProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_LAUNCH_NOTIFY) {
        WCHAR title[64] = {};
        GetWindowTextW(hWnd, title, 64);
        std::ofstream(s_record_path, std::ios::app)
            << (title[0] ? "launcher " : "mainapp ") << wParam << (InSendMessage() ? " sent" : " posted") << " "
            << lParam << "\n";
        return 0;
    }
    if (uMsg == WM_TIMER) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

} // namespace

// The launcher's window and the main application's, until the test ends it (or two minutes pass).
// args: the file that records the notifications.
TEST_CHILD(stand_in_windows)
{
    s_record_path = args.at(0);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = RecordingProc;
    wc.lpszClassName = u"B6237FB9-CC29-4807-AE13-5583BF888725";
    RegisterClassW(&wc);
    wc.lpszClassName = u"E3C34CF2-FAFC-4769-A619-02D3C3B6C053";
    RegisterClassW(&wc);
    HWND launcher = CreateWindowExW(0, u"B6237FB9-CC29-4807-AE13-5583BF888725", u"TAVRO_Q8_STARTLAUNCH", 0, 0, 0,
        10, 10, NULL, NULL, NULL, NULL);
    HWND mainapp = CreateWindowExW(0, u"E3C34CF2-FAFC-4769-A619-02D3C3B6C053", u"", 0, 0, 0, 10, 10, NULL, NULL,
        NULL, NULL);
    // The shell's windows that would show through.
    WNDCLASSW shell = {};
    shell.lpfnWndProc = ShellDialogProc;
    shell.lpszClassName = u"Dialog";
    RegisterClassW(&shell);
    shell.lpfnWndProc = DefWindowProcW;
    shell.lpszClassName = u"static";
    RegisterClassW(&shell);
    HWND dialog = CreateWindowExW(0, u"Dialog", u"Shell Dialog", WS_VISIBLE, 100, 50, 300, 200, NULL, NULL, NULL, NULL);
    HWND stat = CreateWindowExW(0, u"static", u"", WS_VISIBLE, 20, 400, 200, 40, NULL, NULL, NULL, NULL);
    if (!launcher || !mainapp || !dialog || !stat)
        return 1;
    SetTimer(dialog, k_shell_timer, 250, NULL);
    std::ofstream(s_record_path, std::ios::app) << "ready\n";
    SetTimer(launcher, k_give_up_timer, 120000, NULL);
    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0))
        DispatchMessageW(&msg);
    return 0;
}

namespace {

class OtherWindows : public UpdaterScenario {
protected:
    void SetUp() override
    {
        UpdaterScenario::SetUp();
        m_record = scratch("notifications.txt");
        // The child joins the scenario's device, not this test program's own.
        std::string own_root = std::getenv("DEVSIM_ROOT");
        setenv("DEVSIM_ROOT", m_device.c_str(), 1);
        m_child = test::start_child("stand_in_windows", { m_record.string() });
        setenv("DEVSIM_ROOT", own_root.c_str(), 1);
        ASSERT_GT(m_child, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        while (slurp(m_record).find("ready") == std::string::npos && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(slurp(m_record).find("ready"), std::string::npos);
    }

    void TearDown() override
    {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            test::wait_child(m_child);
        }
        UpdaterScenario::TearDown();
    }

    // The notifications after "ready", once `count` have arrived.
    std::vector<std::string> notifications(size_t count)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        std::vector<std::string> lines;
        do {
            lines = lines_of(slurp(m_record));
            lines.erase(lines.begin());
            if (lines.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

    std::filesystem::path m_record;
    int m_child { -1 };
};

} // namespace

TEST_F(OtherWindows, CancelPostsZero)
{
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    EXPECT_TRUE(notifications(0).empty());
    tap_text("Cancel");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(notifications(2), (std::vector<std::string> { "launcher 0 posted 0", "mainapp 0 posted 0" }));
}

TEST_F(OtherWindows, EarlyExitPostsZero)
{
    auto id = start("NAND\\TAVRO_Q8_FW.bin");
    ASSERT_TRUE(wait_text("Wrong Path"));
    tap_text("OK");
    EXPECT_EQ(wait_exit(id), "exit -1");
    EXPECT_EQ(notifications(2), (std::vector<std::string> { "launcher 0 posted 0", "mainapp 0 posted 0" }));
}

TEST_F(OtherWindows, StartingTheUpdateSendsOne)
{
    devsim_ok({ "set", "ac", "on" });
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    // OK is there once the power poll has seen the adaptor.
    auto ok = find_text("OK");
    ASSERT_TRUE(ok);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
    while (std::chrono::steady_clock::now() < deadline && notifications(0).empty()) {
        tap(ok->centre_x(), ok->centre_y());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(wait_text("Turning off to complete upgrade."));
    EXPECT_EQ(notifications(2), (std::vector<std::string> { "launcher 1 sent 0", "mainapp 1 sent 0" }));
    tap_text("OK");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(notifications(4), (std::vector<std::string> { "launcher 1 sent 0", "mainapp 1 sent 0",
                                    "launcher 0 posted 0", "mainapp 0 posted 0" }));
}

TEST_F(OtherWindows, ShellWindowsMovedAsideWhileItRuns)
{
    auto rect_of = [&](const std::string& class_name) {
        for (auto& line : lines_of(devsim_ok({ "windows" }))) {
            auto fields = split(line, '\t');
            if (fields.size() > 7 && fields[2] == class_name)
                return fields[4] + "," + fields[5] + "," + fields[6] + "," + fields[7];
        }
        return std::string("none");
    };
    EXPECT_EQ(rect_of("Dialog"), "100,50,300,200");
    EXPECT_EQ(rect_of("static"), "20,400,200,40");
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    EXPECT_EQ(rect_of("Dialog"), "0,0,1,1");
    EXPECT_EQ(rect_of("static"), "0,0,1,1");
    auto log = slurp(m_device / "log" / "debug.log");
    EXPECT_NE(log.find("fwupgrader.exe: Title Name : Shell Dialog"), std::string::npos) << log;
    EXPECT_NE(log.find("fwupgrader.exe: Class Name : Dialog"), std::string::npos) << log;
    tap_text("Cancel");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(rect_of("Dialog"), "100,50,300,200");
    EXPECT_EQ(rect_of("static"), "20,400,200,40");
}

TEST_F(OtherWindows, ShellTimerStoppedWhileItRunsAndRestartedAtOneSecond)
{
    auto ticks = [&] {
        std::vector<long> times;
        for (auto& line : lines_of(slurp(m_record.string() + ".ticks")))
            times.push_back(std::stol(line));
        return times;
    };
    auto wait_ticks = [&](size_t count) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        while (ticks().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ticks().size() >= count;
    };
    ASSERT_TRUE(wait_ticks(2)) << "the stand-in shell's own timer never ticked";
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    // The timer was killed before the window came up: nothing ticks while the confirmation shows.
    size_t before = ticks().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(ticks().size(), before) << "the shell's timer kept ticking through the update";
    tap_text("Cancel");
    EXPECT_EQ(wait_exit(id), "exit 0");
    // Restarted at the end, with a period of a second rather than the 250 ms it had.
    size_t at_exit = ticks().size();
    ASSERT_TRUE(wait_ticks(at_exit + 1)) << "the shell's timer was not restarted";
    ASSERT_TRUE(wait_ticks(at_exit + 2)) << "the restarted timer ticked only once";
    auto after = ticks();
    long gap = after.back() - after[after.size() - 2];
    EXPECT_GE(gap, 900) << "period after the update " << gap << " ms";
}
