// An update cut by a power loss finishes at the next boot: fresh devices with a real package (the
// real fwupgrader in it, an archive that carries the main application), the power cut at a chosen
// call or from the desk, then `devsim boot` and OK on every box as a user gives it. Each case ends
// with the device updated as an uninterrupted update leaves it, or refusing to start inside the flash
// window until `devsim recover` brings it back.
#include "../launcher/launcher_scenario.h"

using namespace launcher_test;

namespace {

const std::string k_record_key = "HKLM\\TAVRO\\UPDATER";
const std::string k_page_write = "ioctl:DSK1:0x00222804";

enum class Order {
    MainFirst,
    MainMiddle,
    MainLast,
    MainAlone,
};

class Resume : public LauncherScenario {
protected:
    void SetUp() override
    {
        LauncherScenario::SetUp();
        if (HasFatalFailure())
            return;
        prepare_device();
    }

    // On AC, with two files the deletion list names.
    void prepare_device()
    {
        devsim_ok({ "set", "ac", "on" });
        spit(scratch("old"), "old player\r\n");
        devsim_ok({ "push", scratch("old").string(), "\\Windows\\old_player.dll" });
        devsim_ok({ "push", scratch("old").string(), "\\NAND\\old_settings.dat" });
        m_settings_before = settings();
    }

    // A new device in place of the last case's.
    void new_device()
    {
        devsim_ok({ "cut-power" });
        std::filesystem::remove_all(m_device);
        ASSERT_EQ(run("devsim", { "init", m_device.string() }).status, 0);
        devsim_ok({ "reg", "delete", "HKLM\\Init", "Launch90" });
        prepare_device();
    }

    // The archive's files, in the archive's order; the main application where `order` puts it.
    void make_package(Order order)
    {
        auto app = scratch("app");
        spit(app / "Program Files/TavroApp/TAVRO_MAIN.exe", slurp(bin_dir() / "devsim-standin"));
        std::vector<std::string> others;
        if (order != Order::MainAlone) {
            spit(app / "Program Files/TavroApp/data/a.dat", std::string(5000, 'a'));
            spit(app / "Program Files/TavroApp/data/b.dat", std::string(40000, 'b'));
            spit(app / "Windows/Fonts/font.ttf", std::string(3000, 'f'));
            others = { "Program Files/TavroApp/data/a.dat", "Program Files/TavroApp/data/b.dat", "Windows/Fonts/font.ttf" };
        }
        m_files = others;
        size_t at = order == Order::MainFirst ? 0 : order == Order::MainMiddle ? 1 : others.size();
        m_files.insert(m_files.begin() + long(at), "Program Files/TavroApp/TAVRO_MAIN.exe");
        std::string names;
        for (auto& file : m_files)
            names += " '" + file + "'";
        std::filesystem::remove(scratch("app.zip"));
        ASSERT_EQ(std::system(("cd '" + app.string() + "' && zip -q -X ../app.zip" + names).c_str()), 0);
        spit(scratch("delete.txt"), "\\Windows\\old_player.dll\r\n\\NAND\\old_settings.dat\r\n");
        spit(scratch("eboot.bin"), std::string(6000, 'E'));
        spit(scratch("nk.bin"), std::string(3 * 4096 + 100, 'K'));
        auto created = run("fwpkg", { "create", "-o", scratch("package.bin").string(), "--model", "TAVRO Q8", "--version",
                                        "2.00", "--delete-list", scratch("delete.txt").string(), "--bootloader",
                                        scratch("eboot.bin").string(), "--system-image", scratch("nk.bin").string(),
                                        "--archive", scratch("app.zip").string() });
        ASSERT_EQ(created.status, 0) << created.err;
        devsim_ok({ "push", scratch("package.bin").string(), k_package });
    }

    std::string settings()
    {
        return devsim_ok({ "reg", "export", "HKCU\\ControlPanel\\Backlight" })
            + devsim_ok({ "reg", "export", "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts" });
    }

    bool powered_off_and_idle()
    {
        return devsim_ok({ "get", "power" }) == "off\n" && devsim_ok({ "ps" }).empty();
    }

