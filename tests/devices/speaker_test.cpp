// "SPK1:" through the platform's stream-device calls: the power-off request is journalled, bad
// requests are refused and journalled too, and the fault points on the name and the request apply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/device.h"
#include "host/faults.h"
#include "test_device.h"
#include "windows.h"

namespace {

constexpr DWORD IOCTL_SPK_POWEROFF = 0x80002004;

// Splits the journal into lines without their newlines. An empty text gives no lines, which the
// fault test relies on, and a last line with no newline behind it is still returned whole.
std::vector<std::string> journal_lines()
{
    std::vector<std::string> lines;
    std::string text = test::read_host_file(host::hw_dir() / "spk1.journal");
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Without this clamp, `end + 1` would wrap from `npos` to 0 and the loop would start again
        // at the first line.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

HANDLE open_speaker() { return CreateFileW(u"SPK1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr); }

class Speaker : public ::testing::Test {
protected:
    // The tests compare the whole journal, so lines or armed fault points left by an earlier test
    // would break them.
    void SetUp() override
    {
        std::error_code ec;
        // The `error_code` overload keeps a journal that does not exist yet from throwing.
        std::filesystem::remove(host::hw_dir() / "spk1.journal", ec);
        ASSERT_FALSE(host::faults::clear().is_error());
    }
};

} // namespace

TEST_F(Speaker, RequestsAreJournalled)
{
    struct Case {
        DWORD code;
        std::vector<uint8_t> input;
        BOOL expected_result;
        DWORD expected_error;
        std::string expected_line;
    };
    // The order counts, because the journal is compared as one list after the loop. The input is a
    // little-endian DWORD: bytes 7, 0, 0, 0 are journalled as input=7. A refused request shows
    // input=-, even the last one, whose four bytes are well formed but whose code is unknown.
    std::vector<Case> cases = {
        { IOCTL_SPK_POWEROFF, { 0, 0, 0, 0 }, TRUE, 0, "code=0x80002004 input=0 ok" },
        // Powering an amplifier off again is harmless.
        { IOCTL_SPK_POWEROFF, { 0, 0, 0, 0 }, TRUE, 0, "code=0x80002004 input=0 ok" },
        { IOCTL_SPK_POWEROFF, { 7, 0, 0, 0 }, TRUE, 0, "code=0x80002004 input=7 ok" },
        { IOCTL_SPK_POWEROFF, { 0, 0 }, FALSE, ERROR_INVALID_PARAMETER, "code=0x80002004 input=- error=87" },
        { IOCTL_SPK_POWEROFF, {}, FALSE, ERROR_INVALID_PARAMETER, "code=0x80002004 input=- error=87" },
        { 0x80002008, { 0, 0, 0, 0 }, FALSE, ERROR_NOT_SUPPORTED, "code=0x80002008 input=- error=50" },
    };
    HANDLE speaker = open_speaker();
    ASSERT_NE(speaker, INVALID_HANDLE_VALUE);
    // Another program may hold the speaker at the same time.
    HANDLE second = open_speaker();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    std::vector<std::string> expected;
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // Preset to 99 so that the later check for 0 proves the call wrote the count, on refusals
        // as well.
        DWORD returned = 99;
        SetLastError(0xC0DE);
        BOOL result = DeviceIoControl(speaker, c.code, c.input.empty() ? nullptr : c.input.data(),
            DWORD(c.input.size()), nullptr, 0, &returned, nullptr);
        EXPECT_EQ(result, c.expected_result) << "case " << i;
        if (!result) {
            EXPECT_EQ(GetLastError(), c.expected_error) << "case " << i;
        }
        EXPECT_EQ(returned, 0u) << "case " << i;
        expected.push_back(c.expected_line);
    }
    EXPECT_EQ(journal_lines(), expected);
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(CloseHandle(speaker));
}

TEST_F(Speaker, FaultPointsApply)
{
    // The point fails one open only: the second open below succeeds with no `clear()` in between.
    // The request's point further down behaves the same way.
    ASSERT_FALSE(host::faults::add("open:SPK1:").is_error());
    SetLastError(0);
    EXPECT_EQ(open_speaker(), INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), 0u);

    HANDLE speaker = open_speaker();
    ASSERT_NE(speaker, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(host::faults::add("ioctl:SPK1:0x80002004").is_error());
    DWORD off = 0;
    DWORD returned = 0;
    EXPECT_FALSE(DeviceIoControl(speaker, IOCTL_SPK_POWEROFF, &off, sizeof(off), nullptr, 0, &returned, nullptr));
    // A request failed by the fault point never reached the amplifier.
    EXPECT_TRUE(journal_lines().empty());
    EXPECT_TRUE(DeviceIoControl(speaker, IOCTL_SPK_POWEROFF, &off, sizeof(off), nullptr, 0, &returned, nullptr));
    EXPECT_EQ(journal_lines(), std::vector<std::string> { "code=0x80002004 input=0 ok" });
    CloseHandle(speaker);
}
