// The main job (./dev.sh demo, scripts/demo.sh) as a user runs it: on a fresh device with the package
// it makes, every check of its report passes and every screen it passed through is a picture; on a
// package and device of the user's own whose archive lacks the main application, the check of the
// second boot fails, and so does the command, with a clear line. Both end with a film played on the
// booted player, its pictures compared with the reference decode.
#include <signal.h>

#include <algorithm>

#include "../tools/tool_runner.h"

#ifndef TAVRO_SOURCE_DIR
#error "TAVRO_SOURCE_DIR names the source tree, where scripts/demo.sh is"
#endif

using namespace tools_test;

namespace {

const char* const k_checks[] = {
    "device off after the upgrade",
    "NAND pages equal the system image",
    "boot area equals the boot loader",
    "files installed",
    "listed files deleted",
    "package and configuration key gone",
    "settings as before",
    "shortcut on the desktop",
    "second boot started the main application",
    "film played",
};

class MainJob : public ScratchTest {
protected:
    void TearDown() override
    {
        // A run that failed half-way may leave programs of its device running.
        for (auto& device : m_devices) {
            auto ps = run("devsim", { "-C", device.string(), "ps" });
            for (auto& line : lines_of(ps.out)) {
                auto tab = line.find('\t');
                if (tab != std::string::npos)
                    ::kill(std::stoi(line.substr(tab + 1)), SIGKILL);
            }
        }
        ScratchTest::TearDown();
    }

    ToolResult main_job(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = { std::string(TAVRO_SOURCE_DIR) + "/scripts/demo.sh", "--build",
            bin_dir().parent_path().string(), "--out", scratch("out").string() };
        args.insert(args.end(), options.begin(), options.end());
        m_devices.push_back(scratch("out/device"));
        return run("/bin/bash", args);
    }

    // The report line of a check: "ok      NAME..." or "FAILED  NAME...".
    std::string result_of(const std::string& report, const std::string& check)
    {
        for (auto& line : lines_of(report)) {
            if (line.find(check) == 8)
                return line.substr(0, line.find(' '));
        }
        return "missing";
    }

    std::vector<std::filesystem::path> m_devices;
};

bool is_png(const std::filesystem::path& file) { return slurp(file).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

} // namespace

TEST_F(MainJob, OnAFreshDeviceEveryCheckPasses)
{
    auto result = main_job({});
    auto report = slurp(scratch("out/report.txt"));
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    for (auto* check : k_checks)
        EXPECT_EQ(result_of(report, check), "ok") << check << "\n" << report;
    EXPECT_NE(report.find("main job passed: all 10 checks"), std::string::npos) << report;

    // A picture of every screen, in the order the run passed through them, progress included.
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(scratch("out/screens"))) {
        names.push_back(entry.path().filename().string());
        EXPECT_TRUE(is_png(entry.path())) << names.back();
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 7u) << report;
    EXPECT_EQ(names[0], "01-confirm-on-battery.png");
    EXPECT_EQ(names[1], "02-confirm-with-ac.png");
    EXPECT_EQ(names[2], "03-progress-1.png");
    // Then the film: a screen or more while it played (a busy machine may allow fewer than three).
    auto second_boot = std::find_if(names.begin(), names.end(), [](auto& name) { return name.find("-second-boot.png") == 2; });
    ASSERT_NE(second_boot, names.end()) << report;
    auto tail = std::vector<std::string>(second_boot - 2, second_boot + 1);
    size_t n = size_t(second_boot - names.begin()) + 1;
    auto numbered = [](size_t number, const std::string& name) {
        char text[64];
        snprintf(text, sizeof(text), "%02zu-%s.png", number, name.c_str());
        return std::string(text);
    };
    EXPECT_EQ(tail, (std::vector<std::string> { numbered(n - 2, "finished"), numbered(n - 1, "device-off"), numbered(n, "second-boot") }));
    size_t films = names.end() - second_boot - 1;
    EXPECT_GE(films, 1u) << report;
    EXPECT_LE(films, 3u) << report;
    for (size_t i = 1; i <= films; ++i)
        EXPECT_EQ(*(second_boot + long(i)), numbered(n + i, "film-" + std::to_string(i)));
    // The film's timing and its plot.
    EXPECT_TRUE(is_png(scratch("out/timing.png"))) << report;
    EXPECT_EQ(slurp(scratch("out/timing.txt")).rfind("# picture\t", 0), 0u);

    // The device ends idle: the stand-in main application was closed.
    EXPECT_EQ(run("devsim", { "-C", scratch("out/device").string(), "ps" }).out, "");
}

TEST_F(MainJob, AFailedCheckFailsTheCommandWithAClearLine)
{
    // The user's own device and package: a deletion list and an archive without a main application.
    auto device = scratch("mine");
    ASSERT_EQ(run("devsim", { "init", device.string() }).status, 0);
    m_devices.push_back(device);
    spit(scratch("delete.txt"), "\\Windows\\old.txt\r\n");
    spit(scratch("app/Program Files/TavroApp/readme.txt"), "no main application here\r\n");
    ASSERT_EQ(std::system(("cd '" + scratch("app").string() + "' && zip -qr ../app.zip 'Program Files'").c_str()), 0);
    auto made = run("fwpkg", { "create", "-o", scratch("pkg.bin").string(), "--model", "TAVRO Q8", "--version", "2.01",
                                 "--delete-list", scratch("delete.txt").string(), "--archive", scratch("app.zip").string() });
    ASSERT_EQ(made.status, 0) << made.err;

    auto result = main_job({ "--package", scratch("pkg.bin").string(), "--device", device.string() });
    auto report = slurp(scratch("out/report.txt"));
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_EQ(result_of(report, "second boot started the main application"), "FAILED") << report;
    for (auto* check : { "device off after the upgrade", "files installed", "listed files deleted",
             "package and configuration key gone", "settings as before", "shortcut on the desktop" })
        EXPECT_EQ(result_of(report, check), "ok") << check << "\n" << report;
    EXPECT_NE(report.find("main job FAILED: 1 of 10 checks failed"), std::string::npos) << report;
    // The second boot found neither a main application nor a package: the launcher's reinstall
    // warning, which the run put away.
    EXPECT_NE(report.find("Please reinstall firmware to run system properly."), std::string::npos) << report;
    EXPECT_EQ(run("devsim", { "-C", device.string(), "ps" }).out, "");
}
