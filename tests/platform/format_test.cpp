// Formatting: the conversions and flags the system's debug lines and messages use, the device's
// argument widths, and the bounded forms never writing past their count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/format.h"
#include "host/text.h"
#include "windows.h"

namespace {

// Both sides of a comparison go through this, so a mismatch is reported as readable text.
std::string utf8(std::u16string_view text) { return host::to_utf8(text); }

struct Case {
    std::u16string actual;
    std::u16string expected;
};

// The rows are formatted while the caller builds the list, before any comparison runs. The
// reported index counts from 0 within that list.
void check(const std::vector<Case>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(utf8(cases[i].actual), utf8(cases[i].expected)) << "case " << i;
    }
}

} // namespace

TEST(Format, ConversionsFlagsWidthsAndPrecision)
{
    using host::format;
    // Typed null pointers, so that a string conversion receives a real pointer argument. The
    // expected output is "(null)" for wide and narrow alike.
    const WCHAR* null_wide = nullptr;
    const char* null_narrow = nullptr;
    // In these wide formats %s and %ls take wide strings, %S and %hs narrow ones. A precision
    // cancels the zero flag, so %08.3d of 7 is five spaces and "007", and %.0d of 0 prints
    // nothing. A negative * width means left-justified: -4 with 3 gives "3" and three spaces. The
    // # prefix is left off for a hex zero. 2.25 is an exact tie and rounds to the even digit, 2.2.
    check({
        { format(u"%04d CFirmware::Firm_Start()\r\n", 312), u"0312 CFirmware::Firm_Start()\r\n" },
        { format(u"%04d Read \"%s\" File Done.()\r\n", 7, u"\\NAND\\TAVRO_Q8_FW.bin"),
            u"0007 Read \"\\NAND\\TAVRO_Q8_FW.bin\" File Done.()\r\n" },
        { format(u"Error  : Nand_HDWritePage Error : pageaddr:%x, buf:%x", 0x1a2bu, 0xDEADBEEFu),
            u"Error  : Nand_HDWritePage Error : pageaddr:1a2b, buf:deadbeef" },
        { format(u"%d|%i|%u", -42, 17, 4294967295u), u"-42|17|4294967295" },
        { format(u"%x|%X|%08x|%#x|%#X|%#x", 255, 255, 0xbeef, 255, 255, 0), u"ff|FF|0000beef|0xff|0XFF|0" },
        { format(u"%o|%#o|%#o", 8, 8, 0), u"10|010|0" },
        { format(u"[%5d][%-5d][%05d][%+d][% d][%+d]", 42, 42, -42, 42, 42, -1), u"[   42][42   ][-0042][+42][ 42][-1]" },
        { format(u"[%.3d][%8.3d][%-8.3d][%08.3d][%.0d]", 7, 7, -7, 7, 0), u"[007][     007][-007    ][     007][]" },
        { format(u"[%*d][%-*d][%*d][%.*d]", 5, 1, 3, 2, -4, 3, 3, 9), u"[    1][2  ][3   ][009]" },
        { format(u"%d%%", 100), u"100%" },
        { format(u"[%s][%10s][%-6s][%.2s][%.*s]", u"abc", u"right", u"left", u"cut", 1, u"xyz"),
            u"[abc][     right][left  ][cu][x]" },
        { format(u"[%hs][%S][%ls][%ws][%.3hs]", "narrow", "also", u"wide", u"wide2", "truncate"),
            u"[narrow][also][wide][wide2][tru]" },
        { format(u"[%s][%hs][%S]", null_wide, null_narrow, null_narrow), u"[(null)][(null)][(null)]" },
        { format(u"[%c][%hc][%C][%lc][%3c]", u'\uD55C', 'n', 'N', u'w', u'x'), u"[\uD55C][n][N][w][  x]" },
        { format(u"%s \uD55C\uAD6D\uC5B4 %s", u"\u041F\u0440\u0438", u"\u05E9\u05DC\u05D5\u05DD"),
            u"\u041F\u0440\u0438 \uD55C\uAD6D\uC5B4 \u05E9\u05DC\u05D5\u05DD" },
        { format(u"%.2f|%5.1f|%e", 3.14159, 2.25, 1000.0), u"3.14|  2.2|1.000000e+03" },
    });
}

