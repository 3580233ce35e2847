// "UFN1:" and "BTN1:" through the platform's stream-device calls: the client records, the
// enumeration and the switch over the device settings, the key state record, and bad requests
// answered with the platform's errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/device.h"
#include "host/faults.h"
#include "host/registry.h"
#include "host/settings.h"
#include "test_device.h"
#include "windows.h"

namespace {

constexpr DWORD IOCTL_RESTART = 0x00220004;
constexpr DWORD IOCTL_NEXT = 0x00220008;
constexpr DWORD IOCTL_CURRENT = 0x0022000C;
constexpr DWORD IOCTL_CHANGE = 0x00220010;
constexpr DWORD IOCTL_KEYS = 0x80001000;

// The layout the requests exchange: 128 and 250 two-byte characters, so 256 + 500 = 756 bytes.
// Changing either field changes the size the tests expect back from the device.
struct ClientRecord {
    WCHAR name[128];
    WCHAR description[250];
};
static_assert(sizeof(ClientRecord) == 756);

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

// Keeps the low byte of each character, which is enough for the ASCII names used here. It stops at
// the first null, so the field must hold a terminator.
std::string narrow(const WCHAR* text)
{
    std::string out;
    for (; *text; ++text)
        out += char(*text);
    return out;
}

class UsbFunction : public ::testing::Test {
protected:
    // Each test starts with three available clients, the first of them current, and a fresh open
    // of the device. Of the three, only MtpClient is given a description here.
    void SetUp() override
    {
        std::error_code ec;
        std::filesystem::remove(host::hw_dir() / "ufn1.journal", ec);
        ASSERT_FALSE(host::faults::clear().is_error());
        ASSERT_FALSE(host::settings::set("usb-clients", "Mass_Storage_Class,Serial_Class,MtpClient").is_error());
        ASSERT_FALSE(host::settings::set("usb-client", "Mass_Storage_Class").is_error());
        ASSERT_FALSE(host::registry::set_sz("HKLM\\Drivers\\USB\\FunctionDrivers\\MtpClient", "Description",
            "Media Transfer Protocol").is_error());
        m_ufn = CreateFileW(u"UFN1:", 0x100, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_ufn, INVALID_HANDLE_VALUE);
    }
    void TearDown() override { CloseHandle(m_ufn); }

    // Sends a request that has no input. A null `out` goes with an output size of 0, as the
    // restart needs. The last error is left as the call set it, so callers can read it after a
    // FALSE.
    BOOL request(DWORD code, ClientRecord* out, DWORD* returned = nullptr)
    {
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(m_ufn, code, nullptr, 0, out, out ? sizeof(*out) : 0, &bytes, nullptr);
        if (returned)
            *returned = bytes;
        return ok;
    }

    // Restarts first, because an earlier enumeration on the same handle leaves its position
    // behind. The loop ends on the first failure, whatever its cause, so the error is then
    // checked: only ERROR_NO_MORE_ITEMS means the list was read to its end.
    std::vector<std::string> enumerate()
    {
        std::vector<std::string> names;
        EXPECT_TRUE(request(IOCTL_RESTART, nullptr));
        ClientRecord record;
        while (request(IOCTL_NEXT, &record))
            names.push_back(narrow(record.name));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
        return names;
    }

    HANDLE m_ufn { INVALID_HANDLE_VALUE };
};

} // namespace

