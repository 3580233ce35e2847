// Whole runs of the real fwupgrader: an update to the finished box and the power-off after OK, and
// the engine's messages that hold the worker until the user has read them.
#include "updater_scenario.h"

using namespace updater_test;

namespace {

const std::string k_backlight = "HKCU\\ControlPanel\\Backlight";
const std::string k_timeouts = "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts";

class UpdateRun : public UpdaterScenario {
protected:
    // Connects external power, waits until OK can be pressed, and presses it.
    void confirm()
    {
        devsim_ok({ "set", "ac", "on" });
        ASSERT_TRUE(wait_text("Firmware file found."));
        auto ok = find_text("OK");
        ASSERT_TRUE(ok);
        // OK turns blue once the power poll has seen the adaptor.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        while (std::chrono::steady_clock::now() < deadline) {
            Rgb face = screenshot().at(ok->centre_x() - 30, ok->centre_y());
            if (face.b > face.r + 30)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        tap(ok->centre_x(), ok->centre_y());
    }

    std::vector<std::string> program_log()
    {
        std::vector<std::string> lines;
        for (auto& line : log_lines()) {
            if (line.rfind("fwupgrader.exe: ", 0) == 0)
                lines.push_back(line.substr(16));
        }
        return lines;
    }
};

bool contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (auto& line : lines) {
        if (line.find(text) != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

TEST_F(UpdateRun, FullUpdateEndsWithPowerOff)
{
    devsim_ok({ "reg", "set", "HKLM\\TAVRO\\CONFIG", "Mode", "dword", "3" });
    devsim_ok({ "reg", "delete", k_backlight, "OldACTimeout" });
    push_bootloader_package();
    auto id = start();
    confirm();

    ASSERT_TRUE(wait_text("Turning off to complete upgrade."));
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Turning off to complete upgrade.", "OK" }));
    auto line = find_text("Turning off to complete upgrade.");
    auto ok = find_text("OK");
    ASSERT_TRUE(line && ok);
    // One line, one button: 114 high, the button centred under the line.
    int top = (480 - 114) / 2;
    EXPECT_NEAR(line->centre_y(), top + 30, 1);
    int box_width = 48 + line->width + 27;
    int button_x = (800 - box_width) / 2 + (box_width - 90) / 2;
    EXPECT_NEAR(ok->centre_x(), button_x + 44, 2);
    auto screen = screenshot();
    EXPECT_EQ(screen.at(5, 475), k_background_box);
    EXPECT_EQ(screen.at(400, top + 2), k_box_panel);

    // The update itself: boot area written, configuration key and package gone.
    EXPECT_EQ(slurp(m_device / "hw" / "boot.img"), std::string(3000, 'E'));
    EXPECT_EQ(devsim({ "reg", "get", "HKLM\\TAVRO\\CONFIG" }).status, 1);
    EXPECT_FALSE(std::filesystem::exists(m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin"));
    EXPECT_EQ(devsim_ok({ "get", "power" }), "on\n");

    tap(ok->centre_x(), ok->centre_y());
    EXPECT_EQ(wait_exit(id), "exit 0");

    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
    EXPECT_EQ(reg_get("HKLM\\Drivers\\Builtin\\Pio", "OffType"), "0x00000001");
    EXPECT_EQ(reg_get(k_backlight, "UseBattery"), "0x00000001");
    EXPECT_EQ(reg_get(k_backlight, "UseExt"), "0x00000001");
    EXPECT_EQ(reg_get(k_backlight, "OldACTimeout"), "0x00000000");
    EXPECT_EQ(reg_get(k_timeouts, "BattUserIdle"), "0x0000003c");
    EXPECT_EQ(reg_get(k_timeouts, "ACUserIdle"), "0x0000012c");
    EXPECT_EQ(slurp(m_device / "hw" / "spk1.journal"), "code=0x80002004 input=0 ok\n");
    // Restored before the power-off and again after the loop: the owners are told both times (and
    // once when the settings were switched off at the start).
    auto events = devsim_ok({ "events" });
    EXPECT_NE(events.find("BackLightChangeEvent\t3"), std::string::npos) << events;

    auto log = program_log();
    EXPECT_TRUE(contains(log, "CFirmware::Firm_Start()"));
    EXPECT_FALSE(contains(log, "Fail to Open SPK Handle."));
    EXPECT_FALSE(contains(log, "IOCTL_SPK_POWEROFF"));
    EXPECT_TRUE(contains(log, "CFirmware::~CFirmware()"));
}

TEST_F(UpdateRun, SpeakerFailuresAreOnlyLogged)
{
    struct Case {
        std::string fault;
        std::string logged;
    };
    std::vector<Case> cases = {
        { "open:SPK1:", "Fail to Open SPK Handle." },
        { "ioctl:SPK1:0x80002004", "Error: IOCTL_SPK_POWEROFF is failed!!" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        devsim_ok({ "set", "power", "on" });
        push_bootloader_package();
        auto id = start();
        confirm();
        ASSERT_TRUE(wait_text("Turning off to complete upgrade."));
        devsim_ok({ "fault", "add", cases[i].fault });
        tap_text("OK");
        EXPECT_EQ(wait_exit(id), "exit 0");
        EXPECT_TRUE(contains(program_log(), cases[i].logged));
        EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
        EXPECT_EQ(reg_get("HKLM\\Drivers\\Builtin\\Pio", "OffType"), "0x00000001");
        devsim_ok({ "fault", "clear" });
    }
}

TEST_F(UpdateRun, NoticeAndRetryHoldTheWorker)
{
    // The boot loader's disk cannot be opened once: its code (kind 1), then the restart notice
    // (kind 3); the second pass succeeds.
    push_bootloader_package();
    auto id = start();
    devsim_ok({ "fault", "add", "open:DSK1:" });
    confirm();

    ASSERT_TRUE(wait_text("(SPL-0006)"));
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Firmware upgrade failed", "(SPL-0006)", "OK" }));
    auto screen = screenshot();
    EXPECT_EQ(screen.at(5, 5), k_background_box);
    // The worker waits for the user: nothing moves on while the box is up.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Firmware upgrade failed", "(SPL-0006)", "OK" }));
    EXPECT_FALSE(contains(program_log(), "EBOOT SPL Write Done."));

    tap_text("OK");
    ASSERT_TRUE(wait_text("Will restart upgrade process."));
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Firmware upgrade failed.", "Will restart upgrade process.", "OK" }));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_FALSE(contains(program_log(), "EBOOT SPL Write Done."));

    tap_text("OK");
    ASSERT_TRUE(wait_text("Turning off to complete upgrade."));
    EXPECT_TRUE(contains(program_log(), "EBOOT SPL Write Done."));
    tap_text("OK");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
}

TEST_F(UpdateRun, SecondFailureIsFatalAndPowersOff)
{
    push_bootloader_package();
    auto id = start();
    devsim_ok({ "fault", "add", "open:DSK1:", "--count", "0" });
    confirm();
    ASSERT_TRUE(wait_text("(SPL-0006)"));
    tap_text("OK");
    ASSERT_TRUE(wait_text("Will restart upgrade process."));
    tap_text("OK");
    ASSERT_TRUE(wait_text("(SPL-0006)"));
    tap_text("OK");
    ASSERT_TRUE(wait_text("contact repair center near you."));
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Firmware upgrade failed.",
                                "If the system is not booted, contact repair center near you.", "OK" }));
    tap_text("OK");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
    EXPECT_EQ(reg_get("HKLM\\Drivers\\Builtin\\Pio", "OffType"), "0x00000001");
    // The package stays for another try.
    EXPECT_TRUE(std::filesystem::exists(m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin"));
}

TEST_F(UpdateRun, DamagedPackageFoundByTheChecksum)
{
    // One byte of the package changed behind its header: the checksum step reports it as damaged
    // (kind 2), nothing of the sections is carried out, and OK powers the device off.
    push_bootloader_package();
    auto package = m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin";
    std::string bytes = slurp(package);
    bytes[100] = char(bytes[100] + 1);
    spit(package, bytes);
    auto id = start();
    confirm();
    ASSERT_TRUE(wait_text("Firmware file is damaged. "));
    EXPECT_FALSE(std::filesystem::exists(m_device / "hw" / "boot.img"));
    tap_text("OK");
    EXPECT_EQ(wait_exit(id), "exit 0");
    EXPECT_EQ(devsim_ok({ "get", "power" }), "off\n");
    EXPECT_TRUE(std::filesystem::exists(package));
}
