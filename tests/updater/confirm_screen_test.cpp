// The confirmation screen of the real fwupgrader on a fresh device: its texts with the installed and
// the package's versions, OK held back until external power is connected, and Cancel ending the
// program with the device's settings as they were.
#include "updater_scenario.h"

using namespace updater_test;

namespace {

const std::string k_backlight = "HKCU\\ControlPanel\\Backlight";
const std::string k_timeouts = "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts";
const std::string k_record = "\\Program Files\\TavroApp\\TR_PROGRAMVER.dat";
const std::string k_oem_strings = "HKLM\\TAVRO\\OEMSTRINGS";

// The settings ChangeAutoOff saves, with the values `devsim init` gives a new device.
struct Setting {
    std::string key;
    std::string value;
    std::string initial;
};
const std::vector<Setting> k_saved_settings = {
    { k_backlight, "UseBattery", "0x00000001" },
    { k_backlight, "UseExt", "0x00000001" },
    { k_backlight, "BatteryTimeout", "0x0000001e" },
    { k_backlight, "OldBatteryTimeout", "0x0000001e" },
    { k_backlight, "ACTimeout", "0x0000003c" },
    { k_backlight, "OldACTimeout", "0x0000003c" },
    { k_timeouts, "BattUserIdle", "0x0000003c" },
    { k_timeouts, "ACUserIdle", "0x0000012c" },
    { k_timeouts, "BattSystemIdle", "0x00000078" },
    { k_timeouts, "BattSuspend", "0x0000012c" },
    { k_timeouts, "ACSystemIdle", "0x00000258" },
    { k_timeouts, "ACSuspend", "0x00000000" },
};

// The button faces: blue while a button can be pressed, grey while it cannot.
bool is_disabled_face(Rgb c) { return std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12 && c.r > 120; }
bool is_enabled_face(Rgb c) { return c.b > c.r + 30; }

class ConfirmScreen : public UpdaterScenario {
protected:
    // A point of the OK button's face beside its label.
    POINT ok_face()
    {
        auto ok = find_text("OK");
        EXPECT_TRUE(ok);
        return ok ? POINT { ok->centre_x() - 30, ok->centre_y() } : POINT { 0, 0 };
    }

