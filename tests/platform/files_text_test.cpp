// C-style text reading of device files: _wfopen follows the device's file rules, fgetws and fwscanf
// read the narrow text into wide strings (the version record is the model case).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "host/settings.h"
#include "test_device.h"
#include "windows.h"

namespace {

// The record is written under this mixed-case path and opened through a lower-case one, so a test
// that uses it also depends on path lookup ignoring case.
constexpr const char* k_record = "\\Program Files\\TavroApp\\TR_PROGRAMVER.dat";

// Puts the given bytes into the record and opens it for reading. The result can be null, which
// callers assert on before use, and the caller must close it.
FILE* open_record(const char* content)
{
    test::write_host_file(k_record, content);
    return _wfopen(u"\\program files\\tavroapp\\tr_programver.DAT", u"r");
}

} // namespace

TEST(FilesText, VersionRecord)
{
    // The fields member is the exact fwscanf result: the number of stored conversions, or EOF when
    // input ends before the first one.
    struct Case {
        const char* content;
        int fields;
        std::u16string version;
        std::u16string date;
    };
    // A newline in the format matches any run of whitespace, even none, so CRLF, blank lines and
    // indentation all pass. A literal that differs ends the scan with the count so far: "Version="
    // gives 0. "ProgramVersion=" matches its literal, but then input ends before %5s, hence EOF.
    // In the last row %5s takes "1.234" and the next literal meets "5" instead of "P", giving 1.
    const Case cases[] = {
        { "ProgramVersion=1.23\nProgramBuildDate=20240115\n", 2, u"1.23", u"20240115" },
        { "ProgramVersion=1.23\r\nProgramBuildDate=20240115", 2, u"1.23", u"20240115" },
        { "ProgramVersion= 2.0 \n\n  ProgramBuildDate=x", 2, u"2.0", u"x" },
        { "ProgramVersion=1.23\n", 1, u"1.23", u"" },
        { "ProgramVersion=1.23\nBuildDate=20240115\n", 1, u"1.23", u"" },
        { "Version=1.23\n", 0, u"", u"" },
        { "", EOF, u"", u"" },
        { "ProgramVersion=", EOF, u"", u"" },
        // The width bounds what is stored; the rest of the word stays unread and fails the literal.
        { "ProgramVersion=1.2345678\nProgramBuildDate=20240115\n", 1, u"1.234", u"" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        FILE* file = open_record(cases[i].content);
        ASSERT_NE(file, nullptr) << "case " << i;
        // Each array holds its format width plus the NUL, 5 + 1 and 9 + 1. Zeroing makes a field
        // that was never stored compare equal to an empty string.
        WCHAR version[6] = {};
        WCHAR date[10] = {};
        int fields = fwscanf(file, u"ProgramVersion=%5s\nProgramBuildDate=%9s", version, date);
        // Closed before the next round writes the same record again.
        fclose(file);
        EXPECT_EQ(fields, cases[i].fields) << "case " << i;
        EXPECT_EQ(std::u16string(version), cases[i].version) << "case " << i;
        EXPECT_EQ(std::u16string(date), cases[i].date) << "case " << i;
    }
}

TEST(FilesText, NumbersAndSuppression)
{
    FILE* file = open_record("a=12 b=-7 c=x skip 99");
    ASSERT_NE(file, nullptr);
    // The 5 in c is a marker: a failed conversion must leave its target alone.
    int a = 0, b = 0, c = 5;
    // %d fails on "x" without consuming it, so the scan stops at 2 and the next call starts at
    // that "x".
    EXPECT_EQ(fwscanf(file, u"a=%d b=%d c=%d", &a, &b, &c), 2);
    EXPECT_EQ(a, 12);
    EXPECT_EQ(b, -7);
    EXPECT_EQ(c, 5);
    WCHAR word[8];
    // %*s reads "skip" but stores nothing, takes no argument and isn't counted, so three
    // conversions return 2.
    EXPECT_EQ(fwscanf(file, u"%s %*s %d", word, &c), 2);
    EXPECT_EQ(std::u16string(word), u"x");
    EXPECT_EQ(c, 99);
    EXPECT_EQ(fwscanf(file, u"%d", &c), EOF);
    fclose(file);
}

TEST(FilesText, LinesWithFgetws)
{
    FILE* file = open_record("first line\r\nsecond\nlonger than the buffer\nlast");
    ASSERT_NE(file, nullptr);
    // Room for seven characters and the NUL. "second" with its newline is exactly seven, so it
    // comes back whole with no empty read after it, while CRLF arrives as a single newline.
    WCHAR line[8];
    const std::u16string expected[] = { u"first l", u"ine\n", u"second\n", u"longer ", u"than th", u"e buffe", u"r\n", u"last" };
    for (size_t i = 0; i < std::size(expected); ++i) {
        // A successful read returns the buffer itself. This must be an assertion, since the next
        // check reads what the call stored.
        ASSERT_EQ(fgetws(line, 8, file), line) << "line " << i;
        EXPECT_EQ(std::u16string(line), expected[i]) << "line " << i;
    }
    EXPECT_EQ(fgetws(line, 8, file), nullptr);
    fclose(file);
}

TEST(FilesText, OpeningFollowsTheFileRules)
{
    test::write_host_file("\\NAND\\ro.txt", "read only");
    // Set after the content is written, because the rows below need an existing file that refuses
    // writing.
    ASSERT_TRUE(SetFileAttributesW(u"\\NAND\\ro.txt", FILE_ATTRIBUTE_READONLY));
    struct Case {
        const char16_t* path;
        const char16_t* mode;
        bool opens;
        // Compared only when opening fails, so the 0 in the opening rows is never checked.
        int error;
    };
    const Case cases[] = {
        { u"\\NAND\\ro.txt", u"r", true, 0 },
        { u"\\NAND\\ro.txt", u"rb", true, 0 },
        { u"\\NAND\\ro.txt", u"r+", false, EACCES },
        { u"\\NAND\\ro.txt", u"w", false, EACCES },
        { u"\\NAND\\ro.txt", u"a", false, EACCES },
        { u"\\NAND\\none.txt", u"r", false, ENOENT },
        { u"\\None\\x.txt", u"w", false, ENOENT },
        { u"\\..\\..\\etc\\passwd", u"r", false, ENOENT },
        { u"C:\\x.txt", u"r", false, EINVAL },
        { u"\\NAND\\ro.txt", u"x", false, EINVAL },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Cleared for each row so that an error left by an earlier row can't satisfy the check.
        errno = 0;
        FILE* file = _wfopen(cases[i].path, cases[i].mode);
        EXPECT_EQ(file != nullptr, cases[i].opens) << "case " << i;
        if (file) {
            fclose(file);
        } else {
            EXPECT_EQ(errno, cases[i].error) << "case " << i;
        }
    }
    // The refused "w" open must not have truncated the file.
    EXPECT_EQ(test::read_host_file(test::host_path("\\NAND\\ro.txt")), "read only");

    // A stream written through _wfopen, and its share mode while it is open.
    FILE* out = _wfopen(u"\\NAND\\out.txt", u"w");
    ASSERT_NE(out, nullptr);
    fputs("written", out);
    // The open stream blocks both deletion and a second open with share mode 0. Closing it
    // releases the file, and the later delete succeeds.
    EXPECT_FALSE(DeleteFileW(u"\\NAND\\out.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(CreateFileW(u"\\NAND\\out.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    fclose(out);
    EXPECT_EQ(test::read_host_file(test::host_path("\\NAND\\out.txt")), "written");
    EXPECT_TRUE(DeleteFileW(u"\\NAND\\out.txt"));
}


TEST(FilesText, TextInTheAnsiCodePage)
{
    // A Korean device: the record holds "한글" in code page 949 (two bytes per character).
    ASSERT_FALSE(host::settings::set("acp", "949").is_error());
    // The date is three characters in six bytes.
    FILE* file = open_record("ProgramVersion=\xC7\xD1\xB1\xDB\nProgramBuildDate=\xC7\xD1\xB1\xDB\xC7\xD1\n");
    ASSERT_NE(file, nullptr);
    WCHAR version[6] = {};
    WCHAR date[3] = {};
    // The width counts characters, not bytes: "%2s" stores two of the three.
    EXPECT_EQ(fwscanf(file, u"ProgramVersion=%5s\nProgramBuildDate=%2s", version, date), 2);
    EXPECT_EQ(std::u16string(version), u"\uD55C\uAE00");
    EXPECT_EQ(std::u16string(date), u"\uD55C\uAE00");
    WCHAR rest[4] = {};
    // The third character, left behind by %2s, is still whole for the next read.
    EXPECT_EQ(fwscanf(file, u"%s", rest), 1);
    EXPECT_EQ(std::u16string(rest), u"\uD55C");
    fclose(file);

    // A line cut at the buffer's end never splits a character.
    file = open_record("\xC7\xD1\xB1\xDB\n");
    ASSERT_NE(file, nullptr);
    // A limit of 4 leaves three bytes here, not three characters: one two-byte character fits and
    // half of the next would not. The second read takes the other character and the newline,
    // exactly three bytes.
    WCHAR line[4];
    ASSERT_NE(fgetws(line, 4, file), nullptr);
    EXPECT_EQ(std::u16string(line), u"\uD55C");
    ASSERT_NE(fgetws(line, 4, file), nullptr);
    EXPECT_EQ(std::u16string(line), u"\uAE00\n");
    fclose(file);
    ASSERT_FALSE(host::settings::set("acp", "1252").is_error());
}