TEST(Format, SizePrefixesReadTheDeviceWidths)
{
    using host::format;
    // Too large for 32 bits, so reading it at the wrong width would change the digits and shift
    // the arguments after it.
    long long big = -1234567890123LL;
    unsigned long long ubig = 0xFFFFFFFFFFFFFFFFull;
    // A host long carrying a device-sized value, as happens with wcstol's result.
    long host_long = -5;
    // The top bit is set, so %lu must treat the value as unsigned to print 2147483648.
    DWORD dword = 0x80000000u;
    size_t size = 12345;
    // Short prefixes keep only the low bits: 70000 - 65536 is 4464, and 300 - 256 is 44.
    check({
        { format(u"%I64d|%lld|%I64u|%I64x", big, big, ubig, 0x123456789ABull),
            u"-1234567890123|-1234567890123|18446744073709551615|123456789ab" },
        { format(u"%ld|%lu|%lx", host_long, dword, dword), u"-5|2147483648|80000000" },
        { format(u"%hd|%hu|%hhd|%hhu", 70000, 70000, 300, 300), u"4464|4464|44|44" },
        { format(u"%Iu|%zu|%I32d", size, size, -3), u"12345|12345|-3" },
        // Arguments after a 64-bit one are still read in step.
        { format(u"%I64d %d %s", 1LL, 2, u"three"), u"1 2 three" },
    });
}

TEST(Format, PointersAndOddFormats)
{
    using host::format;
    auto pointer = reinterpret_cast<void*>(uintptr_t(0x1234ABCD));
    // Pointers print as eight upper-case hex digits with no prefix, and null is padded to the same
    // width.
    EXPECT_EQ(utf8(format(u"%p", pointer)), "1234ABCD");
    EXPECT_EQ(utf8(format(u"%p", nullptr)), "00000000");
    // An unknown conversion is kept as written; %n consumes its pointer and writes nothing.
    int written = 77;
    EXPECT_EQ(utf8(format(u"a%yb", 1)), "a%yb");
    // The 5 reaches %d only if %n has taken its own argument first.
    EXPECT_EQ(utf8(format(u"x%ny%d", &written, 5)), "xy5");
    EXPECT_EQ(written, 77);
    // A lone percent sign at the end is dropped, unlike the unknown conversion above, and a null
    // format yields an empty string.
    EXPECT_EQ(utf8(format(u"end%")), "end");
    EXPECT_EQ(utf8(format(nullptr)), "");
}

TEST(Format, WsprintfStopsAt1024CharactersIncludingTheNul)
{
    std::u16string long_text(3000, u'a');
    // Larger than the 3000 characters of input, so output past the limit would still land inside
    // the buffer, where the marker at index 1024 would show it.
    std::vector<WCHAR> buffer(4096, u'#');
    int written = wsprintfW(buffer.data(), u"%s", long_text.c_str());
    // The result leaves out the NUL: 1023 characters fill indexes 0 to 1022 and the NUL sits at
    // 1023.
    EXPECT_EQ(written, 1023);
    EXPECT_EQ(buffer[1022], u'a');
    EXPECT_EQ(buffer[1023], 0);
    EXPECT_EQ(buffer[1024], u'#');

    WCHAR small[40];
    EXPECT_EQ(wsprintfW(small, u"%04d CFirmware::Firm_Start()\r\n", 9), 30);
    EXPECT_EQ(utf8(small), "0009 CFirmware::Firm_Start()\r\n");
}

