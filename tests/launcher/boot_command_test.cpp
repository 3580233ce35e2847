// `devsim boot` and `devsim install-standin`: the start-up list in the device registry is followed in
// order, a listed program that is missing is reported and the rest still start, a running device
// starts nothing; the stand-in logs its start and command line, owns a window tests can see and
// ends when that window is closed.
#include <fstream>

#include "launcher_scenario.h"

using namespace launcher_test;

namespace {

// Adds nothing to DeviceScenario but a suite name of its own. The tests shape a device through
// devsim commands, then judge the outcome by the exit status, the output, the process list and the
// files under m_device.
class BootCommand : public DeviceScenario {};

} // namespace

TEST_F(BootCommand, ANewDeviceListsTheLauncherFirst)
{
    auto listing = devsim_ok({ "reg", "get", "HKLM\\Init" });
    // The listing quotes strings and doubles their backslashes, so one backslash in the stored
    // path is four in this literal.
    EXPECT_NE(listing.find("Launch80\tREG_SZ\t\"\\\\Windows\\\\TAVRO_LAUNCHER.exe\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("Launch90\tREG_SZ\t\"\\\\Windows\\\\linkplacer.exe\""), std::string::npos) << listing;
    EXPECT_TRUE(std::filesystem::exists(m_device / "fs/Windows/TAVRO_LAUNCHER.exe"));
}

TEST_F(BootCommand, FollowsTheListInOrderAndGoesOnPastAMissingProgram)
{
    // Removes the entries a new device starts with, so only those set below are followed.
    devsim_ok({ "reg", "delete", "HKLM\\Init" });
    devsim_ok({ "install-standin", "\\Windows\\first.exe" });
    devsim_ok({ "install-standin", "\\Windows\\third.exe" });
    // The entries are written out of order on purpose. The number decides: 5, 20, 30. Sorting the
    // names as text would put Launch5 last, and following the order of writing would start
    // third.exe first.
    devsim_ok({ "reg", "set", "HKLM\\Init", "Launch30", "sz", "\\Windows\\third.exe" });
    devsim_ok({ "reg", "set", "HKLM\\Init", "Launch20", "sz", "\\Windows\\missing.exe" });
    devsim_ok({ "reg", "set", "HKLM\\Init", "Launch5", "sz", "\\Windows\\first.exe" });
    // A Depend value names no program, and the counts below show it: two programs started and one
    // error.
    devsim_ok({ "reg", "set", "HKLM\\Init", "Depend20", "dword", "5" });
    // Switched off first, so that finding the power on afterwards shows that boot did it.
    devsim_ok({ "set", "power", "off" });

    auto booted = devsim({ "boot" });
    EXPECT_EQ(booted.status, 0) << booted.err;
    auto lines = lines_of(booted.out);
    ASSERT_EQ(lines.size(), 2u) << booted.out;
    EXPECT_EQ(split(lines[0], '\t').at(1), "\\Windows\\first.exe");
    EXPECT_EQ(split(lines[1], '\t').at(1), "\\Windows\\third.exe");
    // The boot itself succeeded with status 0, so its error text is wrapped in a made-up failed
    // result to reuse the helper's check of the message.
    EXPECT_TRUE(one_line_error(ToolResult { 1, "", booted.err })) << booted.err;
    EXPECT_NE(booted.err.find("\\Windows\\missing.exe"), std::string::npos) << booted.err;
    EXPECT_EQ(lines_of(devsim_ok({ "get", "power" })), std::vector<std::string> { "on" });

    // The ids are the programs' own, in the order they were started.
    auto ps = lines_of(devsim_ok({ "ps" }));
    ASSERT_EQ(ps.size(), 2u);
    EXPECT_EQ(split(ps[0], '\t').at(0), split(lines[0], '\t').at(0));
    EXPECT_EQ(split(ps[1], '\t').at(0), split(lines[1], '\t').at(0));

    // Already running: nothing more is started.
    auto again = devsim({ "boot" });
    EXPECT_EQ(again.status, 1);
    EXPECT_TRUE(one_line_error(again));
    EXPECT_NE(again.err.find("already running"), std::string::npos) << again.err;
    EXPECT_EQ(lines_of(devsim_ok({ "ps", "-a" })).size(), 2u);
}

