// The host side of the registry: textual key paths with their error texts, and .reg files read in
// and written out again.
#include <gtest/gtest.h>

#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/registry.h"
#include "host/text.h"
#include "test_device.h"
#include "windows.h"
#include "winreg.h"

namespace reg = host::registry;

namespace {

// Writes each UTF-16 unit as its low byte, then its high byte, which is how the registry data is
// compared here: U+D55C becomes 5C D5. No terminator is added, so a caller that wants one counts
// it in the view: the 4 units of "a\nb\0" give 8 bytes, while plain u"a" gives 2.
std::vector<uint8_t> utf16le(std::u16string_view text)
{
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

// Puts a CR before every LF. A CR already in the text would be doubled, so the input must have
// bare LF line ends, as k_defaults does.
std::string crlf(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// Reads a value the way a device program does.
std::vector<uint8_t> device_value(const WCHAR* path, const WCHAR* name, DWORD& type)
{
    HKEY key = nullptr;
    // The helper returns a value, so the ASSERT_ macros, which leave a function with a plain
    // return, cannot be used in it. A failure is recorded and the calls below still run.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key), ERROR_SUCCESS);
    DWORD size = 0;
    // With no buffer the query only reports the size, which then sizes the vector for the second
    // query. A value without data, such as Empty, gives size 0, and both calls must still succeed.
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    std::vector<uint8_t> data(size);
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, data.data(), &size), ERROR_SUCCESS);
    RegCloseKey(key);
    return data;
}

// A file with every kind of line, as a person would write it: BOM, CRLF, comments, short hive names.
constexpr std::string_view k_defaults = R"reg(REGEDIT4

; what the device ships with
[HKLM\Text\Keep]
"Stale"=-
"Path"="\\NAND\\TAVRO_Q8_FW.bin"
"Quote"="say \"hi\""
@="default text"
"idProduct"=dword:00002201
"Short"=dword:7
"Blob"=hex:00,01,fe,FF
"Empty"=hex:
"List"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00
"Long"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\
  17,18,19,1a
"Hangul"="한글"
"Expand"=hex(2):25,00,00,00

[-HKLM\Text\Old]

[HKEY_CURRENT_USER\ControlPanel\Backlight]
"UseBattery"=dword:0000001e

[hkcr\Text\CLSID]
@="Filter"
)reg";

// The one form export gives, whatever the spelling of the input: full hive names, dwords padded to
// 8 digits (7 becomes 00000007), hex in lower case. Values stay in the order they were set, while
// subkeys are sorted. Long breaks after byte 15, where the line has 78 characters, although
// k_defaults broke it after 16. Stale and Old are absent because the import deleted them.
constexpr std::string_view k_exported = R"reg(REGEDIT4

[HKEY_LOCAL_MACHINE\Text]

[HKEY_LOCAL_MACHINE\Text\Keep]
"Path"="\\NAND\\TAVRO_Q8_FW.bin"
"Quote"="say \"hi\""
@="default text"
"idProduct"=dword:00002201
"Short"=dword:00000007
"Blob"=hex:00,01,fe,ff
"Empty"=hex:
"List"=hex(7):6f,00,6e,00,65,00,00,00,74,00,77,00,6f,00,00,00,00,00
"Long"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\
  16,17,18,19,1a
"Hangul"="한글"
"Expand"=hex(2):25,00,00,00
"Line\\Break"=hex(1):61,00,0a,00,62,00,00,00
"NoEnd"=hex(1):61,00
"Big"=hex(4):01,02,03,04,05,06,07,08

[HKEY_LOCAL_MACHINE\Text\Keep\alpha]

[HKEY_LOCAL_MACHINE\Text\Keep\Beta]
"x"=dword:00000001

)reg";

} // namespace