    ::testing::AssertionResult wait_ok(bool enabled)
    {
        POINT face = ok_face();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        Rgb seen {};
        do {
            seen = screenshot().at(face.x, face.y);
            if (enabled ? is_enabled_face(seen) : is_disabled_face(seen))
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return ::testing::AssertionFailure() << "the OK face is " << seen << ", expected it "
                                             << (enabled ? "enabled" : "disabled");
    }

    void cancel_and_wait(const std::string& id)
    {
        tap_text("Cancel");
        EXPECT_EQ(wait_exit(id), "exit 0");
    }
};

} // namespace

TEST_F(ConfirmScreen, TextsLayoutAndColours)
{
    // The soft input panel is up: the program puts it away before it shows anything.
    devsim_ok({ "set", "sip", "on" });
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Firmware file found."));
    EXPECT_EQ(devsim_ok({ "get", "sip" }), "off\n");
    EXPECT_EQ(text_lines(), (std::vector<std::string> { "Firmware file found.",
                                "To start upgrade, please connect adaptor.", "0.00 (00000000) -> 1.23", "OK", "Cancel" }));

    // Three lines, two buttons: 159 pixels high, centred; the lines are centred on the widest one.
    auto line1 = find_text("Firmware file found.");
    auto line2 = find_text("To start upgrade, please connect adaptor.");
    auto line3 = find_text("0.00 (00000000) -> 1.23");
    ASSERT_TRUE(line1 && line2 && line3);
    int box_width = 48 + line2->width + 27;
    int left = (800 - box_width) / 2;
    int top = (480 - 159) / 2;
    EXPECT_EQ(line2->x, left + 55);
    // Each line centred on its 20-pixel row.
    EXPECT_NEAR(line1->centre_y(), top + 30, 1);
    EXPECT_NEAR(line2->centre_y(), top + 50, 1);
    EXPECT_NEAR(line3->centre_y(), top + 75, 1);

    auto screen = screenshot();
    EXPECT_EQ(screen.at(5, 5), k_background_box);
    EXPECT_EQ(screen.at(left + 2, top + 2), k_box_panel);
    EXPECT_EQ(screen.at(left + box_width - 3, top + 159 - 3), k_box_panel);
    EXPECT_EQ(screen.at(left - 1, top + 2), k_background_box);
    EXPECT_EQ(screen.at(left + 7, top + 159 - 50), k_strip);
    // No caption while the box is shown (the part of it below the box).
    EXPECT_EQ(screen.at(400, 320), k_background_box);
    EXPECT_EQ(screen.at(340, 328), k_background_box);

    // While it runs, the backlight and idle time-outs are held off and their owners told.
    EXPECT_EQ(reg_get_when(k_backlight, "UseBattery", "0x00000000"), "0x00000000");
    EXPECT_EQ(reg_get_when(k_backlight, "UseExt", "0x00000000"), "0x00000000");
    EXPECT_EQ(reg_get_when(k_timeouts, "BattUserIdle", "0x00000000"), "0x00000000");
    EXPECT_EQ(reg_get_when(k_timeouts, "ACUserIdle", "0x00000000"), "0x00000000");
    EXPECT_EQ(reg_get(k_timeouts, "BattSuspend"), "0x0000012c");
    auto events = devsim_ok({ "events" });
    EXPECT_NE(events.find("BackLightChangeEvent\t1"), std::string::npos) << events;
    EXPECT_NE(events.find("PowerManager/ReloadActivityTimeouts\t1"), std::string::npos) << events;

    auto log = log_lines();
    std::vector<std::string> expected_order = { "CFirmware::CFirmware()", "WinMain::InitInstance()",
        "CFirmware::Initialize()", "CFirmware::GetHeader()", "WinMain::ChangeAutoOff()" };
    size_t next = 0;
    for (auto& line : log) {
        if (next < expected_order.size() && line.find("fwupgrader.exe: ") == 0
            && line.find(expected_order[next]) != std::string::npos)
            ++next;
    }
    EXPECT_EQ(next, expected_order.size()) << "start-up lines out of order:\n" << slurp(m_device / "log" / "debug.log");

    cancel_and_wait(id);
}

TEST_F(ConfirmScreen, OkFollowsExternalPower)
{
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("0.00 (00000000) -> 1.23"));
    ASSERT_TRUE(wait_ok(false));

    // Without external power OK cannot be pressed: the screen stays as it is.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    tap_text("OK");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(is_disabled_face(screenshot().at(ok_face().x, ok_face().y)));
    EXPECT_TRUE(find_text("Firmware file found."));
    EXPECT_TRUE(running(id));

    devsim_ok({ "set", "ac", "on" });
    EXPECT_TRUE(wait_ok(true));
    devsim_ok({ "set", "ac", "off" });
    EXPECT_TRUE(wait_ok(false));
    devsim_ok({ "set", "ac", "on" });
    EXPECT_TRUE(wait_ok(true));

    cancel_and_wait(id);
    EXPECT_EQ(devsim_ok({ "get", "power" }), "on\n");
}