TEST_F(UsbFunction, EnumeratesTheAvailableClientsInTheirOrder)
{
    struct Case {
        const char* setting;
        std::vector<std::string> expected;
    };
    // The list keeps the setting's order, and blanks around a name are dropped: " MtpClient ,
    // Mass_Storage_Class" gives MtpClient first. The word none gives an empty list, not a client
    // of that name. The setting changes while the handle stays open, so the restart must pick up
    // the new list.
    const Case cases[] = {
        { "Mass_Storage_Class,Serial_Class,MtpClient", { "Mass_Storage_Class", "Serial_Class", "MtpClient" } },
        { " MtpClient , Mass_Storage_Class", { "MtpClient", "Mass_Storage_Class" } },
        { "none", {} },
        { "A,B,C,D,E", { "A", "B", "C", "D", "E" } },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(host::settings::set("usb-clients", cases[i].setting).is_error());
        EXPECT_EQ(enumerate(), cases[i].expected) << "case " << i;
    }
    // The position belongs to the open and only the restart sets it back.
    ASSERT_FALSE(host::settings::set("usb-clients", "Mass_Storage_Class,MtpClient").is_error());
    ClientRecord record;
    EXPECT_TRUE(request(IOCTL_RESTART, nullptr));
    EXPECT_TRUE(request(IOCTL_NEXT, &record));
    // The first handle has already read one client. The new one must still begin at
    // Mass_Storage_Class without a restart, and its read must not move the first handle, which
    // goes on to MtpClient.
    HANDLE other = CreateFileW(u"UFN1:", 0x100, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    ClientRecord first;
    DWORD bytes = 0;
    EXPECT_TRUE(DeviceIoControl(other, IOCTL_NEXT, nullptr, 0, &first, sizeof(first), &bytes, nullptr));
    EXPECT_EQ(narrow(first.name), "Mass_Storage_Class");
    CloseHandle(other);
    EXPECT_TRUE(request(IOCTL_NEXT, &record));
    EXPECT_EQ(narrow(record.name), "MtpClient");
}

TEST_F(UsbFunction, RecordsCarryNameAndDescriptionCutToTheirFields)
{
    ClientRecord record;
    // A non-zero fill, so that a zero at the end of the name field can only come from the device.
    memset(&record, 0xEE, sizeof(record));
    DWORD returned = 0;
    ASSERT_FALSE(host::settings::set("usb-client", "MtpClient").is_error());
    ASSERT_TRUE(request(IOCTL_CURRENT, &record, &returned));
    EXPECT_EQ(returned, 756u);
    EXPECT_EQ(narrow(record.name), "MtpClient");
    EXPECT_EQ(narrow(record.description), "Media Transfer Protocol");
    EXPECT_EQ(record.name[127], 0) << "the rest of the field is cleared";

    // 300 characters do not fit in a field of 128: 127 are kept and the last place holds the
    // terminator. The name has no registry description, and `record` still carries the previous
    // one, so an empty text here shows that the field was overwritten.
    std::string long_name(300, 'N');
    ASSERT_FALSE(host::settings::set("usb-client", long_name).is_error());
    ASSERT_TRUE(request(IOCTL_CURRENT, &record, &returned));
    EXPECT_EQ(narrow(record.name), std::string(127, 'N'));
    EXPECT_EQ(narrow(record.description), "");
}

TEST_F(UsbFunction, ChangesTheCurrentClientToAnAvailableOne)
{
    // `size` is the input length in bytes and may be shorter or longer than the name. The buffer
    // starts zeroed, so a short name is terminated by what follows it, and it holds at least one
    // character so that there is always storage to point to.
    auto change = [&](const std::u16string& name, size_t size) {
        std::vector<WCHAR> input(std::max<size_t>(size / 2, 1), 0);
        memcpy(input.data(), name.data(), std::min(name.size() * 2, size));
        DWORD returned = 0;
        return DeviceIoControl(m_ufn, IOCTL_CHANGE, input.data(), DWORD(size), nullptr, 0, &returned, nullptr);
    };
    // The accepted change comes first, so that the refused ones have a known value they must leave
    // in place.
    EXPECT_TRUE(change(u"MtpClient", 256));
    EXPECT_EQ(host::settings::get("usb-client"), "MtpClient");

    struct Refused {
        std::u16string name;
        size_t size;
        DWORD error;
    };
    // The input must be the whole 256-byte field. "MtpClient" with its terminator takes 20 bytes
    // and so fits the third case, yet that is refused for its size. In the last case 128
    // characters fill all 256 bytes and leave no room for a terminator.
    const Refused refused[] = {
        { u"Printer_Class", 256, ERROR_NOT_FOUND },
        { u"", 256, ERROR_INVALID_PARAMETER },
        { u"MtpClient", 20, ERROR_INVALID_PARAMETER },
        { std::u16string(128, u'M'), 256, ERROR_INVALID_PARAMETER }, // no terminator inside the field
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        SetLastError(0);
        EXPECT_FALSE(change(refused[i].name, refused[i].size)) << "case " << i;
        EXPECT_EQ(GetLastError(), refused[i].error) << "case " << i;
        EXPECT_EQ(host::settings::get("usb-client"), "MtpClient") << "case " << i;
    }
    auto lines = journal_lines();
    // Guards the two indexes below. Only the first two lines are pinned down; the refusals with an
    // invalid parameter may or may not be journalled as far as this test goes.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "code=0x00220010 client=MtpClient ok");
    EXPECT_EQ(lines[1], "code=0x00220010 client=Printer_Class error=1168");
}

TEST_F(UsbFunction, ShortOutputsAndUnknownRequestsFail)
{
    uint8_t small[100];
    struct Case {
        DWORD code;
        DWORD out_size;
        DWORD error;
    };
    // 100 bytes are too few for the 756-byte record, and a size of 0 goes with a null pointer. The
    // unknown code is given the same short buffer but must be answered with ERROR_NOT_SUPPORTED,
    // not with the size error.
    const Case cases[] = {
        { IOCTL_NEXT, sizeof(small), ERROR_INSUFFICIENT_BUFFER },
        { IOCTL_CURRENT, sizeof(small), ERROR_INSUFFICIENT_BUFFER },
        { IOCTL_CURRENT, 0, ERROR_INSUFFICIENT_BUFFER },
        { 0x00220014, sizeof(small), ERROR_NOT_SUPPORTED },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        DWORD returned = 99;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(m_ufn, cases[i].code, nullptr, 0, cases[i].out_size ? small : nullptr,
            cases[i].out_size, &returned, nullptr)) << "case " << i;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
        EXPECT_EQ(returned, 0u) << "case " << i;
    }
}