// Works in stages that depend on each other: seed what the file is to delete, import, check
// through the device's calls, add values that are hard to write as text, export, then wipe the
// subtree and import the export. k_exported holds the result of all stages before it, so a value
// added or moved here must be changed there too.
TEST(RegistryText, ImportThenExportRoundTrip)
{
    // These two give the delete lines of k_defaults something to remove: "Stale"=- takes a single
    // value, and [-HKLM\Text\Old] must take the subkey Below along with its parent.
    ASSERT_FALSE(reg::set_dword("HKLM\\Text\\Keep", "Stale", 1).is_error());
    ASSERT_FALSE(reg::set_dword("HKLM\\Text\\Old\\Below", "Gone", 1).is_error());
    // The three BOM bytes must be dropped before the first line is compared with REGEDIT4, and the
    // CR before a key line is checked for its closing bracket.
    auto imported = reg::import_text("\xEF\xBB\xBF" + crlf(k_defaults));
    ASSERT_FALSE(imported.is_error()) << imported.error().describe();

    EXPECT_FALSE(reg::key_exists("HKLM\\Text\\Old"));
    EXPECT_TRUE(reg::key_exists("HKCR\\Text\\CLSID"));
    // 0x1e is 30. The file wrote the key as HKEY_CURRENT_USER, so reading it through HKCU also
    // shows that both names reach the same hive.
    EXPECT_EQ(reg::get_dword("HKCU\\ControlPanel\\Backlight", "UseBattery").value(), 30u);

    struct Expected {
        const WCHAR* name;
        DWORD type;
        std::vector<uint8_t> data;
    };
    // The explicit lengths keep the NULs inside the literals, as a view made from the pointer
    // alone would stop at the first one. Path has 21 characters and a terminator, hence 22; List
    // is 3+1+3+1 units and a final NUL, hence 9. The dword 0x2201 is stored low byte first as 01
    // 22 00 00.
    std::vector<Expected> expected = {
        { u"Path", REG_SZ, utf16le(std::u16string_view(u"\\NAND\\TAVRO_Q8_FW.bin\0", 22)) },
        { u"Quote", REG_SZ, utf16le(std::u16string_view(u"say \"hi\"\0", 9)) },
        { u"", REG_SZ, utf16le(std::u16string_view(u"default text\0", 13)) },
        { u"idProduct", REG_DWORD, { 0x01, 0x22, 0, 0 } },
        { u"Short", REG_DWORD, { 7, 0, 0, 0 } },
        { u"Blob", REG_BINARY, { 0, 1, 0xfe, 0xff } },
        { u"Empty", REG_BINARY, {} },
        { u"List", REG_MULTI_SZ, utf16le(std::u16string_view(u"one\0two\0\0", 9)) },
        { u"Hangul", REG_SZ, utf16le(std::u16string_view(u"\uD55C\uAE00\0", 3)) },
        { u"Expand", REG_EXPAND_SZ, { 0x25, 0, 0, 0 } },
    };
    // Reading goes through the device's own calls and not through reg::, so a value that only the
    // host side could see would fail here.
    for (size_t i = 0; i < expected.size(); ++i) {
        DWORD type = 0;
        EXPECT_EQ(device_value(u"Text\\Keep", expected[i].name, type), expected[i].data) << "case " << i;
        EXPECT_EQ(type, expected[i].type) << "case " << i;
    }
    DWORD type = 0;
    auto long_value = device_value(u"Text\\Keep", u"Long", type);
    // 23 bytes stand before the backslash and 4 on the continuation line. Index 23 is therefore
    // the first byte after the join, 0x17. The size is asserted because the next line indexes the
    // vector.
    ASSERT_EQ(long_value.size(), 27u);
    EXPECT_EQ(long_value[23], 0x17);
    // The message repeats the path as the caller wrote it, with HKLM left short.
    EXPECT_EQ(reg::get_value("HKLM\\Text\\Keep", "Stale").error().text(), "no value Stale under HKLM\\Text\\Keep");

    // Data a quoted text cannot carry unchanged is written as typed hex; keys come sorted.
    ASSERT_FALSE(reg::set_value("HKLM\\Text\\Keep", "Line\\Break", REG_SZ, utf16le(std::u16string_view(u"a\nb\0", 4))).is_error());
    // Without its terminator the data is only 61 00. Written as "a" it would come back with a
    // terminator, so export must keep it as hex(1).
    ASSERT_FALSE(reg::set_value("HKLM\\Text\\Keep", "NoEnd", REG_SZ, utf16le(u"a")).is_error());
    // Eight bytes do not fit the dword: form, which holds at most 8 hex digits, so the value is
    // written as hex(4) and keeps both its type and its length.
    ASSERT_FALSE(reg::set_value("HKLM\\Text\\Keep", "Big", REG_DWORD, std::vector<uint8_t> { 1, 2, 3, 4, 5, 6, 7, 8 }).is_error());
    // Beta is created before alpha, so the expected order cannot come from creation. Nor can it
    // come from comparing bytes, where B (0x42) sorts before a (0x61): the sort ignores case.
    ASSERT_FALSE(reg::set_dword("HKLM\\Text\\Keep\\Beta", "x", 1).is_error());
    ASSERT_FALSE(reg::create_key("HKLM\\Text\\Keep\\alpha").is_error());

    // The path is given in lower case, yet the output must show the key as it was stored, Text,
    // under the full hive name.
    auto exported = reg::export_text("hklm\\text");
    ASSERT_FALSE(exported.is_error()) << exported.error().describe();
    EXPECT_EQ(exported.value(), k_exported);

    // Reading the export back gives the same registry.
    ASSERT_FALSE(reg::delete_key("HKLM\\Text").is_error());
    // The subtree has to be gone before this import. An import adds to the keys that are there, so
    // old values would hide any that the text had lost.
    auto reimported = reg::import_text(exported.value());
    ASSERT_FALSE(reimported.is_error()) << reimported.error().describe();
    EXPECT_EQ(reg::export_text("HKLM\\Text").value(), k_exported);
}

