/*
 * Checks the host helpers that the emulated Win32 calls rest on: text conversion and size parsing,
 * settings, fault points, and the step from Win32 codes to results. Settings and fault points are
 * state shared between processes, so two tests let a child process change them and then look for
 * the change in the parent. A child body is started by its name, and its return value is the exit
 * code the parent compares with 0. The shared state outlives a single test, so the tests end by
 * clearing the fault points or restoring the setting they changed.
 */
#include <gtest/gtest.h>

#include "host/faults.h"
#include "host/handles.h"
#include "host/settings.h"
#include "host/text.h"
#include "test_device.h"
#include "winerror.h"

TEST(Text, Utf8RoundTripKeepsHangulAndSurrogates)
{
    // U+1F600 takes two UTF-16 units, D83D and DE00, so the comparison also shows that a pair
    // comes back whole and in order.
    std::u16string text = u"\uD55C\uAE00 A \U0001F600";
    EXPECT_EQ(host::from_utf8(host::to_utf8(text)), text);
}

TEST(Text, BytesThatAreNoUtf8CharacterAreNeverDecoded)
{
    struct Case {
        std::string bytes;
        std::u16string decoded;
        // Kept apart from the decoded text because U+FFFD in the output does not prove bad input:
        // EF BF BD is valid and decodes to the same character that marks a bad byte.
        bool valid;
    };
    const Case cases[] = {
        { "a.b", u"a.b", true },
        { "\xC3\xA9", u"\u00E9", true },
        { "\xEF\xBF\xBD", u"\uFFFD", true }, // U+FFFD itself, spelled out
        { "\xF0\x9F\x98\x80", u"\U0001F600", true },
        // Over-long forms of '.', '/' and U+20AC: one U+FFFD per byte, never the character.
        { "\xC0\xAE", u"\uFFFD\uFFFD", false },
        { "\xC1\xAF", u"\uFFFD\uFFFD", false },
        { "\xE0\x80\xAE", u"\uFFFD\uFFFD\uFFFD", false },
        { "\xF0\x82\x82\xAC", u"\uFFFD\uFFFD\uFFFD\uFFFD", false },
        // An encoded surrogate, a value past U+10FFFF, a stray continuation byte, a cut sequence.
        { "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false },
        { "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false },
        { "\x80x", u"\uFFFDx", false },
        { "\xE2\x82", u"\uFFFD\uFFFD", false },
    };
    for (auto& c : cases) {
        EXPECT_EQ(host::from_utf8(c.bytes), c.decoded) << host::to_utf8(c.decoded);
        EXPECT_EQ(host::is_valid_utf8(c.bytes), c.valid) << host::to_utf8(c.decoded);
    }
}

// Suffixes are powers of 1024, so 4G is 4 * 2^30 = 4294967296. 99999999999T would be about 1.1e23,
// far past the 64-bit limit of about 1.8e19, and has to be refused instead of wrapping to a small
// size.
TEST(Text, SizesTypedByPeople)
{
    struct Case {
        const char* text;
        std::optional<uint64_t> bytes;
    };
    const Case cases[] = {
        { "1048576", 1048576 }, { "4G", 4294967296ull }, { "4GiB", 4294967296ull }, { "512M", 536870912 },
        { "64K", 65536 }, { "0x100", 256 }, { "1T", 1ull << 40 },
        { "", std::nullopt }, { "G", std::nullopt }, { "4 G", std::nullopt }, { "-1M", std::nullopt },
        { "4g", std::nullopt }, { "99999999999T", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(host::parse_size(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(Text, CaseFoldingCoversLatinAndCyrillic)
{
    EXPECT_TRUE(host::equals_ignoring_case(u"\\NAND\\Eboot.ROM", u"\\nand\\EBOOT.rom"));
    // U+041F and U+043F lie outside ASCII, so folding just A to Z would fail here.
    EXPECT_TRUE(host::equals_ignoring_case(u"\u041F\u0420\u0418", u"\u043F\u0440\u0438"));
    EXPECT_FALSE(host::equals_ignoring_case(u"abc", u"abd"));
}

TEST(Settings, DefaultsAndChanges)
{
    EXPECT_EQ(host::settings::get("ac"), "off");
    ASSERT_FALSE(host::settings::set("ac", "on").is_error());
    EXPECT_TRUE(host::settings::get_bool("ac"));
    // Put back because the change stays in force for later reads, and this test begins by
    // expecting the default.
    ASSERT_FALSE(host::settings::set("ac", "off").is_error());
    EXPECT_EQ(host::settings::get_number("lang"), 0x0409u);
}

TEST(Faults, NthAndCountSelectTheFailingCalls)
{
    using host::faults::Kind;
    struct Case {
        // Number of the first matching call that fails, counted from 1.
        uint32_t nth;
        // How many calls fail from there on; 0 sets no end, so { 3, 0 } fails calls 3 and 4.
        uint32_t count;
        std::vector<bool> expected;
    };
    std::vector<Case> cases = {
        { 1, 1, { true, false, false, false } },
        { 2, 1, { false, true, false, false } },
        { 2, 2, { false, true, true, false } },
        { 3, 0, { false, false, true, true } },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_FALSE(host::faults::clear().is_error());
        ASSERT_FALSE(host::faults::add("read:\\NAND\\pkg.bin", cases[i].nth, cases[i].count).is_error());
        for (size_t call = 0; call < cases[i].expected.size(); ++call) {
            // Other targets and other kinds never count.
            EXPECT_FALSE(host::faults::should_fail(Kind::Read, u"\\NAND\\other.bin"));
            // These misses run before the matching call in each round. If they counted, a point
            // with nth 2 would be used up before the second matching call.
            EXPECT_FALSE(host::faults::should_fail(Kind::Write, u"\\NAND\\pkg.bin"));
            // The spelling differs from the armed one in slashes, a doubled separator and case,
            // and must still match.
            EXPECT_EQ(host::faults::should_fail(Kind::Read, u"/nand//PKG.BIN"), cases[i].expected[call])
                << "case " << i << " call " << call;
        }
    }
    ASSERT_FALSE(host::faults::clear().is_error());
}

TEST(Faults, IoctlAndAllocPoints)
{
    ASSERT_FALSE(host::faults::add("ioctl:DSK1:0x00222804").is_error());
    ASSERT_FALSE(host::faults::add("alloc:>=1048576").is_error());
    // Same device, other control code: both parts have to match.
    EXPECT_FALSE(host::faults::should_fail_ioctl(u"DSK1:", 0x0022280C));
    EXPECT_TRUE(host::faults::should_fail_ioctl(u"dsk1:", 0x00222804));
    // The bound is inclusive: 1048575 passes and 1048576 fails.
    EXPECT_FALSE(host::faults::should_fail_alloc(1048575));
    EXPECT_TRUE(host::faults::should_fail_alloc(1048576));
    // An unknown kind, or an alloc size without ">=", is reported as an error when the point is
    // added.
    EXPECT_TRUE(host::faults::add("bogus:x").is_error());
    EXPECT_TRUE(host::faults::add("alloc:1000").is_error());
    ASSERT_FALSE(host::faults::clear().is_error());
}

TEST_CHILD(arm_fault)
{
    // The point is left armed on purpose of the parent's check, which needs it to outlive this
    // process; the parent clears it.
    return host::faults::add("delete:\\NAND\\x").is_error() ? 1 : 0;
}

TEST(Faults, ArmedByAnotherProcessIsSeenAtTheNextCall)
{
    ASSERT_FALSE(host::faults::clear().is_error());
    // Asked before the child runs, so the later failure can come only from the point the child
    // adds.
    EXPECT_FALSE(host::faults::should_fail(host::faults::Kind::Delete, u"\\NAND\\x"));
    ASSERT_EQ(test::run_child("arm_fault"), 0);
    EXPECT_TRUE(host::faults::should_fail(host::faults::Kind::Delete, u"\\NAND\\x"));
    ASSERT_FALSE(host::faults::clear().is_error());
}

TEST_CHILD(set_setting)
{
    return host::settings::set(args.at(0), args.at(1)).is_error() ? 1 : 0;
}

TEST(Settings, ChangedByAnotherProcessIsSeenAtTheNextRead)
{
    EXPECT_EQ(host::settings::get("usb-client"), "Mass_Storage_Class");
    ASSERT_EQ(test::run_child("set_setting", { "usb-client", "Serial_Class" }), 0);
    // The parent has already read this setting once, so a value cached at that first read would
    // show up here as the old one.
    EXPECT_EQ(host::settings::get("usb-client"), "Serial_Class");
    ASSERT_EQ(test::run_child("set_setting", { "usb-client", "Mass_Storage_Class" }), 0);
    EXPECT_EQ(host::settings::get("usb-client"), "Mass_Storage_Class");
}

TEST(Results, Win32CodesBecomeResultsAndTheirArgumentRunsOnce)
{
    // Being a static_assert, this also requires the conversion to work in a constant expression.
    // 0x80070002 is the failure bit, facility 7 and code 2.
    static_assert(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) == HRESULT(0x80070002));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), HRESULT(0x80070005));
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<unsigned long>(E_FAIL)), E_FAIL); // already a result: unchanged
    EXPECT_TRUE(FAILED(HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)));
    // Counts evaluations, because a macro that names its argument twice would make the failing
    // call twice.
    int calls = 0;
    auto failing_call = [&] {
        ++calls;
        return DWORD(ERROR_FILE_NOT_FOUND);
    };
    EXPECT_EQ(HRESULT_FROM_WIN32(failing_call()), HRESULT(0x80070002));
    EXPECT_EQ(calls, 1);
}
