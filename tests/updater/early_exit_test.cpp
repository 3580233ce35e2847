// The ways fwupgrader ends before an update can start: a device it is not made for or a command
// line without a path (the system's message box, exit code -1), and a package it refuses (its own
// box, OK ends the program).
#include "updater_scenario.h"

using namespace updater_test;

namespace {

class EarlyExit : public UpdaterScenario {};

} // namespace

TEST_F(EarlyExit, WrongDeviceOrPathShowsTheSystemBox)
{
    struct Case {
        std::vector<std::vector<std::string>> setup; // devsim commands
        std::string command_line;
        std::string expected_text;
    };
    const std::string k_product_key = "HKLM\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class";
    std::vector<Case> cases = {
        { { { "set", "oem", "TAVRO SYSTEMS,Inc/Q9" } }, k_package, "This application is for TAVRO products only." },
        { { { "set", "oem", "tavro systems,inc/q8" } }, k_package, "This application is for TAVRO products only." },
        { { { "reg", "set", k_product_key, "idProduct", "dword", "0x2202" } }, k_package,
            "This application is for TAVRO products only." },
        { { { "reg", "delete", k_product_key, "idProduct" } }, k_package, "This application is for TAVRO products only." },
        { { { "reg", "set", k_product_key, "idProduct", "sz", "8705" } }, k_package,
            "This application is for TAVRO products only." },
        // The device is checked before the path.
        { { { "set", "oem", "OTHER" } }, "NAND\\TAVRO_Q8_FW.bin", "This application is for TAVRO products only." },
        { {}, "NAND\\TAVRO_Q8_FW.bin", "Wrong Path" },
        { {}, "", "Wrong Path" },
        { {}, "\\NAND\\" + std::string(260, 'x'), "Wrong Path" },
        { { { "set", "lang", "0x0412" } }, "x", "경로가 올바르지 않습니다." },
        { { { "set", "lang", "0x0407" } }, k_package, "Wrong Path" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        auto& c = cases[i];
        ASSERT_EQ(run("devsim", { "init", m_device.string() }).status, 0);
        for (auto& command : c.setup)
            devsim_ok(command);
        if (i == cases.size() - 1) {
            // A good path on a German device starts normally; the only box is the confirmation.
            push_bootloader_package();
            auto id = start(c.command_line);
            ASSERT_TRUE(wait_text("Firmware Datei gefunden."));
            tap_text("Cancel");
            EXPECT_EQ(wait_exit(id), "exit 0");
            continue;
        }
        auto id = start(c.command_line);
        ASSERT_TRUE(wait_text(c.expected_text));
        EXPECT_TRUE(running(id)) << "the box waits for its OK";
        // Nothing of the update's own window or settings exists yet.
        EXPECT_EQ(devsim_ok({ "windows" }).find("FIRMWAREUPDATE"), std::string::npos);
        EXPECT_EQ(reg_get("HKCU\\ControlPanel\\Backlight", "UseBattery"), "0x00000001");
        tap_text("OK");
        EXPECT_EQ(wait_exit(id), "exit -1");
    }
}

TEST_F(EarlyExit, RefusedPackageShowsItsMessage)
{
    struct Case {
        std::optional<PackageRecipe> package; // none: no package file
        std::string expected_text;
        std::string appended {};            // bytes added behind the package
    };
    std::string eboot = scratch("eboot.nb0").string();
    std::vector<Case> cases = {
        { std::nullopt, "Cannot open the firmware file." },
        { PackageRecipe { .model = "TAVRO K7", .sections = { "--bootloader", eboot } }, "Incorrect firmware." },
        { PackageRecipe { .model = "TAVRO Q8S", .sections = { "--bootloader", eboot } }, "Incorrect firmware." },
        // A size that does not match the header.
        { PackageRecipe { .sections = { "--bootloader", eboot } }, "Incorrect firmware.", "x" },
        // Acceptance bits that make the header unusable.
        { PackageRecipe { .sections = { "--bootloader", eboot }, .extra = { "--accept", "0x200" } }, "Incorrect firmware." },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        std::filesystem::remove(m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin");
        if (cases[i].package)
            push_package(*cases[i].package);
        if (!cases[i].appended.empty()) {
            auto package = m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin";
            spit(package, slurp(package) + cases[i].appended);
        }
        auto id = start();
        ASSERT_TRUE(wait_text(cases[i].expected_text));
        EXPECT_EQ(text_lines(), (std::vector<std::string> { cases[i].expected_text, "OK" }));
        EXPECT_EQ(screenshot().at(5, 5), k_background_box);
        tap_text("OK");
        EXPECT_EQ(wait_exit(id), "exit 0");
        EXPECT_EQ(devsim_ok({ "get", "power" }), "on\n");
    }
}

TEST_F(EarlyExit, DamagedPackage)
{
    // Too short for a header, and a header that cannot be read.
    push_bootloader_package();
    auto package = m_device / "fs" / "NAND" / "TAVRO_Q8_FW.bin";
    std::string bytes = slurp(package);
    struct Case {
        std::string content;
        std::string fault;
    };
    std::vector<Case> cases = { { bytes.substr(0, 76), "" }, { bytes.substr(0, 10), "" },
        { bytes, "read:" + k_package } };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        spit(package, cases[i].content);
        if (!cases[i].fault.empty())
            devsim_ok({ "fault", "add", cases[i].fault });
        auto id = start();
        ASSERT_TRUE(wait_text("Firmware file is damaged. "));
        auto lines = text_lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Firmware file is damaged. ");
        EXPECT_EQ(lines[1].rfind("Please download again from ", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2], "OK");
        tap_text("OK");
        EXPECT_EQ(wait_exit(id), "exit 0");
        devsim_ok({ "fault", "clear" });
    }
}
