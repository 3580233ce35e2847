// The launcher's boot decision on fresh devices, booted with `devsim boot`: the USB program when the
// player boots attached to a computer, the main application, an upgrade handed to fwupgrader and
// the wait for its WM_LAUNCH_NOTIFY, packages that are not chosen or not usable, the memory-card
// test program, and the power key in every phase of the message loop.
#include <fstream>

#include "launcher_scenario.h"

using namespace launcher_test;

namespace {

class Boot : public LauncherScenario {};

} // namespace

TEST_F(Boot, AttachedToAComputerStartsTheUsbProgram)
{
    struct Case {
        const char* client;
        bool usb;
    };
    const Case cases[] = {
        { "Mass_Storage_Class", true },
        { "MtpClient", true },
        { "Serial_Class", false },
    };
    standin(k_usb_program);
    standin(k_mainapp);
    devsim_ok({ "set", "cable", "on" });
    for (size_t i = 0; i < std::size(cases); ++i) {
        devsim_ok({ "set", "usb-client", cases[i].client });
        size_t before = started().size();
        auto launcher = boot();
        EXPECT_EQ(wait_exit(launcher), "exit 0") << "case " << i;
        auto programs = started();
        ASSERT_EQ(programs.size(), before + 2) << "case " << i << ": " << join(started_paths());
        auto& next = programs.back();
        if (cases[i].usb) {
            EXPECT_EQ(next.path, k_usb_program) << "case " << i;
            EXPECT_EQ(next.command_line, "/L") << "case " << i;
            EXPECT_TRUE(wait_log("stand-in \\Windows\\TAVRO_USB.exe: started [/L]"));
        } else {
            EXPECT_EQ(next.path, k_mainapp) << "case " << i;
            EXPECT_EQ(next.command_line, "") << "case " << i;
        }
        // Close the stand-in so the next boot finds the device idle.
        ASSERT_TRUE(wait_text("Close"));
        tap_text("Close");
        EXPECT_EQ(wait_exit(next.id), "exit 0") << "case " << i;
    }
}

TEST_F(Boot, TheMainApplicationRunsAndNothingElse)
{
    standin(k_mainapp);
    standin(k_test_program);
    push_real_package("TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin");
    devsim_ok({ "set", "usb-client", "Serial_Class" });
    auto launcher = boot();
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_EQ(started_paths(), (std::vector<std::string> { k_launcher, k_mainapp }));
    EXPECT_FALSE(std::filesystem::exists(m_device / "fs/Program Files/TavroApp/fwupgrader.exe"));
    // The port is not touched on this path.
    EXPECT_EQ(lines_of(devsim_ok({ "get", "usb-client" })), std::vector<std::string> { "Serial_Class" });
    EXPECT_TRUE(wait_text("Stand-in for \\Program Files\\TavroApp\\TAVRO_MAIN.exe"));
    auto windows = devsim_ok({ "windows" });
    EXPECT_NE(windows.find("E3C34CF2-FAFC-4769-A619-02D3C3B6C053\tstand-in TAVRO_MAIN.exe"), std::string::npos) << windows;
}

TEST_F(Boot, APackageIsHandedToTheUpgradeProgramAndTheLauncherWaits)
{
    push_real_package("TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin");
    devsim_ok({ "set", "usb-client", "Serial_Class" });
    auto launcher = boot();
    ASSERT_TRUE(wait_text("Cancel"));
    auto updater = find_started(k_updater);
    ASSERT_TRUE(updater);
    EXPECT_EQ(updater->command_line, "\\NAND\\TAVRO_Q8_FW.bin");
    // The program written is the one in the package, byte for byte.
    EXPECT_EQ(slurp(m_device / "fs/Program Files/TavroApp/fwupgrader.exe"), slurp(bin_dir() / "fwupgrader"));
    // The port was put back to its first client before the upgrade.
    EXPECT_EQ(lines_of(devsim_ok({ "get", "usb-client" })), std::vector<std::string> { "Mass_Storage_Class" });
    EXPECT_TRUE(wait_log("Setting  to Mass_Storage_Class Mode."));
    EXPECT_TRUE(running(launcher));
    EXPECT_EQ(launcher_window(), (std::vector<int> { 0, 0, 0, 0 }));

    // Cancel: the upgrade program tells the launcher it ended without upgrading; the warning.
    tap_text("Cancel");
    ASSERT_TRUE(wait_text(k_warning_en));
    EXPECT_EQ(launcher_window(), (std::vector<int> { 200, 150, 400, 107 }));
    EXPECT_EQ(wait_exit(updater->id), "exit 0");
    tap_text("OK");
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_TRUE(text_lines().empty());
}

