// The launcher's USB function mode over the simulated "UFN1:" and "BTN1:": host mode from cable and
// current client, the power key, the client list built once, the current mode, and the switch to
// the first client sent only when needed, with its debug lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/device.h"
#include "host/faults.h"
#include "host/settings.h"
#include "launcher/usb_mode.h"
#include "test_device.h"

namespace {

std::vector<std::string> journal_lines()
{
    std::vector<std::string> lines;
    std::string text = test::read_host_file(host::hw_dir() / "ufn1.journal");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> launcher_lines_since(size_t first)
{
    auto lines = test::debug_log_lines();
    std::vector<std::string> found;
    for (size_t i = first; i < lines.size(); ++i) {
        if (lines[i].find("Setting") != std::string::npos || lines[i].find("InitUSBSetup") != std::string::npos)
            found.push_back(lines[i].substr(lines[i].find(": ") + 2));
    }
    return found;
}

void set(const char* name, const std::string& value) { ASSERT_FALSE(host::settings::set(name, value).is_error()); }

class UsbMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(host::faults::clear().is_error());
        set("usb-clients", "Mass_Storage_Class,Serial_Class,MtpClient");
        set("usb-client", "Mass_Storage_Class");
        set("cable", "off");
        set("powerkey", "off");
        std::error_code ec;
        std::filesystem::remove(host::hw_dir() / "ufn1.journal", ec);
        memset(&g_UsbClients, 0, sizeof(g_UsbClients));
    }
};

} // namespace

TEST_F(UsbMode, HostModeNeedsTheCableAndMassStorageOrMtp)
{
    struct Case {
        const char* cable;
        const char* client;
        BOOL expected;
    };
    const Case cases[] = {
        { "on", "Mass_Storage_Class", TRUE },
        { "on", "MtpClient", TRUE },
        { "on", "mtpclient", TRUE }, // compared without case
        { "on", "Serial_Class", FALSE },
        { "on", "Mass_Storage_Class_Extra_Long", FALSE }, // cut to 19 characters, never matched by its start
        { "off", "Mass_Storage_Class", FALSE },
        { "off", "MtpClient", FALSE },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        set("cable", cases[i].cable);
        set("usb-client", cases[i].client);
        EXPECT_EQ(IsUsbHostMode(), cases[i].expected) << "case " << i;
    }
    // Without a cable the controller is never asked.
    std::error_code ec;
    std::filesystem::remove(host::hw_dir() / "ufn1.journal", ec);
    set("cable", "off");
    IsUsbHostMode();
    EXPECT_TRUE(journal_lines().empty());
    // A key device that cannot be opened reads as no cable.
    set("cable", "on");
    ASSERT_FALSE(host::faults::add("open:BTN1:").is_error());
    EXPECT_FALSE(IsUsbHostMode());
}

TEST_F(UsbMode, PowerKeyIsReadFromTheKeyDevice)
{
    set("powerkey", "on");
    EXPECT_TRUE(IsPowerKeyPressed());
    set("powerkey", "off");
    EXPECT_FALSE(IsPowerKeyPressed());
    set("powerkey", "on");
    ASSERT_FALSE(host::faults::add("ioctl:BTN1:0x80001000").is_error());
    EXPECT_FALSE(IsPowerKeyPressed()) << "a failed read counts as not pressed";
    ASSERT_FALSE(host::faults::add("open:BTN1:").is_error());
    EXPECT_FALSE(IsPowerKeyPressed()) << "a device that cannot be opened counts as not pressed";
}

TEST_F(UsbMode, CurrentModeByName)
{
    struct Case {
        const char* client;
        DWORD expected;
    };
    const Case cases[] = {
        { "Mass_Storage_Class", 0 },
        { "Serial_Class", 1 },
        { "MtpClient", 2 },
        { "Printer_Class", 756 }, // the bytes the request returned
        { "mtpclient", 756 },     // compared exactly here
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        set("usb-client", cases[i].client);
        EXPECT_EQ(GetCurrentUsbMode(), cases[i].expected) << "case " << i;
    }
    ASSERT_FALSE(host::faults::add("open:UFN1:").is_error());
    EXPECT_EQ(GetCurrentUsbMode(), 0u);
}

