// Power status, power-state requests and the soft input panel, answered from the device settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "host/settings.h"
#include "test_device.h"
#include "windows.h"

namespace {

// Put in as the last error before a call: finding it afterwards shows that the call set none.
constexpr DWORD k_untouched_error = 0xC0DE;

// A failed assertion leaves only this helper; the calling test goes on.
void set_setting(const char* name, const char* value)
{
    ASSERT_FALSE(host::settings::set(name, value).is_error());
}

// The filler bytes make a field that SipGetInfo doesn't write stand out. The size is set after the
// fill because both calls check it.
SIPINFO sip_record()
{
    SIPINFO info;
    std::memset(&info, 0xA5, sizeof(info));
    info.cbSize = sizeof(info);
    return info;
}

} // namespace

TEST(PowerStatus, AcLineFollowsTheSetting)
{
    struct Case {
        const char* ac;
        BYTE expected;
    };
    // Going off, on and off again shows that the setting is read at each call and not remembered
    // from the first.
    std::vector<Case> cases = { { "off", AC_LINE_OFFLINE }, { "on", AC_LINE_ONLINE }, { "off", AC_LINE_OFFLINE } };
    for (size_t i = 0; i < cases.size(); ++i) {
        set_setting("ac", cases[i].ac);
        SYSTEM_POWER_STATUS_EX status;
        // With this filler, a zero in Reserved1 must have been written by the call.
        std::memset(&status, 0x5A, sizeof(status));
        ASSERT_TRUE(GetSystemPowerStatusEx(&status, TRUE)) << "case " << i;
        EXPECT_EQ(status.ACLineStatus, cases[i].expected) << "case " << i;
        // The battery fields read as unknown whether the line is on or off.
        EXPECT_EQ(status.BatteryFlag, BATTERY_FLAG_UNKNOWN) << "case " << i;
        EXPECT_EQ(status.BatteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN) << "case " << i;
        EXPECT_EQ(status.BatteryLifeTime, BATTERY_LIFE_UNKNOWN) << "case " << i;
        EXPECT_EQ(status.Reserved1, 0) << "case " << i;
    }
}

TEST(PowerStatus, NullRecord)
{
    SetLastError(k_untouched_error);
    EXPECT_FALSE(GetSystemPowerStatusEx(nullptr, FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(PowerState, RequestsSetThePowerSetting)
{
    // The power expected is the setting after the row has run, so it depends on the rows before it
    // and their order matters.
    struct Case {
        const char16_t* name;
        DWORD flags;
        DWORD expected_result;
        const char* expected_power;
    };
    // A name takes precedence over the flags: "suspend" is refused although POWER_STATE_ON comes
    // with it. Names match in either case. The refused rows expect "off" because the last accepted
    // row left it so.
    std::vector<Case> cases = {
        { nullptr, POWER_STATE_OFF, ERROR_SUCCESS, "off" },
        { nullptr, POWER_STATE_ON, ERROR_SUCCESS, "on" },
        { nullptr, POWER_STATE_OFF | POWER_FORCE, ERROR_SUCCESS, "off" },
        { u"ON", 0, ERROR_SUCCESS, "on" },
        { u"off", 0, ERROR_SUCCESS, "off" },
        // States the device does not carry out leave the power as it was.
        { nullptr, POWER_STATE_SUSPEND, ERROR_NOT_SUPPORTED, "off" },
        { nullptr, POWER_STATE_RESET, ERROR_NOT_SUPPORTED, "off" },
        { nullptr, 0, ERROR_NOT_SUPPORTED, "off" },
        { u"suspend", POWER_STATE_ON, ERROR_NOT_SUPPORTED, "off" },
        { nullptr, POWER_STATE_ON | POWER_STATE_OFF, ERROR_NOT_SUPPORTED, "off" },
    };
    // Starting from "on" makes the first row a real change.
    set_setting("power", "on");
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        SetLastError(k_untouched_error);
        EXPECT_EQ(SetSystemPowerState(c.name, c.flags, 0), c.expected_result) << "case " << i;
        EXPECT_EQ(GetLastError(), k_untouched_error) << "case " << i << ": the result is returned, not set";
        EXPECT_EQ(host::settings::get("power"), c.expected_power) << "case " << i;
    }
    // The text is searched for inside each line, since lines can carry more than the message.
    auto lines = test::debug_log_lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.find("power: system power state off") != std::string::npos; }),
        lines.end());
}

TEST(SoftInputPanel, StateFollowsTheSetting)
{
    set_setting("sip", "on");
    SIPINFO info = sip_record();
    ASSERT_TRUE(SipGetInfo(&info));
    EXPECT_EQ(info.fdwFlags, DWORD(SIPF_ON | SIPF_DOCKED));
    // The panel covers rows 320 to 480 across the full width of 800, so the visible desktop ends
    // at 320, where the panel starts.
    EXPECT_EQ(info.rcSipRect.top, 320);
    EXPECT_EQ(info.rcSipRect.right, 800);
    EXPECT_EQ(info.rcSipRect.bottom, 480);
    EXPECT_EQ(info.rcVisibleDesktop.bottom, 320);
    EXPECT_EQ(info.dwImDataSize, 0u);
    EXPECT_EQ(info.pvImData, 0u);

    // Hiding it the way a program does: clear bit 0 of what was read and write it back.
    info.fdwFlags &= ~DWORD(SIPF_ON);
    ASSERT_TRUE(SipSetInfo(&info));
    EXPECT_EQ(host::settings::get("sip"), "off");
    info = sip_record();
    ASSERT_TRUE(SipGetInfo(&info));
    // The docked flag stays when the panel is hidden, and the visible desktop grows back to 480.
    EXPECT_EQ(info.fdwFlags, DWORD(SIPF_DOCKED));
    EXPECT_EQ(info.rcVisibleDesktop.bottom, 480);

    // SIPF_ON is enough to show the panel; the docked flag need not be given.
    info.fdwFlags = SIPF_ON;
    ASSERT_TRUE(SipSetInfo(&info));
    EXPECT_EQ(host::settings::get("sip"), "on");
}

TEST(SoftInputPanel, RecordSizeIsChecked)
{
    set_setting("sip", "on");
    // Sizes too small and too large are refused alike, so a record that is merely big enough won't
    // do.
    for (DWORD size : { DWORD(0), DWORD(44), DWORD(52), DWORD(56) }) {
        SIPINFO info = sip_record();
        info.cbSize = size;
        // Zero serves both calls: it shows whether SipGetInfo wrote the record, and it would
        // switch the panel off if SipSetInfo accepted it.
        info.fdwFlags = 0;
        SetLastError(k_untouched_error);
        EXPECT_FALSE(SipGetInfo(&info)) << "size " << size;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "size " << size;
        EXPECT_EQ(info.fdwFlags, 0u) << "size " << size << ": a refused record is not written";
        SetLastError(k_untouched_error);
        EXPECT_FALSE(SipSetInfo(&info)) << "size " << size;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER)) << "size " << size;
    }
    // Still on after all the refused attempts to switch it off.
    EXPECT_EQ(host::settings::get("sip"), "on");
    SetLastError(k_untouched_error);
    EXPECT_FALSE(SipGetInfo(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SipSetInfo(nullptr));
}
