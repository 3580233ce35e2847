// The launcher's boot on fresh devices where its timers and its reading of the device decide: the
// USB check and the test-program check firing inside the message loop while the warning is shown,
// a product identifier that is missing, unreadable, of another type or of no package, and a main
// application that is there but cannot be started.
#include "launcher_scenario.h"

using namespace launcher_test;

namespace {

class BootEdges : public LauncherScenario {};

const std::string k_product_key = "HKLM\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class";

} // namespace

TEST_F(BootEdges, TimersInTheMessageLoopStartTheUsbProgramOrTheTestProgramWhileTheWarningShows)
{
    struct Case {
        const char* what;
        bool usb; // the cable plugged in (else: the test program appears on the memory card)
    };
    const Case cases[] = {
        { "cable plugged in", true },
        { "test program appears", false },
    };
    standin(k_usb_program);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(m_device / "fs/SD Card/Q8TestApp");
        devsim_ok({ "set", "cable", "off" });
        devsim_ok({ "set", "usb-client", "MtpClient" });
        auto launcher = boot();
        ASSERT_TRUE(wait_text(k_warning_en));
        EXPECT_TRUE(running(launcher));
        if (c.usb) {
            devsim_ok({ "set", "cable", "on" });
            EXPECT_TRUE(wait_started(k_usb_program));
            // TIMER_USBCHECK destroys the window: the launcher ends.
            EXPECT_EQ(wait_exit(launcher), "exit 0");
            EXPECT_EQ(find_started(k_usb_program)->command_line, "/L");
        } else {
            standin(k_test_program);
            EXPECT_TRUE(wait_started(k_test_program));
            // TIMER_TESTAPP only starts it: the warning and the launcher stay.
            EXPECT_TRUE(running(launcher));
            EXPECT_EQ(launcher_window(), (std::vector<int> { 200, 150, 400, 107 }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            int starts = 0;
            for (auto& program : started())
                starts += program.path == k_test_program;
            EXPECT_EQ(starts, 1) << "the timer is killed once it has started the program";
        }
        end_programs();
    }
}

TEST_F(BootEdges, ProductIdentifierMissingUnreadableOrOfAnotherTypeIs0x2201)
{
    struct Case {
        const char* what;
        std::vector<std::string> reg; // a devsim command that makes the identifier so
        bool q8_package_chosen;       // else no package belongs to the device: the warning
    };
    const Case cases[] = {
        { "missing", { "reg", "delete", k_product_key, "idProduct" }, true },
        { "key missing", { "reg", "delete", k_product_key }, true },
        { "text, not a DWORD", { "reg", "set", k_product_key, "idProduct", "sz", "0x2205" }, true },
        { "no package's product", { "reg", "set", k_product_key, "idProduct", "dword", "0x2209" }, false },
        { "the Q8S with a Q8 package", { "reg", "set", k_product_key, "idProduct", "dword", "0x2205" }, false },
    };
    push_package({ .model = "TAVRO Q8" });
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        devsim_ok({ "reg", "set", k_product_key, "idProduct", "dword", "0x2201" });
        devsim_ok(c.reg);
        auto launcher = boot();
        if (c.q8_package_chosen) {
            EXPECT_TRUE(wait_log("ExtractUpdater(\\NAND\\TAVRO_Q8_FW.bin) = 1"));
            EXPECT_TRUE(running(launcher));
        } else {
            EXPECT_TRUE(wait_text(k_warning_en));
            EXPECT_FALSE(find_started(k_updater));
        }
        end_programs();
    }
}

TEST_F(BootEdges, AMainApplicationThatCannotBeStartedLeadsToThePackage)
{
    // A file at the main application's path that is no program (a half-copied one, say).
    spit(scratch("not-a-program"), "not a program");
    devsim_ok({ "push", scratch("not-a-program").string(), k_mainapp });
    push_package({ .model = "TAVRO Q8" });
    auto launcher = boot();
    EXPECT_TRUE(wait_log("cannot start \\Program Files\\TavroApp\\TAVRO_MAIN.exe"));
    EXPECT_TRUE(wait_log("ExtractUpdater(\\NAND\\TAVRO_Q8_FW.bin) = 1"));
    EXPECT_TRUE(running(launcher));
}