TEST(Format, BoundedFormsNeverWritePastTheirCount)
{
    // A count includes the NUL. When the text doesn't fit, the result is -1, but the part that
    // fits is stored and terminated: a count of 5 keeps "1234", and a count of 1 keeps only the
    // NUL.
    struct BoundedCase {
        size_t count;
        int expected_result;
        std::u16string expected_text;
    };
    // "12345" is five characters: it needs a count of six.
    std::vector<BoundedCase> cases = {
        { 10, 5, u"12345" },
        { 6, 5, u"12345" },
        { 5, -1, u"1234" },
        { 2, -1, u"1" },
        { 1, -1, u"" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // The three entry points must agree on every row: _snwprintf, swprintf and _vsnwprintf.
        for (int form = 0; form < 3; ++form) {
            WCHAR buffer[16];
            std::fill(std::begin(buffer), std::end(buffer), u'#');
            int result;
            if (form == 0)
                result = _snwprintf(buffer, cases[i].count, u"%d", 12345);
            else if (form == 1)
                result = swprintf(buffer, cases[i].count, u"%d", 12345);
            else
                result = [&](const WCHAR* format, ...) {
                    // _vsnwprintf takes a va_list, which only a variadic function can produce, so
                    // a lambda wraps the call. It writes to the same buffer by reference.
                    va_list args;
                    va_start(args, format);
                    int r = _vsnwprintf(buffer, cases[i].count, format, args);
                    va_end(args);
                    return r;
                }(u"%d", 12345);
            EXPECT_EQ(result, cases[i].expected_result) << "case " << i << " form " << form;
            // The conversion reads up to the NUL, so this also relies on the cut text being
            // terminated.
            EXPECT_EQ(utf8(buffer), utf8(cases[i].expected_text)) << "case " << i << " form " << form;
            // Every element from the count onward must still hold the marker. The largest count,
            // 10, leaves six of the 16 to check.
            for (size_t k = cases[i].count; k < 16; ++k)
                ASSERT_EQ(buffer[k], u'#') << "case " << i << " form " << form << " wrote at " << k;
        }
    }
    // Nothing is written with a count of 0; without a buffer it is a size query.
    WCHAR untouched = u'#';
    EXPECT_EQ(_snwprintf(&untouched, 0, u"%s", u"abc"), -1);
    EXPECT_EQ(untouched, u'#');
    // "abc-42" is six characters, and the size query doesn't count the NUL.
    EXPECT_EQ(_snwprintf(nullptr, 0, u"%s-%d", u"abc", 42), 6);
}

TEST(Format, StringCchPrintfReportsCutsAndBadCounts)
{
    struct SafeCase {
        size_t count;
        HRESULT expected;
        std::u16string expected_text;
    };
    // "(SPL-0002)" is ten characters, so 11 is the smallest count that succeeds. At 10 the closing
    // bracket is lost, and the text is still terminated.
    std::vector<SafeCase> cases = {
        { 32, S_OK, u"(SPL-0002)" },
        { 11, S_OK, u"(SPL-0002)" },
        { 10, STRSAFE_E_INSUFFICIENT_BUFFER, u"(SPL-0002" },
        { 1, STRSAFE_E_INSUFFICIENT_BUFFER, u"" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        WCHAR buffer[40];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(StringCchPrintfW(buffer, cases[i].count, u"(%hs-%04d)", "SPL", 2), cases[i].expected) << "case " << i;
        EXPECT_EQ(utf8(buffer), utf8(cases[i].expected_text)) << "case " << i;
        // The buffer of 40 exceeds the largest count, 32, so this index stays inside it.
        EXPECT_EQ(buffer[cases[i].count], u'#') << "case " << i;
    }
    WCHAR buffer[4] = { u'#', u'#', u'#', u'#' };
    EXPECT_EQ(StringCchPrintfW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
    // The count is far beyond the four elements, so the call must reject it before writing
    // anything. The cast comes before the addition to keep the sum in size_t.
    EXPECT_EQ(StringCchPrintfW(buffer, size_t(STRSAFE_MAX_CCH) + 1, u"x"), STRSAFE_E_INVALID_PARAMETER);
    // A rejected count leaves the buffer alone, without even a terminating NUL, whereas a cut
    // result does store one.
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_EQ(StringCchPrintfW(nullptr, 4, u"x"), STRSAFE_E_INVALID_PARAMETER);
}
