// Scenario tests of the launcher: a fresh device per test, booted with `devsim boot` as the player
// boots, stand-ins for the programs this system does not contain, packages made with fwpkg, and the
// user's side through devsim (texts, taps, screenshots, settings, the log, the programs started).
#pragma once

#include <chrono>
#include <thread>

#include "../updater/updater_scenario.h"

namespace launcher_test {

using namespace updater_test;

inline const std::string k_launcher = "\\Windows\\TAVRO_LAUNCHER.exe";
inline const std::string k_mainapp = "\\Program Files\\TavroApp\\TAVRO_MAIN.exe";
inline const std::string k_usb_program = "\\Windows\\TAVRO_USB.exe";
inline const std::string k_test_program = "\\SD Card\\Q8TestApp\\Q8TestMain.exe";
inline const std::string k_updater = "\\Program Files\\TavroApp\\fwupgrader.exe";
inline const std::string k_warning_en = "Please reinstall firmware to run system properly.";

// A program as `devsim ps -a` lists it.
struct Started {
    std::string id;
    std::string state;
    std::string path;
    std::string command_line;
};

class LauncherScenario : public DeviceScenario {
protected:
    void SetUp() override
    {
        DeviceScenario::SetUp();
        if (HasFatalFailure())
            return;
        // The launcher alone: the rest of a new device's start-up list is not what these tests are about.
        devsim_ok({ "reg", "delete", "HKLM\\Init", "Launch90" });
    }

    // Boots the device; returns the launcher's id.
    std::string boot()
    {
        auto result = devsim({ "boot" });
        EXPECT_EQ(result.status, 0) << result.err;
        for (auto& line : lines_of(result.out)) {
            auto fields = split(line, '\t');
            if (fields.size() == 2 && fields[1] == k_launcher)
                return fields[0];
        }
        ADD_FAILURE() << "the launcher was not started: " << result.out << result.err;
        return "";
    }

    void standin(const std::string& path) { devsim_ok({ "install-standin", path }); }

    std::vector<Started> started()
    {
        std::vector<Started> list;
        for (auto& line : lines_of(devsim_ok({ "ps", "-a" }))) {
            auto fields = split(line, '\t');
            if (fields.size() >= 6)
                list.push_back({ fields[0], fields[2], fields[4], fields[5] });
        }
        return list;
    }

    std::vector<std::string> started_paths()
    {
        std::vector<std::string> paths;
        for (auto& program : started())
            paths.push_back(program.path);
        return paths;
    }

    std::optional<Started> find_started(const std::string& path)
    {
        for (auto& program : started()) {
            if (program.path == path)
                return program;
        }
        return std::nullopt;
    }

    // Waits until a program has been started at `path`.
    ::testing::AssertionResult wait_started(const std::string& path, double seconds = k_wait_seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        do {
            if (find_started(path))
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << path << " was not started; started: " << join(started_paths());
    }

    // Waits until a debug log line contains `text`.
    ::testing::AssertionResult wait_log(const std::string& text, double seconds = k_wait_seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        do {
            for (auto& line : log_lines()) {
                if (line.find(text) != std::string::npos)
                    return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "no log line with \"" << text << "\"";
    }

    ::testing::AssertionResult wait_setting(const std::string& name, const std::string& value,
        double seconds = k_wait_seconds)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
        std::string seen;
        do {
            auto lines = lines_of(devsim_ok({ "get", name }));
            seen = lines.empty() ? "" : lines[0];
            if (seen == value)
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << name << " is " << seen << ", not " << value;
    }

    // The launcher's window as `devsim windows` lists it: x, y, width, height; empty when it has none.
    std::vector<int> launcher_window()
    {
        for (auto& line : lines_of(devsim_ok({ "windows" }))) {
            auto fields = split(line, '\t');
            if (fields.size() >= 9 && fields[3] == "TAVRO_Q8_STARTLAUNCH")
                return { std::stoi(fields[4]), std::stoi(fields[5]), std::stoi(fields[6]), std::stoi(fields[7]) };
        }
        return {};
    }

    // Ends every program still running and starts a new log, so that the next case of a table finds
    // the device idle, as after a power cycle.
    void end_programs()
    {
        for (auto& program : started()) {
            if (program.state != "running")
                continue;
            for (auto& line : lines_of(devsim_ok({ "ps" }))) {
                auto fields = split(line, '\t');
                if (fields.size() > 2 && fields[0] == program.id)
                    ::kill(std::stoi(fields[1]), SIGKILL);
            }
            devsim({ "wait", program.id, "--timeout", std::to_string(k_wait_seconds) });
        }
        std::error_code ec;
        std::filesystem::remove(m_device / "log" / "debug.log", ec);
    }

    // A package that carries the real fwupgrader, as a released one does, pushed to `device_path`.
    void push_real_package(const std::string& model, const std::string& device_path)
    {
        auto file = scratch("real-package.bin");
        auto created = run("fwpkg", { "create", "-o", file.string(), "--model", model, "--version", "2.00",
                                        "--bootloader", scratch("eboot.nb0").string() });
        ASSERT_EQ(created.status, 0) << created.err;
        devsim_ok({ "push", file.string(), device_path });
    }
};

} // namespace launcher_test