TEST_F(Boot, TheUserStartingTheUpgradeEndsTheLauncher)
{
    push_real_package("TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin");
    devsim_ok({ "set", "ac", "on" });
    auto launcher = boot();
    ASSERT_TRUE(wait_text("Cancel"));
    auto ok = find_text("OK");
    ASSERT_TRUE(ok);
    // OK is offered once the updater has polled the external power; until then a tap does nothing.
    for (int tries = 0; tries < 100 && running(launcher); ++tries) {
        tap(ok->centre_x(), ok->centre_y());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_TRUE(wait_log("Launcher : upgrade started"));
    EXPECT_EQ(launcher_window(), std::vector<int> {}) << "the window is gone";
}

TEST_F(Boot, UnusablePackagesStartNothingAndShowNothing)
{
    struct Case {
        const char* what;
        PackageRecipe recipe;
        std::string result; // ExtractUpdater's code in the log
        bool extra_byte { false };
    };
    const Case cases[] = {
        { "another model text", { .model = "TAVRO K7" }, "-3" },
        { "the model text in other case", { .model = "Tavro Q8" }, "-3" },
        // fwpkg writes sound packages; the byte comes afterwards.
        { "a byte more than the header says", { .sections = { "--end" } }, "-1", true },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        push_package(cases[i].recipe);
        if (cases[i].extra_byte)
            std::ofstream(m_device / "fs/NAND/TAVRO_Q8_FW.bin", std::ios::binary | std::ios::app) << 'x';
        auto launcher = boot();
        EXPECT_TRUE(wait_log("ExtractUpdater(\\NAND\\TAVRO_Q8_FW.bin) = " + cases[i].result));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_TRUE(running(launcher));
        EXPECT_FALSE(find_started(k_updater));
        EXPECT_TRUE(text_lines().empty()) << join(text_lines());
        EXPECT_EQ(launcher_window(), (std::vector<int> { 0, 0, 0, 0 }));
        end_programs();
    }
}

TEST_F(Boot, OnlyThePackageOfTheDevicesModelIsChosen)
{
    struct Case {
        const char* product;
        std::vector<std::pair<std::string, std::string>> packages; // model, device path
        std::string chosen;                                         // "" when none is
    };
    const Case cases[] = {
        { "0x2205", { { "TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin" } }, "" },
        { "0x2205", { { "TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin" }, { "TAVRO Q8S", "\\NAND\\TAVRO_Q8S_FW.bin" } },
            "\\NAND\\TAVRO_Q8S_FW.bin" },
        { "0x2203", { { "TAVRO K7", "\\NAND\\TAVRO_K7_FW.bin" }, { "TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin" } },
            "\\NAND\\TAVRO_Q8_FW.bin" },
        { "0x2207", { { "TAVRO K7", "\\NAND\\TAVRO_K7_FW.bin" } }, "\\NAND\\TAVRO_K7_FW.bin" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        auto init = run("devsim", { "init", m_device.string(), "--product", cases[i].product });
        ASSERT_EQ(init.status, 0) << init.err;
        devsim_ok({ "reg", "delete", "HKLM\\Init", "Launch90" });
        for (auto* name : { "TAVRO_Q8_FW.bin", "TAVRO_Q8S_FW.bin", "TAVRO_K7_FW.bin" })
            std::filesystem::remove(m_device / "fs/NAND" / name);
        for (auto& [model, path] : cases[i].packages)
            push_package({ .model = model }, path);
        auto launcher = boot();
        if (cases[i].chosen.empty()) {
            ASSERT_TRUE(wait_text(k_warning_en));
            EXPECT_FALSE(find_started(k_updater));
        } else {
            ASSERT_TRUE(wait_log("ExtractUpdater(" + cases[i].chosen + ") = 1"));
            // The small stand-in carried by these packages is no program: nothing starts, the launcher waits.
            EXPECT_TRUE(wait_log("cannot start \\Program Files\\TavroApp\\fwupgrader.exe"));
            EXPECT_TRUE(running(launcher));
        }
        end_programs();
    }
}

TEST_F(Boot, TheMemoryCardTestProgramBeforeTheWarning)
{
    standin(k_test_program);
    auto launcher = boot();
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_EQ(started_paths(), (std::vector<std::string> { k_launcher, k_test_program }));
    EXPECT_TRUE(wait_log("stand-in \\SD Card\\Q8TestApp\\Q8TestMain.exe: started []"));
}

TEST_F(Boot, PowerKeyHeldPowersOffInEveryPhase)
{
    struct Case {
        const char* phase;
        bool package;
    };
    const Case cases[] = {
        { "waiting for the upgrade program", true },
        { "showing the warning", false },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].phase);
        std::filesystem::remove(m_device / "fs/NAND/TAVRO_Q8_FW.bin");
        if (cases[i].package)
            push_real_package("TAVRO Q8", "\\NAND\\TAVRO_Q8_FW.bin");
        devsim_ok({ "set", "power", "on" });
        auto launcher = boot();
        ASSERT_TRUE(wait_text(cases[i].package ? "Cancel" : k_warning_en));
        devsim_ok({ "set", "powerkey", "on" });
        EXPECT_TRUE(wait_setting("power", "off"));
        EXPECT_TRUE(wait_log("Launcher : power key held, power off"));
        devsim_ok({ "set", "powerkey", "off" });
        end_programs();
    }
}