TEST_F(ConfirmScreen, CancelEndsWithTheSettingsAsTheyWere)
{
    // A device without "OldACTimeout" ends the run with it present and 0.
    devsim_ok({ "reg", "delete", k_backlight, "OldACTimeout" });
    devsim_ok({ "reg", "set", k_timeouts, "ACSuspend", "dword", "0x1234" });
    push_bootloader_package();
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    EXPECT_EQ(reg_get_when(k_backlight, "UseExt", "0x00000000"), "0x00000000");

    // Lifting the finger anywhere after pressing Cancel is a Cancel.
    auto cancel = find_text("Cancel");
    ASSERT_TRUE(cancel);
    devsim_ok({ "press", std::to_string(cancel->centre_x()), std::to_string(cancel->centre_y()) });
    devsim_ok({ "release", "20", "20" });
    EXPECT_EQ(wait_exit(id), "exit 0");

    for (auto& setting : k_saved_settings) {
        std::string expected = setting.initial;
        if (setting.value == "OldACTimeout")
            expected = "0x00000000";
        if (setting.value == "ACSuspend")
            expected = "0x00001234";
        EXPECT_EQ(reg_get(setting.key, setting.value), expected) << setting.value;
    }
    EXPECT_EQ(reg_get("HKLM\\Drivers\\Builtin\\Pio", "OffType"), "0x00000000");
    EXPECT_EQ(devsim_ok({ "get", "power" }), "on\n");
    // The package stays for another time.
    EXPECT_TRUE(std::filesystem::exists(m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin"));
}

TEST_F(ConfirmScreen, SettingsSavedBeforeAPowerCutComeBackAtTheNextRun)
{
    push_bootloader_package();
    start();
    ASSERT_TRUE(wait_text("Cancel"));
    EXPECT_EQ(reg_get_when(k_backlight, "UseBattery", "0x00000000"), "0x00000000");
    devsim_ok({ "cut-power" });

    // The next run saves the user's values, not the ones the cut run left switched off, and Cancel
    // puts them back and forgets the record.
    auto id = start();
    ASSERT_TRUE(wait_text("Cancel"));
    tap_text("Cancel");
    EXPECT_EQ(wait_exit(id), "exit 0");
    for (auto& setting : k_saved_settings)
        EXPECT_EQ(reg_get(setting.key, setting.value), setting.initial) << setting.value;
    EXPECT_EQ(devsim({ "reg", "get", "HKLM\\TAVRO\\UPDATER" }).status, 1);
}

TEST_F(ConfirmScreen, InstalledVersion)
{
    struct Case {
        std::optional<std::string> record;                      // the version record's text
        std::optional<std::pair<std::string, std::string>> oem; // OEMBuildVersion, OEMBuildDate
        std::string package_version;
        std::string expected_line;
    };
    std::vector<Case> cases = {
        { std::nullopt, std::nullopt, "1.23", "0.00 (00000000) -> 1.23" },
        { "ProgramVersion=2.10\nProgramBuildDate=20240131\n", std::pair { "1.05", "20230815" }, "1.23",
            "2.10 (20240131) -> 1.23" },
        { "ProgramVersion=2.10\r\nProgramBuildDate=20240131", std::nullopt, "3.0", "2.10 (20240131) -> 3.0" },
        // A record with only its first line falls back to the registry.
        { "ProgramVersion=2.10\n", std::pair { "1.05", "20230815" }, "1.23", "1.05 (20230815) -> 1.23" },
        { std::nullopt, std::pair { "1.05", "20230815" }, "1.23", "1.05 (20230815) -> 1.23" },
        // Registry texts that do not fit their buffers are not read.
        { std::nullopt, std::pair { "1.05678", "2023081599" }, "1.23", "0.00 (00000000) -> 1.23" },
        // A record version longer than five characters leaves the record unmatched; a longer date is
        // cut at nine characters.
        { "ProgramVersion=12.3456\nProgramBuildDate=20240131\n", std::nullopt, "1.23", "0.00 (00000000) -> 1.23" },
        { "ProgramVersion=2.10\nProgramBuildDate=2024013199\n", std::nullopt, "1.23", "2.10 (202401319) -> 1.23" },
        // The line holds 36 characters.
        { std::nullopt, std::nullopt, "1.23.4567.89012-rc1", "0.00 (00000000) -> 1.23.4567.89012-r" },
    };
    auto record_path = m_device / "fs" / "Program Files" / "TavroApp" / "TR_PROGRAMVER.dat";
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        auto& c = cases[i];
        std::filesystem::remove(record_path);
        if (c.record)
            spit(record_path, *c.record);
        devsim({ "reg", "delete", k_oem_strings });
        if (c.oem) {
            devsim_ok({ "reg", "set", k_oem_strings, "OEMBuildVersion", "sz", c.oem->first });
            devsim_ok({ "reg", "set", k_oem_strings, "OEMBuildDate", "sz", c.oem->second });
        }
        push_package({ .version = c.package_version, .sections = { "--end" } });
        auto id = start();
        ASSERT_TRUE(wait_text("Cancel"));
        auto lines = text_lines();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[2], c.expected_line);
        cancel_and_wait(id);
    }
}
