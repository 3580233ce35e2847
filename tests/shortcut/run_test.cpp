// linkplacer as the device runs it: `devsim run '\Windows\linkplacer.exe'` on a fresh device, and
// what lands on the desktop.
#include <chrono>
#include <filesystem>

#include "../tools/tool_runner.h"

namespace {

using namespace tools_test;
namespace fs = std::filesystem;

const std::string k_program = "\\Windows\\linkplacer.exe";
const std::string k_source = "\\Windows\\TAVRO Launcher.lnk";

class LinkplacerRun : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        m_device = scratch("device");
        auto init = run("devsim", { "init", m_device.string() });
        ASSERT_EQ(init.status, 0) << init.err;
        ASSERT_TRUE(fs::exists(host_path(k_program))) << "devsim init did not install linkplacer";
    }

    ToolResult devsim(std::vector<std::string> args)
    {
        args.insert(args.begin(), { "-C", m_device.string() });
        return run("devsim", args);
    }

    // Runs the program to its end; the exit status as devsim run reports it.
    int run_linkplacer(double* seconds = nullptr)
    {
        auto start = std::chrono::steady_clock::now();
        auto result = devsim({ "run", k_program });
        if (seconds)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(result.err, "");
        return result.status;
    }

    fs::path host_path(const std::string& device_path) const
    {
        std::string relative = device_path.substr(1);
        for (char& c : relative)
            if (c == '\\')
                c = '/';
        return m_device / "fs" / relative;
    }

    fs::path desktop() const { return host_path("\\Windows\\Desktop"); }
    fs::path desktop_copy() const { return desktop() / "TAVRO Launcher.lnk"; }

    // The desktop's entries, sorted ("(no desktop)" when the folder is gone).
    std::vector<std::string> desktop_entries() const
    {
        if (!fs::is_directory(desktop()))
            return { "(no desktop)" };
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(desktop()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path m_device;
};

TEST_F(LinkplacerRun, FirstRunCopiesTheShortcutAndEndsOnItsOwn)
{
    std::string source = slurp(host_path(k_source));
    ASSERT_FALSE(source.empty());
    double seconds = 0;
    EXPECT_EQ(run_linkplacer(&seconds), 0);
    // It waits two seconds before copying, then quits without anyone touching it.
    EXPECT_GE(seconds, 1.9);
    EXPECT_EQ(desktop_entries(), std::vector<std::string> { "TAVRO Launcher.lnk" });
    EXPECT_EQ(slurp(desktop_copy()), source);
    // The frame is never shown, and nothing of the program stays behind.
    EXPECT_EQ(devsim({ "windows" }).out, "");
}

TEST_F(LinkplacerRun, ASecondRunLeavesTheFirstCopyUntouched)
{
    std::string first = slurp(host_path(k_source));
    ASSERT_EQ(run_linkplacer(), 0);
    spit(scratch("newer.lnk"), "29#\"\\Windows\\OTHER_LAUNCHER.exe\"");
    ASSERT_EQ(devsim({ "push", scratch("newer.lnk").string(), k_source }).status, 0);

    EXPECT_EQ(run_linkplacer(), 0);
    EXPECT_EQ(desktop_entries(), std::vector<std::string> { "TAVRO Launcher.lnk" });
    EXPECT_EQ(slurp(desktop_copy()), first);
}

TEST_F(LinkplacerRun, ADeletedDesktopCopyIsRestored)
{
    ASSERT_EQ(run_linkplacer(), 0);
    fs::remove(desktop_copy());
    spit(scratch("newer.lnk"), "29#\"\\Windows\\OTHER_LAUNCHER.exe\"");
    ASSERT_EQ(devsim({ "push", scratch("newer.lnk").string(), k_source }).status, 0);

    EXPECT_EQ(run_linkplacer(), 0);
    EXPECT_EQ(slurp(desktop_copy()), slurp(host_path(k_source)));
}

TEST_F(LinkplacerRun, AMissingDesktopFolderIsMadeFirst)
{
    fs::remove_all(desktop());
    EXPECT_EQ(run_linkplacer(), 0);
    EXPECT_EQ(desktop_entries(), std::vector<std::string> { "TAVRO Launcher.lnk" });
}

// What leaves the desktop as it was: the program still ends on its own with 0, and reports nothing.
TEST_F(LinkplacerRun, FailuresLeaveTheDesktopUnchanged)
{
    struct Case {
        const char* name;
        bool remove_source;
        bool remove_desktop;
        const char* fault; // armed before the run
        std::vector<std::string> desktop;
    };
    const Case cases[] = {
        { "missing source", true, false, nullptr, {} },
        { "desktop missing and cannot be made", false, true, "create:\\Windows\\Desktop", { "(no desktop)" } },
        { "frame cannot be made", false, false, "window:AppFrame", {} },
        { "view cannot be made", false, false, "window:AppWnd", {} },
        { "command bar cannot be made", false, false, "window:CommandBar", {} },
        { "copy cannot create the file", false, false, "create:\\Windows\\Desktop\\TAVRO Launcher.lnk", {} },
    };
    std::string source = slurp(host_path(k_source));
    // Nothing lands anywhere else either (an empty desktop path must not become the root folder).
    auto root_entries = [this] {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(m_device / "fs"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto root_before = root_entries();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
        // Each case starts from a fresh device's desktop and shortcut.
        fs::create_directories(desktop());
        for (auto& entry : fs::directory_iterator(desktop()))
            fs::remove_all(entry.path());
        spit(host_path(k_source), source);
        ASSERT_EQ(devsim({ "fault", "clear" }).status, 0);
        if (c.remove_source)
            fs::remove(host_path(k_source));
        if (c.remove_desktop)
            fs::remove_all(desktop());
        if (c.fault) {
            ASSERT_EQ(devsim({ "fault", "add", c.fault }).status, 0);
        }

        EXPECT_EQ(run_linkplacer(), 0);
        EXPECT_EQ(desktop_entries(), c.desktop);
        EXPECT_EQ(root_entries(), root_before);
        if (c.fault) {
            auto faults = devsim({ "fault", "list" }).out;
            EXPECT_NE(faults.find("fired=1"), std::string::npos) << "the fault point was never reached: " << faults;
        }
    }
}

} // namespace
