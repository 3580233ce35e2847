// Every driver answers a request it does not know the same way: FALSE with ERROR_NOT_SUPPORTED, and
// one line in the debug log that names the driver and the request code as it was sent.
#include <gtest/gtest.h>

#include <string>

#include "test_device.h"
#include "windows.h"

namespace {

struct Case {
    const char16_t* name;
    DWORD access;
    DWORD disposition;
    DWORD unknown_code;
    const char* line; // the end of the debug-log line
};

const Case k_cases[] = {
    { u"DSK1:", GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0x00222808, "DSK1: unknown request 0x00222808" },
    { u"SPK1:", 0, OPEN_EXISTING, 0x8000200C, "SPK1: unknown request 0x8000200C" },
    { u"UFN1:", 0x100, OPEN_EXISTING, 0x000A0B0C, "UFN1: unknown request 0x000A0B0C" },
    { u"BTN1:", 0, OPEN_EXISTING, 0x80001004, "BTN1: unknown request 0x80001004" },
};

TEST(Refusal, UnknownRequestsFailAndAreLoggedAlikeByEveryDriver)
{
    for (size_t i = 0; i < std::size(k_cases); ++i) {
        const Case& c = k_cases[i];
        HANDLE device = CreateFileW(c.name, c.access, 0, nullptr, c.disposition, 0, nullptr);
        ASSERT_NE(device, INVALID_HANDLE_VALUE) << "case " << i << " " << c.line;
        size_t log_from = test::debug_log_lines().size();
        uint8_t in[4] = {};
        DWORD returned = 0;
        SetLastError(0);
        EXPECT_FALSE(DeviceIoControl(device, c.unknown_code, in, sizeof in, nullptr, 0, &returned, nullptr)) << "case " << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED)) << "case " << i << " " << c.line;
        auto log = test::debug_log_lines();
        ASSERT_EQ(log.size(), log_from + 1) << "case " << i << " " << c.line;
        const std::string& line = log.back();
        const std::string expected = c.line;
        EXPECT_TRUE(line.size() >= expected.size() && line.compare(line.size() - expected.size(), expected.size(), expected) == 0)
            << "case " << i << ": " << line << " (expected it to end in " << expected << ")";
        CloseHandle(device);
    }
}

} // namespace