// Runs without the fixture, so it sets both settings itself for each case and turns them off at
// the end for the tests that follow.
TEST(Keys, TheRecordTellsPowerKeyAndCable)
{
    HANDLE keys = CreateFileW(u"BTN1:", 0, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(keys, INVALID_HANDLE_VALUE);
    struct Case {
        const char* powerkey;
        const char* cable;
        uint8_t byte0;
        uint8_t byte2;
    };
    // The two inputs are independent: the power key sets 0x01 in byte 0 and the cable sets 0x20 in
    // byte 2, so with both on each byte holds just its own bit.
    const Case cases[] = {
        { "off", "off", 0x00, 0x00 },
        { "on", "off", 0x01, 0x00 },
        { "off", "on", 0x00, 0x20 },
        { "on", "on", 0x01, 0x20 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_FALSE(host::settings::set("powerkey", cases[i].powerkey).is_error());
        ASSERT_FALSE(host::settings::set("cable", cases[i].cable).is_error());
        uint8_t record[10];
        // The same buffer serves as input and output. Filling it with 0xFF shows that the device
        // writes all ten bytes, the unused ones as zero.
        memset(record, 0xFF, sizeof(record));
        DWORD returned = 0;
        ASSERT_TRUE(DeviceIoControl(keys, IOCTL_KEYS, record, 10, record, 10, &returned, nullptr)) << "case " << i;
        EXPECT_EQ(returned, 10u);
        EXPECT_EQ(record[0], cases[i].byte0) << "case " << i;
        EXPECT_EQ(record[2], cases[i].byte2) << "case " << i;
        for (int other : { 1, 3, 4, 5, 6, 7, 8, 9 })
            EXPECT_EQ(record[other], 0) << "case " << i << " byte " << other;
    }

    // One byte less than the record. The unknown code sent with the same buffer must still get
    // ERROR_NOT_SUPPORTED.
    uint8_t small[9];
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(keys, IOCTL_KEYS, small, 9, small, 9, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_FALSE(DeviceIoControl(keys, 0x80001004, small, 9, small, 9, &returned, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    CloseHandle(keys);
    ASSERT_FALSE(host::settings::set("powerkey", "off").is_error());
    ASSERT_FALSE(host::settings::set("cable", "off").is_error());
}