TEST_F(BootCommand, TheDisplayControllerComesOutOfResetWithEveryLayerOff)
{
    // A player's layer left on when the power went (a cut mid-playback).
    auto registers = m_device / "hw/lcdc.regs";
    std::filesystem::create_directories(registers.parent_path());
    {
        // The inner scope closes the file, so the bytes are written out before boot runs.
        std::ofstream out(registers, std::ios::binary);
        // A fill that is not zero, so the page can only compare equal to zeros if boot cleared it.
        std::string page(4096, '\xA5');
        out.write(page.data(), std::streamsize(page.size()));
    }
    devsim_ok({ "reg", "delete", "HKLM\\Init" });
    devsim_ok({ "install-standin", "\\Windows\\first.exe" });
    // One startable program is enough; with no list at all, boot fails, as the next test shows.
    devsim_ok({ "reg", "set", "HKLM\\Init", "Launch5", "sz", "\\Windows\\first.exe" });
    devsim_ok({ "boot" });
    auto page = slurp(registers);
    ASSERT_EQ(page.size(), 4096u);
    EXPECT_EQ(page, std::string(4096, '\0'));
}

TEST_F(BootCommand, ADeviceWithoutAStartUpListStartsNothing)
{
    devsim_ok({ "reg", "delete", "HKLM\\Init" });
    auto booted = devsim({ "boot" });
    EXPECT_EQ(booted.status, 1);
    EXPECT_TRUE(one_line_error(booted));
    EXPECT_TRUE(lines_of(devsim_ok({ "ps", "-a" })).empty());
}

TEST_F(BootCommand, TheStandInLogsItsStartAndEndsWithItsWindow)
{
    struct Case {
        std::string path;
        std::string window_class;
    };
    // The window class depends on the program that is stood in for: the first has a class of its
    // own, the second gets the general one.
    const Case cases[] = {
        { "\\Program Files\\TavroApp\\TAVRO_MAIN.exe", "E3C34CF2-FAFC-4769-A619-02D3C3B6C053" },
        { "\\SD Card\\Q8TestApp\\Q8TestMain.exe", "TavroStandIn" },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto installed = devsim({ "install-standin", c.path });
        ASSERT_EQ(installed.status, 0) << installed.err;
        // The arguments travel as one string. The inner quotes must reach the log unchanged, which
        // the bracketed text below checks.
        auto id = lines_of(devsim_ok({ "start", c.path, "/x \"a b\"" })).at(0);
        // Waiting for the button makes sure that the window is up before the windows and the log
        // are read.
        ASSERT_TRUE(wait_text("Close"));
        auto name = c.path.substr(c.path.rfind('\\') + 1);
        auto windows = devsim_ok({ "windows" });
        EXPECT_NE(windows.find(c.window_class + "\tstand-in " + name), std::string::npos) << windows;
        EXPECT_NE(slurp(m_device / "log/debug.log").find("stand-in " + c.path + ": started [/x \"a b\"]"), std::string::npos);
        EXPECT_TRUE(running(id));
        tap_text("Close");
        // Waits for the process to end before looking for its last log line, which could otherwise
        // still be unwritten.
        EXPECT_EQ(wait_exit(id), "exit 0");
        EXPECT_NE(slurp(m_device / "log/debug.log").find("stand-in " + c.path + ": ended"), std::string::npos);
    }
    // Leaving out the path is a usage error with status 2, distinct from the 1 that a failed boot
    // returns.
    auto refused = devsim({ "install-standin" });
    EXPECT_EQ(refused.status, 2);
}