// The export covers the whole registry, so the checks look for pieces of the text and do not
// compare all of it: keys left by other tests do not disturb them. The second half covers names
// that the registry accepts but the text form cannot hold.
TEST(RegistryText, ExportOfEverythingSkipsEmptyHiveLines)
{
    ASSERT_FALSE(reg::set_dword("HKLM\\Whole\\A", "v", 1).is_error());
    // An empty value name means the default value, and a path of just the hive puts it on the hive
    // itself. That is why HKEY_USERS gets a line of its own below, written with @, while
    // HKEY_LOCAL_MACHINE, which has no values here, gets none.
    ASSERT_FALSE(reg::set_sz("HKU", "", "on the hive").is_error());
    auto exported = reg::export_text();
    ASSERT_FALSE(exported.is_error());
    auto& text = exported.value();
    EXPECT_TRUE(text.starts_with("REGEDIT4\n\n"));
    EXPECT_EQ(text.find("[HKEY_LOCAL_MACHINE]"), std::string::npos);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Whole\\A]\n\"v\"=dword:00000001\n"), std::string::npos);
    EXPECT_NE(text.find("[HKEY_USERS]\n@=\"on the hive\"\n"), std::string::npos);
    EXPECT_EQ(reg::export_text("HKLM\\Nowhere").error().text(), "no key HKLM\\Nowhere");
    // A name the text form cannot hold is refused rather than written as a broken file.
    ASSERT_FALSE(reg::set_dword("HKLM\\Whole\\B", "two\nlines", 1).is_error());
    // This message gives the full hive name although the caller wrote HKLM, unlike the "no key"
    // message, which repeats the caller's path.
    EXPECT_EQ(reg::export_text("HKLM\\Whole").error().text(),
        "cannot write a name with a line break under HKEY_LOCAL_MACHINE\\Whole\\B");
    // A lone CR counts as a line break just as LF does, and the rule covers key names as well as
    // value names. Creating the key succeeds; only the export refuses it.
    ASSERT_FALSE(reg::create_key("HKLM\\Whole\\C\rD").is_error());
    // B must go first, or its value name would still be there for the next export to report in
    // place of the key name under test.
    ASSERT_FALSE(reg::delete_key("HKLM\\Whole\\B").is_error());
    EXPECT_EQ(reg::export_text("HKLM\\Whole").error().text(),
        "cannot write a name with a line break under HKEY_LOCAL_MACHINE\\Whole\\C\rD");
    ASSERT_FALSE(reg::delete_key("HKLM\\Whole").is_error());
}

