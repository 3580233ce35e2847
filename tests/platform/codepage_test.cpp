// Code pages: conversions in both directions with the device's size rules and last errors, round
// trips of the catalogue's languages, CP_ACP/CP_OEMCP following the device settings, and many
// threads converting at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/settings.h"
#include "host/text.h"
#include "windows.h"

namespace {

// The tables run both conversion calls against a marker last error and a buffer filled with '#',
// so a value left alone can be told from one that was written. The round trip chains a size query,
// an exact-size conversion and a strict conversion back. The settings test changes state that
// other tests also read and puts it back at the end. Results are compared as hex text, so that a
// mismatch prints code values instead of unreadable characters.
constexpr DWORD k_untouched_error = 0xC0DE;
// Three syllables of two bytes each: 6 bytes here against 3 UTF-16 units in k_hangul. The sizes
// expected in the tables follow from this.
const std::string k_hangul_949 = "\xC7\xD1\xB1\xB9\xBE\xEE"; // u"\uD55C\uAD6D\uC5B4"
const std::u16string k_hangul = u"\uD55C\uAD6D\uC5B4";

// Gives "C7 D1 " for the bytes C7 D1. The loop variable is unsigned char because a negative char
// would be widened to FFFFFFC7 and cut off by the four-byte buffer, which holds two digits, a
// space and the NUL.
std::string hex(const std::string& bytes)
{
    std::string out;
    char part[4];
    for (unsigned char c : bytes) {
        snprintf(part, sizeof(part), "%02X ", c);
        out += part;
    }
    return out;
}

// Prints UTF-16 units, not characters, so U+1F600 appears as its surrogate pair "D83D DE00 ".
std::string utf16_hex(const std::u16string& text)
{
    std::string out;
    char part[8];
    for (char16_t c : text) {
        snprintf(part, sizeof(part), "%04X ", unsigned(c));
        out += part;
    }
    return out;
}

void set_setting(const char* name, const char* value)
{
    // A failed ASSERT leaves only this helper; the calling test records the failure but carries
    // on.
    ASSERT_FALSE(host::settings::set(name, value).is_error());
}

} // namespace