TEST_F(UsbMode, ClientListIsBuiltOnceAndHoldsThreeAtMost)
{
    struct Case {
        const char* clients;
        int count;
        std::vector<BYTE> kinds;
    };
    const Case cases[] = {
        { "Mass_Storage_Class,Serial_Class,MtpClient", 3, { 0, 1, 2 } },
        { "MtpClient,Serial_Class", 2, { 2, 1 } },
        { "Printer_Class,MtpClient,Serial_Class,Mass_Storage_Class,Other", 3, { 0, 2, 1 } },
        { "none", 0, {} },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        memset(&g_UsbClients, 0, sizeof(g_UsbClients));
        set("usb-clients", cases[i].clients);
        EXPECT_TRUE(BuildUsbClientList()) << "case " << i;
        EXPECT_TRUE(g_UsbClients.bBuilt) << "case " << i;
        ASSERT_EQ(g_UsbClients.nCount, cases[i].count) << "case " << i;
        for (int n = 0; n < cases[i].count; ++n)
            EXPECT_EQ(g_UsbClients.entries[n].kind, cases[i].kinds[n]) << "case " << i << " entry " << n;
    }

    // Once built, the controller is not asked again.
    std::error_code ec;
    std::filesystem::remove(host::hw_dir() / "ufn1.journal", ec);
    EXPECT_TRUE(BuildUsbClientList());
    EXPECT_TRUE(journal_lines().empty());

    // A controller that cannot be opened leaves the list empty but built.
    memset(&g_UsbClients, 0, sizeof(g_UsbClients));
    ASSERT_FALSE(host::faults::add("open:UFN1:").is_error());
    EXPECT_TRUE(BuildUsbClientList());
    EXPECT_TRUE(g_UsbClients.bBuilt);
    EXPECT_EQ(g_UsbClients.nCount, 0);
}

TEST_F(UsbMode, ClientListFailuresGiveUp)
{
    // The restart refused: not built. The second read of a client refused: logged with its index.
    ASSERT_FALSE(host::faults::add("ioctl:UFN1:0x00220004").is_error());
    EXPECT_FALSE(BuildUsbClientList());
    EXPECT_FALSE(g_UsbClients.bBuilt);

    ASSERT_FALSE(host::faults::clear().is_error());
    size_t first = test::debug_log_lines().size();
    // Three counted and the refusal after them, then the entries: the 6th "next" request is the second entry's.
    ASSERT_FALSE(host::faults::add("ioctl:UFN1:0x00220008", 6).is_error());
    EXPECT_FALSE(BuildUsbClientList());
    EXPECT_FALSE(g_UsbClients.bBuilt);
    EXPECT_EQ(launcher_lines_since(first),
        std::vector<std::string> { "InitUSBSetup : IOCTL_UFN_ENUMERATE_AVAILABLE_CLIENTS(1) Error." });
    EXPECT_EQ(g_UsbClients.nCount, 1) << "the entry read before the failure";

    // Not built, so the next call reads the controller again, from its start.
    ASSERT_FALSE(host::faults::clear().is_error());
    set("usb-clients", "none");
    EXPECT_TRUE(BuildUsbClientList());
    EXPECT_TRUE(g_UsbClients.bBuilt);
    EXPECT_EQ(g_UsbClients.nCount, 0) << "nothing of the list given up is kept";
}

TEST_F(UsbMode, BootSwitchesToTheFirstClientOnlyWhenNeeded)
{
    struct Case {
        const char* clients;
        const char* current;
        const char* expected_current;
        std::vector<std::string> expected_lines;
    };
    const Case cases[] = {
        // Mass storage is left alone.
        { "Serial_Class,MtpClient", "Mass_Storage_Class", "Mass_Storage_Class", {} },
        { "Mass_Storage_Class,Serial_Class,MtpClient", "Serial_Class", "Mass_Storage_Class",
            { "Setting  to Mass_Storage_Class Mode." } },
        { "MtpClient,Mass_Storage_Class", "Serial_Class", "MtpClient", { "Setting  to MtpClient Mode." } },
        // Already on the first client: nothing is sent.
        { "MtpClient,Mass_Storage_Class", "MtpClient", "MtpClient", {} },
        // No client listed: nothing to switch to.
        { "none", "Serial_Class", "Serial_Class", {} },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        memset(&g_UsbClients, 0, sizeof(g_UsbClients));
        set("usb-clients", cases[i].clients);
        set("usb-client", cases[i].current);
        std::error_code ec;
        std::filesystem::remove(host::hw_dir() / "ufn1.journal", ec);
        size_t first = test::debug_log_lines().size();
        PrepareUsb();
        EXPECT_EQ(host::settings::get("usb-client"), cases[i].expected_current) << "case " << i;
        EXPECT_EQ(launcher_lines_since(first), cases[i].expected_lines) << "case " << i;
        int changes = 0;
        for (auto& line : journal_lines())
            changes += line.starts_with("code=0x00220010");
        EXPECT_EQ(changes, cases[i].expected_lines.empty() ? 0 : 1) << "case " << i;
    }

    // A refused switch is logged as such and leaves the port.
    memset(&g_UsbClients, 0, sizeof(g_UsbClients));
    set("usb-clients", "Mass_Storage_Class,Serial_Class");
    set("usb-client", "Serial_Class");
    ASSERT_FALSE(host::faults::add("ioctl:UFN1:0x00220010").is_error());
    size_t first = test::debug_log_lines().size();
    PrepareUsb();
    EXPECT_EQ(launcher_lines_since(first), std::vector<std::string> { "False Setting to Mass_Storage_Class Mode..!!" });
    EXPECT_EQ(host::settings::get("usb-client"), "Serial_Class");
}
