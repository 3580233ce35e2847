// System parameters, metrics and languages: answered from the device settings, with the buffer
// size of SPI_GETOEMINFO counted in bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/settings.h"
#include "host/text.h"
#include "windows.h"

namespace {

// Planted as the last error before a call. Finding it afterwards shows that a successful call did
// not touch the error.
constexpr DWORD k_untouched_error = 0xC0DE;

// Fatal assertions need a function that returns void, and they leave only this helper, so the test
// goes on after a failure. The value stays in force after the call, so a test that changes a
// setting has to put it back.
void set_setting(const char* name, const char* value)
{
    ASSERT_FALSE(host::settings::set(name, value).is_error());
}

} // namespace

TEST(SystemParameters, OemInformationAndPlatformType)
{
    // "TAVRO SYSTEMS,Inc/Q8" is 20 characters: 42 bytes with its NUL.
    struct Case {
        // The size is what the call is told, independent of the real buffer. Without with_buffer a
        // null pointer is passed along with it.
        UINT action;
        UINT size_in_bytes;
        bool with_buffer;
        BOOL expected_result;
        std::u16string expected_text;
        DWORD expected_error;
    };
    // 40 bytes would hold the 20 characters but not the NUL, and 41 bytes end in the middle of it,
    // so both must fail. "MediaPlayer" needs 12 * 2 = 24 bytes, so 4 are too few.
    std::vector<Case> cases = {
        { SPI_GETOEMINFO, 256, true, TRUE, u"TAVRO SYSTEMS,Inc/Q8", k_untouched_error },
        { SPI_GETOEMINFO, 42, true, TRUE, u"TAVRO SYSTEMS,Inc/Q8", k_untouched_error },
        { SPI_GETOEMINFO, 41, true, FALSE, u"", ERROR_INSUFFICIENT_BUFFER },
        { SPI_GETOEMINFO, 40, true, FALSE, u"", ERROR_INSUFFICIENT_BUFFER },
        // A size in characters (21) is far too small in bytes: it fails rather than overruns.
        { SPI_GETOEMINFO, 21, true, FALSE, u"", ERROR_INSUFFICIENT_BUFFER },
        { SPI_GETOEMINFO, 0, true, FALSE, u"", ERROR_INSUFFICIENT_BUFFER },
        { SPI_GETOEMINFO, 256, false, FALSE, u"", ERROR_INVALID_PARAMETER },
        { SPI_GETPLATFORMTYPE, 256, true, TRUE, u"MediaPlayer", k_untouched_error },
        { SPI_GETPLATFORMTYPE, 4, true, FALSE, u"", ERROR_INSUFFICIENT_BUFFER },
        { 0x7777, 256, true, FALSE, u"", ERROR_INVALID_PARAMETER },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // 160 units are 320 bytes, more than the largest size passed. A write beyond 256 bytes
        // would still land in the buffer, where the # marks reveal it.
        std::vector<WCHAR> buffer(160, u'#');
        SetLastError(k_untouched_error);
        BOOL result = SystemParametersInfoW(c.action, c.size_in_bytes, c.with_buffer ? buffer.data() : nullptr, 0);
        EXPECT_EQ(result, c.expected_result) << "case " << i;
        EXPECT_EQ(GetLastError(), c.expected_error) << "case " << i;
        if (result) {
            EXPECT_EQ(host::to_utf8(host::wide_view(buffer.data())), host::to_utf8(c.expected_text)) << "case " << i;
            // Checking starts behind the NUL, so the call may write its text and terminator but
            // must not pad the rest.
            for (size_t k = c.expected_text.size() + 1; k < buffer.size(); ++k)
                ASSERT_EQ(buffer[k], u'#') << "case " << i << " wrote at " << k;
        } else {
            EXPECT_EQ(buffer[0], u'#') << "case " << i << ": a failed call leaves the buffer alone";
        }
    }
}

TEST(SystemParameters, OemStringFollowsTheSetting)
{
    // As the updater asks: a 256-byte buffer, compared exactly.
    WCHAR oem[128];
    // The last three bytes are the UTF-8 form of U+D55C, which becomes a single 16-bit unit in the
    // answer.
    set_setting("oem", "OTHER MAKER/\xED\x95\x9C");
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof(oem), oem, 0));
    EXPECT_EQ(host::to_utf8(oem), "OTHER MAKER/\xED\x95\x9C");
    EXPECT_NE(wcscmp(oem, u"TAVRO SYSTEMS,Inc/Q8"), 0);
    // Puts back the value that the table in the previous test relies on, and shows that a second
    // change is picked up as well.
    set_setting("oem", "TAVRO SYSTEMS,Inc/Q8");
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETOEMINFO, sizeof(oem), oem, 0));
    EXPECT_EQ(wcscmp(oem, u"TAVRO SYSTEMS,Inc/Q8"), 0);
}

TEST(SystemMetrics, ScreenSizeFromTheSettings)
{
    // These two checks rely on the device settings still holding 800 by 480 when the test starts.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
    // An unknown index gives 0 and no other sign of failure.
    EXPECT_EQ(GetSystemMetrics(9999), 0);
    set_setting("screen-width", "1280");
    // Numbers in settings may be decimal or hexadecimal: 0x2D0 is 2 * 256 + 13 * 16 = 720.
    set_setting("screen-height", "0x2D0");
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 720);
    set_setting("screen-width", "800");
    set_setting("screen-height", "480");
}

TEST(Languages, DefaultLanguageFollowsTheSetting)
{
    // expected is the whole language identifier; primary is its low ten bits, without the
    // sublanguage. For 0x0412 that leaves 0x12.
    struct Case {
        const char* setting;
        LANGID expected;
        WORD primary;
    };
    // The last row is written in decimal: 1036 = 4 * 256 + 12 = 0x040C.
    std::vector<Case> cases = {
        { "0x0409", 0x0409, LANG_ENGLISH },
        { "0x0412", 0x0412, LANG_KOREAN },
        { "0x0411", 0x0411, LANG_JAPANESE },
        { "0x040D", 0x040D, LANG_HEBREW },
        { "0x0419", 0x0419, LANG_RUSSIAN },
        { "0x0407", 0x0407, LANG_GERMAN },
        { "1036", 0x040C, LANG_FRENCH },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        set_setting("lang", cases[i].setting);
        EXPECT_EQ(GetSystemDefaultLangID(), cases[i].expected) << "case " << i;
        EXPECT_EQ(GetUserDefaultLangID(), cases[i].expected) << "case " << i;
        EXPECT_EQ(PRIMARYLANGID(GetSystemDefaultLangID()), cases[i].primary) << "case " << i;
        // The locale identifier carries the sort order above the 16 bits of the language.
        // SORT_DEFAULT is 0, so both have the same numeric value here, and the line below takes
        // the language out again.
        EXPECT_EQ(GetSystemDefaultLCID(), MAKELCID(cases[i].expected, SORT_DEFAULT)) << "case " << i;
        EXPECT_EQ(LANGIDFROMLCID(GetUserDefaultLCID()), cases[i].expected) << "case " << i;
    }
    // Puts English back so that later tests do not run with French, the last row of the table.
    set_setting("lang", "0x0409");
}