TEST(CodePage, MultiByteToWideCharTable)
{
    // A row's expected_error is compared only when the call returns 0, and its expected_output
    // only when the result and output_size are both positive. The other rows carry fillers there.
    struct Case {
        UINT code_page;
        DWORD flags;
        std::string input;
        int input_size; // as passed: -1 for NUL-terminated, else the byte count
        int output_size;
        int expected_result;
        std::u16string expected_output; // when the call succeeds with room
        DWORD expected_error;           // when it fails (k_untouched_error: not set)
    };
    // Must differ from -1 and -2, which rows pass to the call as they are.
    const int all = -3; // stands for the input's own length
    // The Hangul input needs 3 units, or 4 when -1 makes the NUL part of it, so a buffer of 3 fits
    // the first form and is too small for the second. A bad sequence gives a replacement character
    // by default and fails the whole call under MB_ERR_INVALID_CHARS. The literal "a\xFF" "b" is
    // split because the b would otherwise be read as a further hex digit. ED A0 80 would encode a
    // lone surrogate, so each of its bytes becomes its own U+FFFD.
    std::vector<Case> cases = {
        { 949, 0, k_hangul_949, all, 16, 3, k_hangul, k_untouched_error },
        { 949, 0, k_hangul_949, -1, 16, 4, k_hangul + u'\0', k_untouched_error },
        { 949, MB_PRECOMPOSED, k_hangul_949, all, 0, 3, u"", k_untouched_error },
        { 949, 0, k_hangul_949, -1, 0, 4, u"", k_untouched_error },
        { 949, 0, k_hangul_949, all, 3, 3, k_hangul, k_untouched_error },
        { 949, 0, k_hangul_949, all, 2, 0, u"", ERROR_INSUFFICIENT_BUFFER },
        { 949, 0, k_hangul_949, -1, 3, 0, u"", ERROR_INSUFFICIENT_BUFFER },
        // A lead byte followed by a byte that cannot trail, and a lead byte cut off at the end.
        { 949, 0, std::string("\xC7\x20", 2), all, 16, 2, u"? ", k_untouched_error },
        { 949, MB_ERR_INVALID_CHARS, std::string("\xC7\x20", 2), all, 16, 0, u"", ERROR_NO_UNICODE_TRANSLATION },
        { 949, 0, "A\xC7", all, 16, 2, u"A?", k_untouched_error },
        { 949, MB_ERR_INVALID_CHARS, "A\xC7", all, 16, 0, u"", ERROR_NO_UNICODE_TRANSLATION },
        { 932, 0, "\x93\xFA\x96\x7B", all, 16, 2, u"\u65E5\u672C", k_untouched_error },
        { 1251, 0, "\xCF\xF0\xE8", all, 16, 3, u"\u041F\u0440\u0438", k_untouched_error },
        // The last letter must not stay behind in the Hebrew decoder.
        { 1255, 0, "\xF9\xEC\xE5\xED", all, 16, 4, u"\u05E9\u05DC\u05D5\u05DD", k_untouched_error },
        { 1252, 0, "Ger\xE4t \x80", all, 16, 7, u"Ger\u00E4t \u20AC", k_untouched_error },
        { 437, 0, "\x82\xB0", all, 16, 2, u"\u00E9\u2591", k_untouched_error },
        { CP_UTF8, 0, "\xED\x95\x9C", all, 16, 1, u"\uD55C", k_untouched_error },
        { CP_UTF8, 0, "\xF0\x9F\x98\x80", all, 16, 2, u"\U0001F600", k_untouched_error },
        { CP_UTF8, 0, "a\xFF" "b", all, 16, 3, u"a\uFFFDb", k_untouched_error },
        { CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF" "b", all, 16, 0, u"", ERROR_NO_UNICODE_TRANSLATION },
        { CP_UTF8, 0, "\xED\xA0\x80", all, 16, 3, u"\uFFFD\uFFFD\uFFFD", k_untouched_error },
        { CP_UTF8, MB_PRECOMPOSED, "a", all, 16, 0, u"", ERROR_INVALID_FLAGS },
        { 949, 0x100, "a", all, 16, 0, u"", ERROR_INVALID_FLAGS },
        // An explicit length converts an inner NUL like any other character.
        { 1252, 0, std::string("a\0b", 3), all, 16, 3, std::u16string(u"a\0b", 3), k_untouched_error },
        { 12345, 0, "a", all, 16, 0, u"", ERROR_INVALID_PARAMETER },
        { CP_MACCP, 0, "a", all, 16, 0, u"", ERROR_INVALID_PARAMETER },
        { 949, 0, "a", 0, 16, 0, u"", ERROR_INVALID_PARAMETER },
        { 949, 0, "a", -2, 16, 0, u"", ERROR_INVALID_PARAMETER },
        { 949, 0, "a", all, -1, 0, u"", ERROR_INVALID_PARAMETER },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // Larger than the largest output_size of 16, so a write slightly past the stated size
        // lands on a '#' that the last loop checks, not outside the vector.
        std::vector<WCHAR> output(20, u'#');
        // For the input C7 20 the marker becomes 2, while 0, -1 and -2 go through unchanged.
        int input_size = c.input_size == all ? static_cast<int>(c.input.size()) : c.input_size;
        // If a call fails without setting an error, the marker is still there and the comparison
        // below reports it.
        SetLastError(k_untouched_error);
        int result = MultiByteToWideChar(c.code_page, c.flags, c.input.c_str(), input_size, output.data(), c.output_size);
        EXPECT_EQ(result, c.expected_result) << "case " << i;
        if (result == 0) {
            EXPECT_EQ(GetLastError(), c.expected_error) << "case " << i;
        }
        // A size query returns a count but fills nothing: the row with output_size 0 and result 3
        // has no text to compare.
        if (result > 0 && c.output_size > 0) {
            EXPECT_EQ(utf16_hex(std::u16string(output.data(), result)), utf16_hex(c.expected_output)) << "case " << i;
        }
        // Nothing is written past what the result covers: not on a size query, not on a failure.
        for (size_t k = (c.output_size > 0 ? size_t(result) : 0); k < output.size(); ++k)
            ASSERT_EQ(output[k], u'#') << "case " << i << " wrote at " << k;
    }
    // The table always passes real pointers, so null ones are tried here: first a null input, then
    // a null output that claims room for 4 units.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(949, 0, nullptr, 3, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(949, 0, "abc", 3, nullptr, 4), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, WideCharToMultiByteTable)
{
    // A null default_char leaves the choice of substitute to the code page. ask_used decides
    // whether a pointer for the used flag is passed at all, since for CP_UTF8 passing one is
    // itself an error.
    struct Case {
        UINT code_page;
        DWORD flags;
        std::u16string input;
        int input_size;
        int output_size;
        const char* default_char;
        bool ask_used;
        int expected_result;
        std::string expected_output;
        BOOL expected_used;
        DWORD expected_error;
    };
    const int all = -3;
    // The Hangul text takes 6 bytes, 7 with its NUL; room for 5 fails outright instead of cutting
    // the last syllable. U+4E00 is not in 1252, so it becomes "?" or the given "*" and sets the
    // used flag. In UTF-8 a lone surrogate turns into the three bytes EF BF BD, which makes 4 with
    // the "a" before it. The literal u"\xD800" u"a" is split because "a" is a hex digit too.
    std::vector<Case> cases = {
        { 949, 0, k_hangul, all, 16, nullptr, true, 6, k_hangul_949, FALSE, k_untouched_error },
        { 949, 0, k_hangul, -1, 16, nullptr, true, 7, k_hangul_949 + '\0', FALSE, k_untouched_error },
        { 949, 0, k_hangul, all, 0, nullptr, true, 6, "", FALSE, k_untouched_error },
        { 949, 0, k_hangul, all, 6, nullptr, false, 6, k_hangul_949, FALSE, k_untouched_error },
        { 949, 0, k_hangul, all, 5, nullptr, true, 0, "", FALSE, ERROR_INSUFFICIENT_BUFFER },
        { 932, 0, u"\u65E5\u672C", all, 16, nullptr, false, 4, "\x93\xFA\x96\x7B", FALSE, k_untouched_error },
        { 1252, 0, u"a\u4E00b", all, 16, nullptr, true, 3, "a?b", TRUE, k_untouched_error },
        { 1252, WC_NO_BEST_FIT_CHARS, u"a\u4E00b", all, 16, "*", true, 3, "a*b", TRUE, k_untouched_error },
        { 1252, 0, u"caf\u00E9", all, 16, nullptr, true, 4, "caf\xE9", FALSE, k_untouched_error },
        // A character outside the BMP that the code page lacks is one default character, not two.
        { 949, 0, u"x\U0001F600y", all, 16, nullptr, true, 3, "x?y", TRUE, k_untouched_error },
        { 1251, 0, u"\xD800" u"a", all, 16, nullptr, true, 2, "?a", TRUE, k_untouched_error },
        { CP_UTF8, 0, u"\uD55C", all, 16, nullptr, false, 3, "\xED\x95\x9C", FALSE, k_untouched_error },
        { CP_UTF8, 0, u"\U0001F600", all, 16, nullptr, false, 4, "\xF0\x9F\x98\x80", FALSE, k_untouched_error },
        { CP_UTF8, 0, u"a\xD800", all, 16, nullptr, false, 4, "a\xEF\xBF\xBD", FALSE, k_untouched_error },
        { CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xD800", all, 16, nullptr, false, 0, "", FALSE, ERROR_NO_UNICODE_TRANSLATION },
        { CP_UTF8, 0, u"a", all, 16, nullptr, true, 0, "", FALSE, ERROR_INVALID_PARAMETER },
        { CP_UTF8, 0, u"a", all, 16, "?", false, 0, "", FALSE, ERROR_INVALID_PARAMETER },
        { CP_UTF8, WC_COMPOSITECHECK, u"a", all, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_FLAGS },
        { 949, WC_ERR_INVALID_CHARS, u"a", all, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_FLAGS },
        { 12345, 0, u"a", all, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_PARAMETER },
        { 949, 0, u"a", 0, 16, nullptr, false, 0, "", FALSE, ERROR_INVALID_PARAMETER },
        { 949, 0, u"a", all, -1, nullptr, false, 0, "", FALSE, ERROR_INVALID_PARAMETER },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        std::vector<char> output(20, '#');
        int input_size = c.input_size == all ? static_cast<int>(c.input.size()) : c.input_size;
        // Neither TRUE nor FALSE, so a flag the call never wrote cannot match the expected value.
        BOOL used = 77;
        SetLastError(k_untouched_error);
        int result = WideCharToMultiByte(c.code_page, c.flags, c.input.c_str(), input_size, output.data(),
            c.output_size, c.default_char, c.ask_used ? &used : nullptr);
        EXPECT_EQ(result, c.expected_result) << "case " << i;
        if (result == 0) {
            EXPECT_EQ(GetLastError(), c.expected_error) << "case " << i;
        }
        if (result > 0 && c.ask_used) {
            EXPECT_EQ(used, c.expected_used) << "case " << i;
        }
        if (result > 0 && c.output_size > 0) {
            EXPECT_EQ(hex(std::string(output.data(), result)), hex(c.expected_output)) << "case " << i;
        }
        // Starts at the first byte the call may not touch: 3 for "a?b", and 0 after a failure or a
        // size query, when all 20 bytes must still be '#'.
        for (size_t k = (c.output_size > 0 ? size_t(result) : 0); k < output.size(); ++k)
            ASSERT_EQ(output[k], '#') << "case " << i << " wrote at " << k;
    }
}

TEST(CodePage, CatalogueLanguagesRoundTrip)
{
    struct Case {
        UINT code_page;
        std::u16string text;
    };
    std::vector<Case> cases = {
        { 949, u"\uD38C\uC6E8\uC5B4 \uD30C\uC77C\uC744 \uCC3E\uC558\uC2B5\uB2C8\uB2E4. \uD655\uC778" },
        { 932, u"\u30A2\u30C3\u30D7\u30C7\u30FC\u30C8\u3092\u5B8C\u4E86\u3057\u307E\u3057\u305F\u3002" },
        { 1251, u"\u041E\u0431\u043D\u043E\u0432\u043B\u0435\u043D\u0438\u0435 \u0437\u0430\u0432\u0435\u0440\u0448\u0435\u043D\u043E" },
        { 1255, u"\u05D4\u05E2\u05D3\u05DB\u05D5\u05DF \u05D4\u05D5\u05E9\u05DC\u05DD." },
        { 1252, u"Ger\u00E4t ausschalten um Upgrade zu beenden. \u20AC" },
        { 437, u"Firmware Datei kann nicht ge\u00F6ffnet werden." },
        { CP_UTF8, u"\uD55C\uAD6D\uC5B4 \u65E5\u672C \u05E9\u05DC\u05D5\u05DD \U0001F600" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        // With -1 the count includes the NUL, so the buffer made from it has no spare byte.
        int bytes = WideCharToMultiByte(c.code_page, 0, c.text.c_str(), -1, nullptr, 0, nullptr, nullptr);
        ASSERT_GT(bytes, 0) << "case " << i;
        std::string narrow(bytes, '\0');
        // Starts as TRUE, so the check for FALSE also shows that the call stored a value.
        BOOL used = TRUE;
        // CP_UTF8 refuses a used pointer with ERROR_INVALID_PARAMETER, so none is passed for it.
        BOOL* used_pointer = c.code_page == CP_UTF8 ? nullptr : &used;
        ASSERT_EQ(WideCharToMultiByte(c.code_page, 0, c.text.c_str(), -1, narrow.data(), bytes, nullptr, used_pointer), bytes)
            << "case " << i;
        if (used_pointer) {
            EXPECT_FALSE(used) << "case " << i;
        }
        EXPECT_EQ(narrow.back(), '\0') << "case " << i;
        // Strict mode, so that a byte the code page cannot decode fails the call here and does not
        // turn into a replacement character.
        int units = MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, nullptr, 0);
        // The extra unit is the NUL. size() counts units, so U+1F600 in the UTF-8 row adds two.
        ASSERT_EQ(units, static_cast<int>(c.text.size()) + 1) << "case " << i;
        std::u16string wide(units, u'\0');
        ASSERT_EQ(MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, narrow.c_str(), -1, wide.data(), units), units);
        // Drops the converted NUL, which c.text does not count.
        wide.pop_back();
        EXPECT_EQ(utf16_hex(wide), utf16_hex(c.text)) << "case " << i;
    }
}

TEST(CodePage, AnsiAndOemCodePagesFollowTheDeviceSettings)
{
    // These defaults hold only if earlier tests left the settings alone, which is why this test
    // restores them at its end.
    EXPECT_EQ(GetACP(), 1252u);
    EXPECT_EQ(GetOEMCP(), 437u);
    WCHAR output[8];

    // The same bytes read as the default Western ANSI code page, then on a Korean device.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, k_hangul_949.data(), 6, output, 8), 6);
    // In 1252 each byte is a character of its own, giving 6 units where 949 gives 3.
    EXPECT_EQ(utf16_hex(std::u16string(output, 6)), utf16_hex(u"\u00C7\u00D1\u00B1\u00B9\u00BE\u00EE"));
    // The new value takes effect on the next call, in GetACP and in conversions alike.
    set_setting("acp", "949");
    EXPECT_EQ(GetACP(), 949u);
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, k_hangul_949.data(), 6, output, 8), 3);
    EXPECT_EQ(utf16_hex(std::u16string(output, 3)), utf16_hex(k_hangul));
    // The count alone tells the code pages apart: 3 units mean 949, while 1252 would give 6.
    ASSERT_EQ(MultiByteToWideChar(CP_THREAD_ACP, 0, k_hangul_949.data(), 6, output, 8), 3);
    char narrow[8];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, k_hangul.c_str(), 3, narrow, 8, nullptr, nullptr), 6);
    EXPECT_EQ(hex(std::string(narrow, 6)), hex(k_hangul_949));

    // The OEM code page (zip entry names) is a setting of its own.
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, "\x82", 1, output, 8), 1);
    // The ANSI setting is 949 by now, where a lone 0x82 is an unfinished lead byte; getting U+00E9
    // shows that CP_OEMCP still reads as 437.
    EXPECT_EQ(output[0], u'\u00E9');
    set_setting("oemcp", "949");
    ASSERT_EQ(MultiByteToWideChar(CP_OEMCP, 0, k_hangul_949.data(), 6, output, 8), 3);
    EXPECT_EQ(utf16_hex(std::u16string(output, 3)), utf16_hex(k_hangul));

    // A setting naming a code page the device lacks makes CP_ACP unusable, not something else.
    set_setting("acp", "4242");
    SetLastError(0);
    // Storing 4242 was accepted without an error, so the bad value only shows when a conversion
    // needs it.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 1, output, 8), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

    // Later tests in the same process read these settings, so both go back to the values checked
    // at the top.
    set_setting("acp", "1252");
    set_setting("oemcp", "437");
    EXPECT_TRUE(IsValidCodePage(949));
    EXPECT_TRUE(IsValidCodePage(CP_UTF8));
    EXPECT_FALSE(IsValidCodePage(4242));
    // CP_ACP is an alias that conversions resolve, not a code page with a number of its own.
    EXPECT_FALSE(IsValidCodePage(CP_ACP));
}

