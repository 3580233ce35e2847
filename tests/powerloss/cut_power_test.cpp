// `devsim cut-power` and cut points: every process of the device ends at once (programs, their
// supervisors, the device server), the device is left off, and what the dead processes held (a named
// event, a file opened without sharing, the server's socket and lock) keeps nothing of the next boot
// from working. A cut point ends the device at its call, before the call takes effect.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "../updater/updater_scenario.h"

using namespace updater_test;

namespace {

std::filesystem::path test_program() { return bin_dir().parent_path() / "tests/programs/device_test_program"; }

class CutPower : public DeviceScenario {
protected:
    // The host processes whose environment names this device.
    std::vector<int> device_processes()
    {
        std::vector<int> found;
        auto root = std::filesystem::canonical(m_device).string();
        for (auto& entry : std::filesystem::directory_iterator("/proc")) {
            auto name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            auto environment = slurp(entry.path() / "environ");
            if (environment.find("DEVSIM_ROOT=" + root + std::string(1, '\0')) == std::string::npos)
                continue;
            auto stat = slurp(entry.path() / "stat");
            auto close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z')
                found.push_back(std::stoi(name));
        }
        return found;
    }

    std::string start_probe(const std::string& command_line)
    {
        auto out = devsim_ok({ "start", "\\Windows\\probe.exe", command_line });
        return split(out, '\n').at(0);
    }

    bool log_has(const std::string& text) { return slurp(m_device / "log/debug.log").find(text) != std::string::npos; }

    ::testing::AssertionResult wait_for_log(const std::string& text)
    {
        for (int i = 0; i < 600 && !log_has(text); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (log_has(text))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "\"" << text << "\" not in the debug log";
    }
};

} // namespace

TEST_F(CutPower, EndsEveryProcessAtOnceAndTheNextBootFindsNothingHeld)
{
    devsim_ok({ "push", test_program().string(), "\\Windows\\probe.exe" });
    spit(scratch("held.bin"), "held");
    devsim_ok({ "push", scratch("held.bin").string(), "\\NAND\\held.bin" });
    // A program holding an event, one holding a file without sharing, and one with a window, so
    // that the device server runs too.
    start_probe("hold-event PowerCutEvent");
    start_probe("hold-file \\NAND\\held.bin");
    devsim_ok({ "install-standin", "\\Windows\\shown.exe" });
    devsim_ok({ "start", "\\Windows\\shown.exe" });
    ASSERT_TRUE(wait_text("Close"));
    ASSERT_TRUE(wait_for_log("holding"));
    // Three programs, their three supervisors and the server.
    ASSERT_GE(device_processes().size(), 7u);

    auto cut = devsim({ "cut-power" });
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_GE(std::stoi(cut.out), 7) << cut.out;
    EXPECT_TRUE(device_processes().empty());
    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
    EXPECT_EQ(devsim_ok({ "ps" }), "");
    for (auto& line : lines_of(devsim_ok({ "ps", "-a" })))
        EXPECT_NE(line.find("\tended\t"), std::string::npos) << line;
    EXPECT_TRUE(log_has("power: cut"));

    // Nothing the dead held stands in the way: the file opens without sharing again, the event is
    // made anew, a window brings up a new server over the stale socket.
    auto file_id = start_probe("hold-file \\NAND\\held.bin");
    auto event_id = start_probe("set-event PowerCutEvent");
    EXPECT_EQ(devsim({ "wait", event_id, "--timeout", "60" }).status, 1) << "the event outlived its holder";
    devsim_ok({ "start", "\\Windows\\shown.exe" });
    EXPECT_TRUE(wait_text("Close"));
    EXPECT_EQ(devsim({ "wait", file_id, "--timeout", "0.5" }).status, 124) << "the file could not be opened";

    // Cutting a device that runs nothing ends nothing and leaves it off.
    devsim_ok({ "cut-power" });
    auto again = devsim({ "cut-power" });
    EXPECT_EQ(again.out, "0\n");
    EXPECT_EQ(devsim({ "cut-power", "now" }).status, 2);
}

TEST_F(CutPower, ACutPointEndsTheDeviceAtItsCallBeforeTheCallTakesEffect)
{
    devsim_ok({ "push", test_program().string(), "\\Windows\\probe.exe" });
    start_probe("sleep");
    devsim_ok({ "fault", "add", "write:\\NAND\\blocks.txt", "--nth", "3", "--cut-power" });
    EXPECT_NE(devsim_ok({ "fault", "list" }).find("\tcut-power"), std::string::npos);

    auto writer = start_probe("write-blocks \\NAND\\blocks.txt");
    // Killed by the cut: the shell's status for SIGKILL is never recorded, the record just ends.
    auto waited = devsim({ "wait", writer, "--timeout", "60" });
    EXPECT_NE(waited.status, 124);
    EXPECT_EQ(slurp(m_device / "fs/NAND/blocks.txt"), "block 1\nblock 2\n");
    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
    EXPECT_TRUE(device_processes().empty());
    auto faults = devsim_ok({ "fault", "list" });
    EXPECT_NE(faults.find("seen=3\tfired=1\tcut-power"), std::string::npos) << faults;

    // Fired once, it lets the next boot's calls through.
    auto rewrite = start_probe("write-blocks \\NAND\\blocks.txt");
    EXPECT_EQ(devsim({ "wait", rewrite, "--timeout", "60" }).status, 0);
    EXPECT_EQ(slurp(m_device / "fs/NAND/blocks.txt").size(), 9u * 8u);
}