TEST(RegistryText, MalformedFilesNameTheLineAndChangeNothing)
{
    // Both texts are std::string and not const char* because some files contain NUL bytes, at
    // which a C string would end.
    struct Case {
        std::string file;
        std::string error;
    };
    // Every file sets Applied before its fault: an import is all or nothing.
    std::string head = "REGEDIT4\n[HKLM\\Bad]\n\"Applied\"=dword:1\n";
    std::vector<Case> cases = {
        { "[HKLM\\Bad]\n\"Applied\"=dword:1\n", "line 1: the file must start with the line REGEDIT4" },
        { "", "line 1: the file must start with the line REGEDIT4" },
        { head + "\"b\"=dword:123456789\n", "line 4: dword data must be 1 to 8 hex digits: dword:123456789" },
        { head + "\"b\"=dword:\n", "line 4: dword data must be 1 to 8 hex digits: dword:" },
        { head + "\"b=dword:1\n", "line 4: a quoted text has no closing quote" },
        { head + "\"b\"=\"tab\\tstop\"\n", "line 4: unknown escape \\t in a quoted text (write \\\\ for a backslash)" },
        { head + "\"b\"=\"x\" trailing\n", "line 4: unexpected text after the quoted value:  trailing" },
        { head + "\n\"h\"=hex:01,\\\n  zz\n", "line 5: \"zz\" is not a hex byte" },
        { head + "\"h\"=hex:100\n", "line 4: \"100\" is not a hex byte" },
        { head + "\"h\"=hex(q):00\n", "line 4: typed hex data must start with hex(TYPE): with TYPE in hex" },
        { head + "\"h\"=word:1\n", "line 4: unknown value data (\"text\", dword:, hex:, hex(TYPE): or -): word:1" },
        { head + "\"h\" dword:1\n", "line 4: expected = after the value name" },
        { head + "[HKXX\\A]\n", "line 4: unknown hive \"HKXX\" in HKXX\\A (HKLM, HKCU, HKCR or HKU)" },
        { head + "[HKLM\\A\n", "line 4: a key line must end with ]" },
        { head + "[-HKLM]\n", "line 4: a hive cannot be deleted" },
        // A lone CR would become part of the name, which export could never write back.
        { head + "[HKLM\\A\r>>]\r\n", "line 4: a name cannot hold a line break (CR)" },
        { head + "\"a\rb\"=dword:1\n", "line 4: a name cannot hold a line break (CR)" },
        { head + "[-HKLM\\Bad]\n\"c\"=dword:1\n", "line 5: a value line needs a [key] line before it" },
        { "REGEDIT4\n\"c\"=dword:1\n", "line 2: a value line needs a [key] line before it" },
        { head + "hello\n", "line 4: expected a [key] line, a value line or a ; comment: hello" },
        // A NUL byte ends no name on the device's side: it is refused, never cut at.
        { std::string(300, '\0'), "line 1: a NUL byte: this is no registry file" },
        { head + "\"a" + std::string(1, '\0') + "b\"=dword:1\n", "line 4: a NUL byte: this is no registry file" },
        { head + "[HKLM\\A" + std::string(1, '\0') + "]\n", "line 4: a NUL byte: this is no registry file" },
        // Over-long UTF-8 forms ("\xC0\xAE" would be '.') are refused, never decoded.
        { head + "[HKLM\\\xC0\xAE\xC0\xAE]\n", "line 4: the line is not valid UTF-8" },
        { head + "\"\xC0\xAE\"=dword:1\n", "line 4: the line is not valid UTF-8" },
        { head + "\"v\"=\"\xE0\x80\xAE\"\n", "line 4: the line is not valid UTF-8" },
        { head + "[HKLM\\" + std::string(256, 'k') + "]\n",
            "line 4: a key name in HKLM\\" + std::string(256, 'k') + " is longer than 255 characters" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto result = reg::import_text(cases[i].file);
        ASSERT_TRUE(result.is_error()) << "case " << i;
        EXPECT_EQ(result.error().text(), cases[i].error) << "case " << i;
        EXPECT_EQ(result.error().code(), DWORD(ERROR_INVALID_DATA)) << "case " << i;
        // The head sets a value under this key in nearly every case, so a key found here would
        // mean that lines before the fault had been applied. It also keeps the cases independent
        // of each other.
        EXPECT_FALSE(reg::key_exists("HKLM\\Bad")) << "case " << i;
    }
}

// Builds a small tree through the host calls, reads it back from both sides, then runs each kind
// of refusal against that tree. The error cases need the values made at the top, so the deletions
// have to stay at the end.
TEST(RegistryText, HostCallsAndTheirErrors)
{
    ASSERT_FALSE(reg::set_dword("HKEY_LOCAL_MACHINE\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", "idProduct", 0x2201).is_error());
    ASSERT_FALSE(reg::set_sz("HKLM\\TAVRO\\OEMSTRINGS", "OEMBuildVersion", "1.02").is_error());
    ASSERT_FALSE(reg::set_multi_sz("HKLM\\TAVRO\\OEMSTRINGS", "Langs", { "ko", "en" }).is_error());
    ASSERT_FALSE(reg::set_binary("HKLM\\TAVRO\\OEMSTRINGS", "Raw", std::vector<uint8_t> { 0xde, 0xad }).is_error());
    ASSERT_FALSE(reg::create_key("HKLM\\TAVRO\\OEMSTRINGS\\zeta").is_error());
    ASSERT_FALSE(reg::create_key("HKLM\\TAVRO\\OEMSTRINGS\\Eta").is_error());

    // Hive, key and value names are all matched without regard to case.
    EXPECT_EQ(reg::get_dword("hklm\\drivers\\usb\\functiondrivers\\mass_storage_class", "IDPRODUCT").value(), 0x2201u);
    EXPECT_EQ(reg::get_sz("HKLM\\TAVRO\\OEMSTRINGS", "OEMBuildVersion").value(), "1.02");
    auto langs = reg::get_value("HKLM\\TAVRO\\OEMSTRINGS", "Langs").value();
    EXPECT_EQ(langs.type, DWORD(REG_MULTI_SZ));
    // Each string is followed by a NUL and the list by one more: 2+1+2+1+1 is 7 units, or the 14
    // bytes that the hex text below shows.
    EXPECT_EQ(langs.data, utf16le(std::u16string_view(u"ko\0en\0\0", 7)));
    EXPECT_EQ(reg::data_text(langs), "hex(7):6b,00,6f,00,00,00,65,00,6e,00,00,00,00,00");
    EXPECT_EQ(reg::data_text(reg::get_value("HKLM\\TAVRO\\OEMSTRINGS", "Raw").value()), "hex:de,ad");
    EXPECT_EQ(reg::type_name(REG_MULTI_SZ), "REG_MULTI_SZ");
    // A type without a name is shown as its number in 8 hex digits, so 11 becomes 0x0000000b.
    EXPECT_EQ(reg::type_name(11), "type 0x0000000b");

    auto listing = reg::list("hklm\\tavro\\oemstrings").value();
    EXPECT_EQ(listing.path, "HKEY_LOCAL_MACHINE\\TAVRO\\OEMSTRINGS");
    // zeta was created before Eta, so the listing sorts its subkeys. Its path comes back with the
    // stored case and the full hive name, though it was asked for in lower case.
    EXPECT_EQ(listing.subkeys, (std::vector<std::string> { "Eta", "zeta" }));
    ASSERT_EQ(listing.values.size(), 3u);
    // Values are not sorted: by name Langs would come first, but OEMBuildVersion was set first.
    EXPECT_EQ(listing.values[0].name, "OEMBuildVersion");
    EXPECT_EQ(reg::data_text(listing.values[0]), "\"1.02\"");

    // The device sees what the host wrote.
    DWORD type = 0;
    EXPECT_EQ(device_value(u"Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", u"idProduct", type),
        (std::vector<uint8_t> { 0x01, 0x22, 0, 0 }));

    struct ErrorCase {
        host::ErrorOr<void> result;
        std::string text;
    };
    // The getters return different ErrorOr types. Keeping only the error lets them share one
    // table; a call that wrongly succeeds becomes an empty result, which the loop then reports.
    auto failure = [](auto result) -> host::ErrorOr<void> {
        if (result.is_error())
            return result.release_error();
        return {};
    };
    // The calls run while this list is being built, in the order written, and the loop only looks
    // at their results. OEMBuildVersion is 10 bytes because "1.02" and its terminator are 5 units
    // of 2 bytes. A path that ends in a backslash right after the hive still means the hive. An
    // empty string inside a REG_MULTI_SZ would read as the end of the list.
    std::vector<ErrorCase> cases = {
        { failure(reg::get_value("HKLM\\Nope", "x")), "no key HKLM\\Nope" },
        { failure(reg::get_value("HKLM\\TAVRO\\OEMSTRINGS", "Missing")), "no value Missing under HKLM\\TAVRO\\OEMSTRINGS" },
        { failure(reg::get_value("HKLM\\TAVRO\\OEMSTRINGS", "")), "no default value under HKLM\\TAVRO\\OEMSTRINGS" },
        { failure(reg::get_dword("HKLM\\TAVRO\\OEMSTRINGS", "OEMBuildVersion")),
            "value OEMBuildVersion under HKLM\\TAVRO\\OEMSTRINGS is REG_SZ of 10 bytes, not REG_DWORD" },
        { failure(reg::get_sz("HKLM\\TAVRO\\OEMSTRINGS", "Raw")), "value Raw under HKLM\\TAVRO\\OEMSTRINGS is REG_BINARY, not REG_SZ" },
        { failure(reg::list("HKCU\\Nope")), "no key HKCU\\Nope" },
        { reg::delete_value("HKLM\\TAVRO\\OEMSTRINGS", "Missing"), "no value Missing under HKLM\\TAVRO\\OEMSTRINGS" },
        { reg::delete_value("HKLM\\Nope", "x"), "no key HKLM\\Nope" },
        { reg::delete_key("HKLM\\Nope\\Deeper"), "no key HKLM\\Nope\\Deeper" },
        { reg::delete_key("HKEY_LOCAL_MACHINE\\"), "cannot delete the hive HKEY_LOCAL_MACHINE" },
        { reg::set_dword("HKXX\\A", "v", 1), "unknown hive \"HKXX\" in HKXX\\A (HKLM, HKCU, HKCR or HKU)" },
        { reg::set_dword("", "v", 1), "empty key path" },
        { reg::set_multi_sz("HKLM\\A", "v", { "a", "" }), "REG_MULTI_SZ cannot hold an empty string" },
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_TRUE(cases[i].result.is_error()) << "case " << i;
        EXPECT_EQ(cases[i].result.error().text(), cases[i].text) << "case " << i;
    }

    ASSERT_FALSE(reg::delete_value("HKLM\\TAVRO\\OEMSTRINGS", "raw").is_error());
    // Deleting a key takes its subkeys with it, as the check for Eta shows, while the hive above
    // it stays and counts as an existing key.
    ASSERT_FALSE(reg::delete_key("HKLM\\TAVRO").is_error());
    EXPECT_FALSE(reg::key_exists("HKLM\\TAVRO\\OEMSTRINGS\\Eta"));
    EXPECT_TRUE(reg::key_exists("HKLM"));
}

namespace {

// An endless input of one byte, counting what was taken from it.
class EndlessInput : public std::streambuf {
public:
    explicit EndlessInput(char byte)
        : m_block(64 * 1024, byte)
    {
    }
    // Counts whole blocks at the moment they are handed over, not the bytes the reader went on to
    // use: reading a single byte already gives 65536.
    size_t taken() const { return m_taken; }

protected:
    // Called when the current block is used up. It offers the same block again and never returns
    // eof, so only the reader can end the input. to_int_type keeps a byte value from being
    // mistaken for eof.
    int_type underflow() override
    {
        m_taken += m_block.size();
        setg(m_block.data(), m_block.data(), m_block.data() + m_block.size());
        return traits_type::to_int_type(m_block[0]);
    }

private:
    std::string m_block;
    size_t m_taken { 0 };
};

} // namespace

// An import that first looked for the end of the line or of the file would never return on this
// input. The error text shows why it stopped, and the count of bytes taken shows that it stopped
// in time.
TEST(RegistryText, ImportFromAStreamStopsAtTheFirstLineThatCannotBeOne)
{
    struct Case {
        const char* what;
        std::string prefix; // then the endless byte
        char byte;
        std::string error;
        size_t most_taken;  // bytes the import may read before giving up
    };
    // 64 KiB is one block, so a NUL has to be noticed before a second block is asked for. The 16
    // MiB line limit is 256 blocks and 17 MiB is 272, which leaves room to read a little past the
    // limit before giving up.
    const Case cases[] = {
        { "NUL bytes from the start", "", '\0', "line 1: a NUL byte: this is no registry file", 64 * 1024 },
        { "NUL bytes after a good line", "REGEDIT4\n", '\0', "line 2: a NUL byte: this is no registry file", 64 * 1024 },
        { "a line without end", "REGEDIT4\n", 'x', "line 2: a line of more than 16 MiB: this is no registry file",
            17 * 1024 * 1024 },
    };
    for (auto& c : cases) {
        // Made anew for each case so that the count starts at 0, and declared before chain, which
        // keeps a pointer to it.
        EndlessInput endless(c.byte);
        std::string prefixed = c.prefix;
        // The prefix first, then the endless bytes.
        struct Chain : std::streambuf {
            Chain(std::string text, std::streambuf* rest)
                : m_text(std::move(text))
                , m_rest(rest)
            {
                // The pointers are set after the text has moved into the member, so they point
                // into the chain's own copy. With an empty prefix the area is empty and the first
                // read goes straight to underflow.
                setg(m_text.data(), m_text.data(), m_text.data() + m_text.size());
            }
            int_type underflow() override
            {
                // sgetc looks at the next byte without taking it, so an end of input can be passed
                // on; sbumpc below then takes the byte.
                int_type next = m_rest->sgetc();
                if (traits_type::eq_int_type(next, traits_type::eof()))
                    return next;
                m_byte = traits_type::to_char_type(m_rest->sbumpc());
                // The read area is this one byte, so the chain reads nothing ahead that would add
                // to the count of bytes taken.
                setg(&m_byte, &m_byte, &m_byte + 1);
                return traits_type::to_int_type(m_byte);
            }
            std::string m_text;
            std::streambuf* m_rest;
            char m_byte { 0 };
        } chain(prefixed, &endless);
        std::istream in(&chain);
        auto result = reg::import_stream(in);
        ASSERT_TRUE(result.is_error()) << c.what;
        EXPECT_EQ(result.error().text(), c.error) << c.what;
        EXPECT_LE(endless.taken(), c.most_taken) << c.what;
    }

    // A good file read from a stream applies like one in memory.
    std::istringstream good("REGEDIT4\n[HKLM\\Streamed]\n\"v\"=dword:00000007\n");
    ASSERT_FALSE(reg::import_stream(good).is_error());
    EXPECT_EQ(reg::get_dword("HKLM\\Streamed", "v").value(), 7u);
    ASSERT_FALSE(reg::delete_key("HKLM\\Streamed").is_error());
}