    // OK on the confirmation, once it can be pressed, at the place the screen showed it. Once given,
    // the confirmation may stay on screen a while (the program records the update before it
    // repaints) and then go at any moment, with the power when a cut point fires: another tap, or
    // another look for the button, would race that.
    ::testing::AssertionResult confirm()
    {
        if (auto shown = wait_text("Cancel"); !shown)
            return shown;
        auto ok = find_text("OK");
        if (!ok)
            return ::testing::AssertionFailure() << "no OK beside Cancel\n" << device_report();
        if (auto enabled = wait_enabled(*ok); !enabled)
            return enabled;
        tap(ok->centre_x(), ok->centre_y());
        return ::testing::AssertionSuccess();
    }

    // Boots, gives OK on the confirmation, and waits until an armed cut point has cut the power.
    ::testing::AssertionResult boot_until_cut()
    {
        SCOPED_TRACE("booting until the cut");
        devsim_ok({ "boot" });
        if (auto confirmed = confirm(); !confirmed)
            return confirmed;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        while (std::chrono::steady_clock::now() < deadline) {
            if (powered_off_and_idle())
                return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return ::testing::AssertionFailure() << "the power was never cut\n" << device_report();
    }

    // OK on every box a user is shown until the update has ended: "off" (the upgrade program
    // powered the device off), "main" (the main application started), or what was on screen last.
    // Each box is given OK once, from the screen as one look saw it (the confirmation's once it can
    // be pressed); it stays on screen until the program has acted on it, and a second OK on the
    // finished box would start its power-off timer again.
    std::string finish()
    {
        SCOPED_TRACE("OK on every box until the update has ended");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
        std::string last;
        std::string given; // the box last given OK, until the screen shows something else
        while (std::chrono::steady_clock::now() < deadline) {
            if (devsim_ok({ "windows" }).find("stand-in TAVRO_MAIN.exe") != std::string::npos)
                return "main";
            auto shown = texts();
            std::string lines;
            std::optional<ScreenText> ok;
            bool cancel = false;
            for (auto& text : shown) {
                lines += text.text + "\n";
                if (text.text == "OK")
                    ok = text;
                cancel = cancel || text.text == "Cancel";
            }
            last = lines;
            if (ok) {
                if (lines != given) {
                    if (cancel) {
                        if (auto enabled = wait_enabled(*ok); !enabled)
                            return "stuck: " + std::string(enabled.message());
                    }
                    tap(ok->centre_x(), ok->centre_y());
                    given = lines;
                }
            } else {
                given.clear();
                if (powered_off_and_idle())
                    return "off";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "stuck: " + last + device_report();
    }

    // The device as an uninterrupted update leaves it.
    void expect_updated()
    {
        for (auto& file : m_files)
            EXPECT_EQ(slurp(m_device / "fs" / file), slurp(scratch("app") / file)) << file;
        EXPECT_FALSE(std::filesystem::exists(m_device / "fs/Windows/old_player.dll"));
        EXPECT_FALSE(std::filesystem::exists(m_device / "fs/NAND/old_settings.dat"));
        EXPECT_FALSE(std::filesystem::exists(m_device / "fs/NAND/TAVRO_Q8_FW.bin"));
        EXPECT_FALSE(std::filesystem::exists(m_device / "fs/NAND/EBOOT.rom"));
        EXPECT_EQ(devsim({ "nand", "compare", scratch("nk.bin").string() }).status, 0);
        EXPECT_EQ(devsim({ "nand", "compare", "--boot", scratch("eboot.bin").string() }).status, 0);
        EXPECT_EQ(devsim({ "reg", "get", k_record_key }).status, 1) << "the record of the update is left";
        EXPECT_EQ(devsim({ "reg", "get", "HKLM\\TAVRO\\CONFIG" }).status, 1);
        EXPECT_EQ(settings(), m_settings_before);
        EXPECT_FALSE(std::filesystem::exists(m_device / "hw/boot.programming"));
        EXPECT_FALSE(std::filesystem::exists(m_device / "hw/nand.programming"));
    }

    struct CutCase {
        const char* what;
        Order order;
        std::string point;
        int nth;
        bool flash_window; // the next boot refuses until the system image is recovered
    };

    // A fresh device, the package, the power cut at the point, then boots and OK until updated.
    void cut_and_finish(const CutCase& c)
    {
        SCOPED_TRACE(c.what);
        new_device();
        make_package(c.order);
        devsim_ok({ "fault", "add", c.point, "--nth", std::to_string(c.nth), "--cut-power" });
        ASSERT_TRUE(boot_until_cut());
        devsim_ok({ "fault", "clear" });
        EXPECT_EQ(devsim({ "reg", "get", k_record_key, "Package" }).out, k_package + "\n");

        auto booted = devsim({ "boot" });
        if (c.flash_window) {
            EXPECT_EQ(booted.status, 1);
            EXPECT_EQ(booted.err, "devsim boot: the system image is incomplete: the player does not start; recovery "
                                  "needed (devsim recover)\n");
            EXPECT_EQ(devsim_ok({ "ps" }), "");
            // The recovery writes the image the device is updated to; the update then runs again.
            devsim_ok({ "recover", "--system-image", scratch("nk.bin").string() });
            booted = devsim({ "boot" });
        }
        ASSERT_EQ(booted.status, 0) << booted.err;
        EXPECT_EQ(finish(), "off");
        expect_updated();
        EXPECT_TRUE(wait_log("Launcher : resuming the update of \\NAND\\TAVRO_Q8_FW.bin"));
        devsim_ok({ "cut-power" });
    }

    std::string m_settings_before;
    std::vector<std::string> m_files; // the archive's files, in its order
};

} // namespace

TEST_F(Resume, ACutAtEachStepFinishesAtTheNextBoot)
{
    // The main application is the archive's first entry: from the archive on it is whole.
    const CutCase cases[] = {
        { "checksum", Order::MainFirst, "read:" + k_package, 4, false },
        { "deletion list", Order::MainFirst, "delete:\\NAND\\old_settings.dat", 1, false },
        { "boot loader staged", Order::MainFirst, "write:\\NAND\\EBOOT.rom", 1, false },
        { "system image, third block", Order::MainFirst, k_page_write, 3, true },
        { "archive, after the main application", Order::MainFirst, "create:\\Program Files\\TavroApp\\data\\a.dat", 1, false },
    };
    for (auto& c : cases)
        cut_and_finish(c);
}

TEST_F(Resume, WhereverTheArchivePutsTheMainApplicationACutAfterItFinishesAtTheNextBoot)
{
    const CutCase cases[] = {
        { "main application in the middle", Order::MainMiddle, "create:\\Program Files\\TavroApp\\data\\b.dat", 1, false },
        { "main application last, before the package is deleted", Order::MainLast, "delete:" + k_package, 1, false },
        { "main application alone, before the package is deleted", Order::MainAlone, "delete:" + k_package, 1, false },
    };
    for (auto& c : cases)
        cut_and_finish(c);
}

TEST_F(Resume, ACutOnTheFinishedBoxWritesTheSettingsBackAtTheNextBoot)
{
    make_package(Order::MainFirst);
    devsim_ok({ "boot" });
    ASSERT_TRUE(confirm());
    ASSERT_TRUE(wait_text("Turning off to complete upgrade."));
    EXPECT_NE(settings(), m_settings_before) << "the time-outs are off while the box waits";
    devsim_ok({ "cut-power" });

    devsim_ok({ "boot" });
    EXPECT_EQ(finish(), "main");
    EXPECT_TRUE(wait_log("Launcher : saved settings written back"));
    expect_updated();
}

TEST_F(Resume, CancelOnAResumedUpdateShowsTheWarningAndTheNextBootResumesAgain)
{
    make_package(Order::MainFirst);
    devsim_ok({ "fault", "add", "create:\\Program Files\\TavroApp\\data\\a.dat", "--cut-power" });
    ASSERT_TRUE(boot_until_cut());
    devsim_ok({ "fault", "clear" });

    auto launcher = boot();
    ASSERT_TRUE(wait_text("Cancel"));
    tap_text("Cancel");
    // Half updated: the main application is whole but is not started; the warning says what to do.
    EXPECT_TRUE(wait_text(k_warning_en));
    EXPECT_TRUE(running(launcher));
    EXPECT_FALSE(find_started(k_mainapp));
    EXPECT_EQ(devsim({ "reg", "get", k_record_key, "Package" }).out, k_package + "\n");
    EXPECT_EQ(settings(), m_settings_before) << "Cancel writes the settings back";
    devsim_ok({ "cut-power" });

    devsim_ok({ "boot" });
    EXPECT_EQ(finish(), "off");
    expect_updated();
}

TEST_F(Resume, ARecordWhosePackageWasRemovedByHandIsForgottenAndItsSettingsWrittenBack)
{
    // What a cut leaves when the update's package is gone: the record and the time-outs switched off.
    spit(scratch("record.reg"),
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\TAVRO\\UPDATER]\n\"Package\"=\"\\\\NAND\\\\TAVRO_Q8_FW.bin\"\n"
        "\"SavedSettings\"=hex:01,00,00,00,01,00,00,00,1e,00,00,00,1e,00,00,00,3c,00,00,00,3c,00,00,00,"
        "3c,00,00,00,2c,01,00,00,78,00,00,00,2c,01,00,00,58,02,00,00,00,00,00,00\n");
    devsim_ok({ "reg", "import", scratch("record.reg").string() });
    devsim_ok({ "reg", "set", "HKCU\\ControlPanel\\Backlight", "UseBattery", "dword", "0" });
    devsim_ok({ "reg", "set", "HKLM\\System\\CurrentControlSet\\Control\\Power\\TimeOuts", "ACUserIdle", "dword", "0" });
    standin(k_mainapp);

    auto launcher = boot();
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_TRUE(wait_started(k_mainapp));
    EXPECT_EQ(settings(), m_settings_before);
    EXPECT_EQ(devsim({ "reg", "get", k_record_key }).status, 1);
    EXPECT_TRUE(wait_log("Launcher : the update of \\NAND\\TAVRO_Q8_FW.bin has no package left"));
}

TEST_F(Resume, AnEmptyRecordKeyLeftByACutGoesAtTheNextBoot)
{
    // A cut between the deletion of the record's last value and that of its key.
    spit(scratch("empty.reg"), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\TAVRO\\UPDATER]\n");
    devsim_ok({ "reg", "import", scratch("empty.reg").string() });
    standin(k_mainapp);

    auto launcher = boot();
    EXPECT_EQ(wait_exit(launcher), "exit 0");
    EXPECT_TRUE(wait_started(k_mainapp));
    EXPECT_EQ(devsim({ "reg", "get", k_record_key }).status, 1);
}

TEST_F(Resume, ACutWhileTheBootAreaIsProgrammedNeedsTheRecovery)
{
    make_package(Order::MainFirst);
    // Slow programming: the boot area takes seconds, and the cut comes from the desk inside it.
    devsim_ok({ "set", "nand-page-us", "500000" });
    devsim_ok({ "boot" });
    ASSERT_TRUE(confirm());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(k_wait_seconds));
    while (!std::filesystem::exists(m_device / "hw/boot.programming") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(std::filesystem::exists(m_device / "hw/boot.programming"));
    devsim_ok({ "cut-power" });
    devsim_ok({ "set", "nand-page-us", "0" });

    auto refused = devsim({ "boot" });
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "devsim boot: the boot loader is incomplete: the player does not start; recovery needed "
                           "(devsim recover)\n");
    EXPECT_EQ(devsim_ok({ "ps" }), "") << "nothing started";
    EXPECT_EQ(devsim({ "recover", "--system-image", scratch("nk.bin").string() }).status, 0);
    EXPECT_EQ(devsim({ "boot" }).status, 1) << "the boot area is still incomplete";
    auto recovered = devsim({ "recover", "--boot-loader", scratch("eboot.bin").string() });
    EXPECT_EQ(recovered.out, "recovered: 6000 bytes of boot loader in the boot area\n");

    ASSERT_EQ(devsim({ "boot" }).status, 0);
    EXPECT_EQ(finish(), "off");
    expect_updated();
}
