// Wide-string calls on 16-bit text: comparison signs and case folding beyond ASCII, the C rules of
// the n-forms, number parsing with the device's 32-bit long, and the safe-string copies.
// The platform header comes first on purpose: system code includes it before the C++ library's
// headers, which must still compile beside the WCHAR overloads.
#include "windows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/text.h"

namespace {

// The pointer carries no length, so the text must end in a NUL. Going through UTF-8 lets a failed
// expectation compare and print plain strings.
std::string utf8(const WCHAR* text) { return host::to_utf8(host::wide_view(text)); }

// The C library promises only the sign of a comparison, not its size, so results are reduced to
// -1, 0 or 1 before they are checked.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

} // namespace

TEST(Strings, ComparisonsOrderAndFoldCase)
{
    // One row holds the expected sign from four functions for the same pair. Only the two n-forms
    // look at count.
    struct Case {
        const WCHAR* a;
        const WCHAR* b;
        size_t count;
        int cmp;   // wcscmp
        int ncmp;  // wcsncmp with count
        int icmp;  // _wcsicmp
        int nicmp; // _wcsnicmp with count
    };
    // With count 2, "abc" and "abd" are equal to wcsncmp because it stops before c and d, while
    // wcscmp gives -1. With count 5, "ab" against "abc" ends at the NUL, which sorts before c.
    // Count 0 compares nothing, so "a" equals "" there. In the sharp-s row the first difference is
    // t against T, hence 1, and folding leaves the sharp s as one unit on both sides.
    std::vector<Case> cases = {
        { u"abc", u"abc", 3, 0, 0, 0, 0 },
        { u"abc", u"abd", 2, -1, 0, -1, 0 },
        { u"ab", u"abc", 5, -1, -1, -1, -1 },
        { u"\\NAND\\Eboot.ROM", u"\\nand\\EBOOT.rom", 20, -1, -1, 0, 0 },
        // Units compare unsigned: a Hangul syllable sorts after every ASCII letter.
        { u"\uD55C", u"z", 1, 1, 1, 1, 1 },
        { u"\u041F\u0420\u0418", u"\u043F\u0440\u0438", 3, -1, -1, 0, 0 },
        { u"Stra\u00DFe", u"STRA\u00DFE", 6, 1, 1, 0, 0 },
        { u"", u"", 0, 0, 0, 0, 0 },
        { u"a", u"", 0, 1, 0, 1, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        EXPECT_EQ(sign(wcscmp(c.a, c.b)), c.cmp) << "case " << i;
        EXPECT_EQ(sign(wcsncmp(c.a, c.b, c.count)), c.ncmp) << "case " << i;
        EXPECT_EQ(sign(_wcsicmp(c.a, c.b)), c.icmp) << "case " << i;
        EXPECT_EQ(sign(_wcsnicmp(c.a, c.b, c.count)), c.nicmp) << "case " << i;
    }
}

TEST(Strings, CopyConcatenateAndSearch)
{
    // The longest text built here is 5 + 6 + 2 = 13 characters, 14 with its NUL, so 16 units are
    // enough for these unbounded calls.
    WCHAR buffer[16];
    EXPECT_EQ(wcslen(u"\\NAND"), 5u);
    // The limit is reached before the NUL, so the answer is the limit itself.
    EXPECT_EQ(wcsnlen(u"\\NAND", 3), 3u);
    wcscpy(buffer, u"\\NAND");
    wcscat(buffer, u"\\x.bin");
    EXPECT_EQ(utf8(buffer), "\\NAND\\x.bin");
    // Here the count limits what is taken from the source, and a NUL is added after it. wcsncpy
    // below differs: it adds none when the count is used up.
    wcsncat(buffer, u"abcdef", 2);
    EXPECT_EQ(utf8(buffer), "\\NAND\\x.binab");

    // wcsncpy pads with NULs to the count and leaves a source of count characters unterminated.
    WCHAR padded[6] = { u'#', u'#', u'#', u'#', u'#', u'#' };
    wcsncpy(padded, u"ab", 5);
    // The length 6 is passed explicitly because a string built from the bare pointer would end at
    // the first NUL. The surviving # shows that padding stopped at unit 5.
    EXPECT_EQ(std::u16string(padded, 6), std::u16string(u"ab\0\0\0#", 6));
    wcsncpy(padded, u"abcdefgh", 3);
    // Only units 0 to 2 are rewritten. The two NULs after them are left over from the previous
    // copy, not written by this one.
    EXPECT_EQ(std::u16string(padded, 6), std::u16string(u"abc\0\0#", 6));

    const WCHAR* path = u"\\NAND\\dir\\file.txt";
    EXPECT_EQ(wcschr(path, u'\\'), path);
    // The backslashes stand at 0, 5 and 9, so the first and last matches differ and a search from
    // the wrong end would show.
    EXPECT_EQ(wcsrchr(path, u'\\'), path + 9);
    EXPECT_EQ(wcschr(path, u'?'), nullptr);
    // The terminator counts as part of the string, so looking for 0 finds the end instead of
    // returning null.
    EXPECT_EQ(wcschr(path, 0), path + wcslen(path));
    EXPECT_EQ(wcsstr(path, u"\\file"), path + 9);
    // An empty needle matches at the very start, even though nothing was compared.
    EXPECT_EQ(wcsstr(path, u""), path);
    EXPECT_EQ(wcsstr(path, u"\\..\\"), nullptr);
    // This is an array rather than a pointer to a literal because the test writes through the
    // pointer that wcsrchr returns.
    WCHAR mutable_path[] = u"a/b/c";
    WCHAR* slash = wcsrchr(mutable_path, u'/');
    *slash = u'\\';
    EXPECT_EQ(utf8(mutable_path), "a/b\\c");
}

TEST(Strings, NumbersUseTheDevicesLongWidth)
{
    // consumed is the distance from the start of the text to the end pointer, so it includes
    // leading blanks, the sign and any prefix. Base 0 lets the prefix choose: 0x for hexadecimal,
    // a leading 0 for octal.
    struct Case {
        const WCHAR* text;
        int base;
        long expected_long;
        unsigned long expected_unsigned;
        size_t consumed;
    };
    // A minus sign negates the unsigned result modulo 2^32: -17 gives 4294967296 - 17 =
    // 0xFFFFFFEF, and -2147483649 gives 2147483647. Values out of range clamp, so 2147483648 is
    // exact as unsigned but becomes 2147483647 as signed. "0x" without digits is read as the
    // single digit 0, so one character is consumed. The lowest long is written as -2147483647L - 1
    // because 2147483648 does not fit a 32-bit long.
    std::vector<Case> cases = {
        { u"  42xyz", 10, 42, 42, 4 },
        { u"-17", 10, -17, 0xFFFFFFEFul, 3 },
        { u"0x1F", 0, 31, 31, 4 },
        { u"0x1F", 16, 31, 31, 4 },
        { u"017", 0, 15, 15, 3 },
        { u"ff", 16, 255, 255, 2 },
        { u"2147483647", 10, 2147483647L, 2147483647ul, 10 },
        { u"2147483648", 10, 2147483647L, 2147483648ul, 10 },
        { u"-2147483648", 10, -2147483647L - 1, 2147483648ul, 11 },
        { u"-2147483649", 10, -2147483647L - 1, 2147483647ul, 11 },
        { u"4294967296", 10, 2147483647L, 4294967295ul, 10 },
        { u"xyz", 10, 0, 0, 0 },
        { u"0x", 16, 0, 0, 1 },
        { u"", 10, 0, 0, 0 },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto& c = cases[i];
        WCHAR* end = nullptr;
        EXPECT_EQ(wcstol(c.text, &end, c.base), c.expected_long) << "case " << i;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "case " << i;
        EXPECT_EQ(wcstoul(c.text, &end, c.base), c.expected_unsigned) << "case " << i;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.consumed) << "case " << i;
    }
    // Parsing stops at the blank after the digits. The next two lines show that overflow clamps
    // and that text without digits gives 0, which a caller cannot tell from a real "0".
    EXPECT_EQ(_wtoi(u" -250 apples"), -250);
    EXPECT_EQ(_wtoi(u"99999999999"), 2147483647);
    EXPECT_EQ(_wtoi(u"abc"), 0);
}