TEST(CodePage, ThreadsConvertAtTheSameTime)
{
    // Each thread keeps its own converters; interleaved use must never mix their states.
    struct Sample {
        UINT code_page;
        std::string bytes;
        std::u16string text;
    };
    std::vector<Sample> samples = {
        { 949, k_hangul_949, k_hangul },
        { 932, "\x93\xFA\x96\x7B", u"\u65E5\u672C" },
        { 1255, "\xF9\xEC\xE5\xED", u"\u05E9\u05DC\u05D5\u05DD" },
        { CP_UTF8, "\xED\x95\x9C", u"\uD55C" },
    };
    // One counter per thread, sized before any thread starts, so no two threads write the same
    // element and no lock is needed. Counting also keeps the test macros out of the threads.
    std::vector<int> failures(samples.size(), 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < samples.size(); ++t) {
        // t is copied because the loop goes on changing it; the rest is captured by reference and
        // outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Each thread starts on a different sample and moves to the next every round:
                // thread 1 goes 932, 1255, UTF-8, 949. Every conversion thus follows one in
                // another code page.
                auto& sample = samples[(t + round) % samples.size()];
                WCHAR wide[8];
                char narrow[16];
                int units = MultiByteToWideChar(sample.code_page, 0, sample.bytes.data(),
                    static_cast<int>(sample.bytes.size()), wide, 8);
                // The length is compared first, so a failed or wrong-sized result is never used to
                // build the string.
                if (units != static_cast<int>(sample.text.size()) || std::u16string(wide, units) != sample.text)
                    ++failures[t];
                // Converts the units just produced back, so the bytes must match the sample they
                // came from.
                int bytes = WideCharToMultiByte(sample.code_page, 0, wide, units, narrow, 16, nullptr, nullptr);
                if (bytes != static_cast<int>(sample.bytes.size()) || std::string(narrow, bytes) != sample.bytes)
                    ++failures[t];
            }
        });
    }
    // All threads must end before the failure counts are read and the captured vectors go away.
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < failures.size(); ++t)
        EXPECT_EQ(failures[t], 0) << "thread " << t;
}