TEST(Strings, UpperAndLowerCaseBeyondAscii)
{
    EXPECT_EQ(towupper(u'a'), u'A');
    EXPECT_EQ(towlower(u'\u0416'), u'\u0436');
    EXPECT_EQ(towupper(u'\u0436'), u'\u0416');
    // Hangul has no case, so the unit must come back unchanged.
    EXPECT_EQ(towupper(u'\uD55C'), u'\uD55C');
    WCHAR text[] = u"Firmware \u00E4\u0436 1";
    // The conversion works in place and returns the same buffer, so the lowering below starts from
    // the uppercase text and also turns the leading F into f.
    EXPECT_EQ(utf8(_wcsupr(text)), utf8(u"FIRMWARE \u00C4\u0416 1"));
    EXPECT_EQ(utf8(_wcslwr(text)), utf8(u"firmware \u00E4\u0436 1"));
}

TEST(Strings, SafeCopiesAlwaysTerminateInsideTheCount)
{
    struct Case {
        const char* name;
        size_t count;
        const WCHAR* initial;
        HRESULT expected;
        std::u16string expected_text;
    };
    // Any name other than "copy" and "copyn" appends ".bak", so a new kind of row needs its own
    // branch before the last return.
    auto run = [](const char* name, WCHAR* buffer, size_t count) -> HRESULT {
        std::string n = name;
        if (n == "copy")
            return StringCchCopyW(buffer, count, u"\\NAND\\EBOOT.rom");
        if (n == "copyn")
            return StringCchCopyNW(buffer, count, u"\\NAND\\EBOOT.rom", 5);
        return StringCchCatW(buffer, count, u".bak");
    };
    // The path has 15 characters, so 16 units hold it with its NUL, and 15 units keep 14
    // characters. Likewise "file.bak" needs 9, and with 8 the result is cut to "file.ba". A count
    // of 0 leaves no room even for a NUL, so the buffer must stay as it was.
    std::vector<Case> cases = {
        { "copy", 32, u"", S_OK, u"\\NAND\\EBOOT.rom" },
        { "copy", 16, u"", S_OK, u"\\NAND\\EBOOT.rom" },
        { "copy", 15, u"", STRSAFE_E_INSUFFICIENT_BUFFER, u"\\NAND\\EBOOT.ro" },
        { "copy", 0, u"keep", STRSAFE_E_INVALID_PARAMETER, u"keep" },
        { "copyn", 32, u"", S_OK, u"\\NAND" },
        { "copyn", 4, u"", STRSAFE_E_INSUFFICIENT_BUFFER, u"\\NA" },
        { "cat", 32, u"file", S_OK, u"file.bak" },
        { "cat", 8, u"file", STRSAFE_E_INSUFFICIENT_BUFFER, u"file.ba" },
        { "cat", 9, u"file", S_OK, u"file.bak" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        WCHAR buffer[40];
        // Filling comes before the initial text is copied in, so the units behind that text still
        // hold # and can reveal a stray write.
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        wcscpy(buffer, cases[i].initial);
        EXPECT_EQ(run(cases[i].name, buffer, cases[i].count), cases[i].expected) << "case " << i;
        EXPECT_EQ(utf8(buffer), host::to_utf8(cases[i].expected_text)) << "case " << i;
        // The first unit past the count must be untouched. Count 0 is left out because unit 0 then
        // holds the initial text, and the upper bound keeps the index inside the array.
        if (cases[i].count > 0 && cases[i].count < 40) {
            EXPECT_EQ(buffer[cases[i].count], u'#') << "case " << i;
        }
    }

    // A destination without a NUL inside its count is not appended to.
    WCHAR full[4] = { u'a', u'b', u'c', u'd' };
    // All four units are taken, so the end of the existing text cannot be found. That is a bad
    // parameter, not a full buffer.
    EXPECT_EQ(StringCchCatW(full, 4, u"x"), STRSAFE_E_INVALID_PARAMETER);

    // Starting from 99 shows that both calls write the length: 3 on success, and 0 on the failure
    // below, where three units leave no place for the NUL.
    size_t length = 99;
    EXPECT_EQ(StringCchLengthW(u"abc", 10, &length), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(StringCchLengthW(nullptr, 3, &length), STRSAFE_E_INVALID_PARAMETER);
}

TEST(Strings, NumbersTypedForTools)
{
    // An empty expected value means that the text is refused.
    struct Case {
        const char* text;
        uint64_t max;
        std::optional<uint64_t> expected;
    };
    // The limit is inclusive: 255 passes with a maximum of 255 and 256 does not.
    // 18446744073709551616 is 2^64, which would wrap to 0 if overflow went unnoticed. Unlike
    // wcstol, the whole text must be a number: blanks, signs, trailing letters and a bare "0x" are
    // refused.
    const Case cases[] = {
        { "8705", UINT32_MAX, 8705 },
        { "0x2201", UINT32_MAX, 0x2201 },
        { "0X00002201", UINT32_MAX, 0x2201 },
        { "0409", UINT32_MAX, 409 }, // never octal
        { "0", UINT32_MAX, 0 },
        { "0xffffffff", UINT32_MAX, 0xFFFFFFFFu },
        { "0x100000000", UINT32_MAX, std::nullopt },
        { "4294967296", UINT32_MAX, std::nullopt },
        { "256", 255, std::nullopt },
        { "255", 255, 255 },
        { "18446744073709551616", UINT64_MAX, std::nullopt },
        { "", UINT32_MAX, std::nullopt },
        { "0x", UINT32_MAX, std::nullopt },
        { "-1", UINT32_MAX, std::nullopt },
        { "+1", UINT32_MAX, std::nullopt },
        { "12ab", UINT32_MAX, std::nullopt },
        { "0x12g", UINT32_MAX, std::nullopt },
        { " 1", UINT32_MAX, std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(host::parse_number(c.text, c.max), c.expected) << '"' << c.text << '"';
}
