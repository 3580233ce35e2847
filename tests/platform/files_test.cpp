// Files and folders as the system's code sees them: results and last-error codes of each call,
// read-only enforcement, attributes, searches, share modes and fault points.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/faults.h"
#include "host/paths.h"
#include "test_device.h"
#include "windows.h"

namespace {

constexpr DWORD k_read_write = GENERIC_READ | GENERIC_WRITE;

// Narrows text for messages and for comparing names. Each unit outside ASCII becomes '?', so the
// result equals the input only for ASCII names.
std::string u8(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// Starts every test from an empty "\Test" folder.
class Files : public testing::Test {
protected:
    // The table tests also call this by hand before each row, so it has to cope with whatever a
    // row left behind: read-only files, new folders or armed fault points.
    void SetUp() override
    {
        ASSERT_FALSE(host::faults::clear().is_error());
        auto folder = test::host_path("\\Test");
        std::error_code ec;
        // Owner rights are added before the removal, since entries cannot be taken out of a folder
        // without write permission by an ordinary user. The iterator enters a folder after the
        // loop body has run for it, so the rights are there in time. With ec, a folder that does
        // not exist yet gives an empty loop instead of an exception.
        for (auto& entry : std::filesystem::recursive_directory_iterator(folder, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(folder, ec);
        std::filesystem::create_directories(folder);
    }
    // Runs even when an ASSERT ended the test early, so a point that was armed but not reached
    // does not leak into the next test.
    void TearDown() override { (void)host::faults::clear(); }

    // Takes the write bits away in the host's file mode, without going through SetFileAttributesW,
    // so tests can check that the calls honour the mode itself.
    static void make_read_only(const std::string& device_path)
    {
        std::filesystem::permissions(test::host_path(device_path),
            std::filesystem::perms::owner_write | std::filesystem::perms::group_write | std::filesystem::perms::others_write,
            std::filesystem::perm_options::remove);
    }
};

// Share defaults to 0, which keeps other readers and writers out while the handle is open. Tests
// that hold two handles on one file must pass a share mode.
HANDLE open(const char16_t* path, DWORD access, DWORD disposition, DWORD share = 0, DWORD flags = FILE_ATTRIBUTE_NORMAL)
{
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

// Reads on from the current file pointer in pieces of 7 bytes. The loop ends at a successful read
// of 0 bytes, which is the end of the file, and also at a failed read, so a failure shows up as
// missing text.
std::string read_all(HANDLE file)
{
    std::string out;
    char buffer[7];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        out.append(buffer, got);
    return out;
}

} // namespace

// Each row is one open with its result, last error and effect on the file. The dispositions 0 and
// 6 lie just outside the valid range, from CREATE_NEW (1) to TRUNCATE_EXISTING (5). A missing file
// and a missing folder on the way to it give different codes.
TEST_F(Files, CreateFileDispositions)
{
    struct Case {
        const char16_t* path;
        DWORD access;
        DWORD disposition;
        // Checked apart from the error, because OPEN_ALWAYS and CREATE_ALWAYS succeed on an
        // existing file and still leave ERROR_ALREADY_EXISTS to say that it was there.
        bool opens;
        DWORD error;            // last error after the call
        const char* content;    // the file's content afterwards (nullptr: no file)
    };
    // "\Test\old.txt" holds "old" before every case.
    const Case cases[] = {
        { u"\\Test\\old.txt", GENERIC_READ, OPEN_EXISTING, true, 0, "old" },
        { u"\\Test\\old.txt", GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS, "old" },
        { u"\\Test\\old.txt", GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS, "" },
        { u"\\Test\\old.txt", GENERIC_WRITE, CREATE_NEW, false, ERROR_FILE_EXISTS, "old" },
        { u"\\Test\\old.txt", GENERIC_WRITE, TRUNCATE_EXISTING, true, 0, "" },
        { u"\\Test\\OLD.TXT", GENERIC_READ, OPEN_EXISTING, true, 0, "old" },
        { u"\\Test\\new.txt", GENERIC_READ, OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr },
        { u"\\Test\\new.txt", GENERIC_WRITE, TRUNCATE_EXISTING, false, ERROR_FILE_NOT_FOUND, nullptr },
        { u"\\Test\\new.txt", GENERIC_WRITE, OPEN_ALWAYS, true, 0, "" },
        { u"\\Test\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, true, 0, "" },
        { u"\\Test\\new.txt", GENERIC_WRITE, CREATE_NEW, true, 0, "" },
        { u"\\Test\\missing\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr },
        { u"\\Test\\old.txt\\new.txt", GENERIC_WRITE, CREATE_ALWAYS, false, ERROR_PATH_NOT_FOUND, nullptr },
        { u"\\Test", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr },
        { u"\\", GENERIC_READ, OPEN_EXISTING, false, ERROR_ACCESS_DENIED, nullptr },
        { u"\\Test\\old.txt", GENERIC_READ, 0, false, ERROR_INVALID_PARAMETER, "old" },
        { u"\\Test\\old.txt", GENERIC_READ, 6, false, ERROR_INVALID_PARAMETER, "old" },
        { u"", GENERIC_READ, OPEN_EXISTING, false, ERROR_PATH_NOT_FOUND, nullptr },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& c = cases[i];
        // The fixture runs this once per test, not per row. Without it, the new.txt made by the
        // OPEN_ALWAYS row would still be there and the later CREATE_NEW row would fail.
        SetUp();
        test::write_host_file("\\Test\\old.txt", "old");
        // A stale code that no row expects. Rows with error 0 pass only if a successful open
        // resets the last error.
        SetLastError(12345);
        // The write-through flag shares this argument with the attributes and must not alter any
        // outcome in the table.
        HANDLE file = open(c.path, c.access, c.disposition, 0, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens) << "case " << i << " " << u8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << "case " << i << " " << u8(c.path);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file)) << "case " << i;
        }
        // The file on disk is spelled old.txt, so the row that opens OLD.TXT has to look for the
        // content under that name. The string_view makes these comparisons of text; two plain
        // pointers would compare addresses.
        std::string target = c.path == std::u16string_view(u"\\Test\\old.txt") || c.path == std::u16string_view(u"\\Test\\OLD.TXT")
            ? "\\Test\\old.txt" : u8(c.path);
        auto host = test::host_path(target);
        if (c.content) {
            ASSERT_TRUE(std::filesystem::is_regular_file(host)) << "case " << i;
            EXPECT_EQ(test::read_host_file(host), c.content) << "case " << i;
        } else {
            // A folder is no regular file either, so the rows that try to open "\Test" or the root
            // belong here although their path exists.
            EXPECT_FALSE(std::filesystem::is_regular_file(host)) << "case " << i;
        }
    }
}

TEST_F(Files, NewFileKeepsTheCaseGivenAndIsFoundInAnyCase)
{
    // The folder is given as "\test" but exists as "\Test", so the lookup must ignore case for the
    // part that exists and keep the given case for the part it creates.
    HANDLE file = open(u"\\test\\MiXed.Txt", GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // The existing folder kept its spelling; the new file has the one given.
    EXPECT_TRUE(std::filesystem::is_regular_file(test::host_path("\\Test\\MiXed.Txt")));
    // A file without any attribute reports FILE_ATTRIBUTE_NORMAL, not 0.
    EXPECT_EQ(GetFileAttributesW(u"\\TEST\\mixed.TXT"), DWORD(FILE_ATTRIBUTE_NORMAL));
    // Forward slashes and a doubled separator lead to the same host file, and the result carries
    // the spelling on disk, not the one asked for.
    EXPECT_EQ(host::paths::to_host(u"/tEsT//mixed.txt").value(), test::host_path("\\Test\\MiXed.Txt"));
    // Creating it again in another case finds the same file.
    file = open(u"\\TEST\\MIXED.TXT", GENERIC_WRITE, CREATE_NEW);
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
}

TEST_F(Files, ReadWriteSeekAndSize)
{
    // One handle serves the whole test, so every block starts from the pointer and size the block
    // before it left. Moving or dropping a block changes what the later ones expect.
    HANDLE file = open(u"\\Test\\data.bin", k_read_write, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Preset to a value the call cannot produce, as is high below, so the checks show that the
    // call really wrote its output.
    DWORD done = 99;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);

    struct Seek {
        LONG distance;
        DWORD method;
        DWORD expected;     // new position or INVALID_SET_FILE_POINTER
        DWORD error;
    };
    // The pointer stands at 10 after the write. The rows move it to 2, then 5, then 9; from there
    // -10 would give -1 and is refused, as is -11 from the end of 10 bytes. Method 3 is past
    // FILE_END (2). Position 20 is beyond the end and still allowed. The last row sets up the read
    // of "456" that follows.
    const Seek seeks[] = {
        { 2, FILE_BEGIN, 2, 0 },
        { 3, FILE_CURRENT, 5, 0 },
        { -1, FILE_END, 9, 0 },
        { -10, FILE_CURRENT, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK },
        { -11, FILE_END, INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK },
        { 0, 3, INVALID_SET_FILE_POINTER, ERROR_INVALID_PARAMETER },
        { 20, FILE_BEGIN, 20, 0 },
        { 4, FILE_BEGIN, 4, 0 },
    };
    for (size_t i = 0; i < std::size(seeks); ++i) {
        // Reset for each row, so an error left by a refused seek is not taken for one of the next
        // row.
        SetLastError(0);
        EXPECT_EQ(SetFilePointer(file, seeks[i].distance, nullptr, seeks[i].method), seeks[i].expected) << "seek " << i;
        EXPECT_EQ(GetLastError(), seeks[i].error) << "seek " << i;
    }
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, 3, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "456");

    // A 64-bit move with a high part: 4 GiB + 1 and back.
    LONG move_high = 1;
    // With a high part, the distance is 64 bits wide: high 1 and low 1 make 4294967297. The call
    // returns the low half, 1, and hands the high half back through move_high.
    EXPECT_EQ(SetFilePointer(file, 1, &move_high, FILE_BEGIN), 1u);
    EXPECT_EQ(move_high, 1);
    move_high = -1;
    // High -1 with low 0 is -4294967296, which takes the pointer from 4294967297 back to 1.
    EXPECT_EQ(SetFilePointer(file, 0, &move_high, FILE_CURRENT), 1u);
    EXPECT_EQ(move_high, 0);
    move_high = -1;
    // High -1 with low -2 is plain -2 in 64 bits. From position 1 that would give -1, so the move
    // is refused.
    EXPECT_EQ(SetFilePointer(file, -2, &move_high, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));

    // Reading at the end is success with 0 bytes.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_END), 10u);
    // The end was still at 10 a line earlier: moving the pointer to 20 and past 4 GiB did not make
    // the file grow, since only a write or SetEndOfFile does.
    done = 99;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 0u);

    // SetEndOfFile cuts at the pointer; writing past the end fills with zeros.
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(GetFileSize(file, nullptr), 4u);
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    EXPECT_TRUE(WriteFile(file, "x", 1, &done, nullptr));
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    // The cut leaves "0123", and the write at 6 leaves bytes 4 and 5 as zeros before the "x". The
    // length 7 is given because a string built from the literal alone would stop at the first
    // zero.
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\data.bin")), std::string("0123\0\0x", 7));
}

TEST_F(Files, CallsOnWrongHandlesAndWithoutAccess)
{
    test::write_host_file("\\Test\\a.txt", "abc");
    // Both handles share reading and writing. With the default share of 0, the second open would
    // be refused and there would be no writer to test.
    HANDLE reader = open(u"\\Test\\a.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE writer = open(u"\\Test\\a.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // A value that no call in this test handed out, to stand for a made-up handle.
    HANDLE forged = reinterpret_cast<HANDLE>(uintptr_t(0x7ff0));
    char buffer[4];
    DWORD done = 5;

    struct Case {
        const char* call;
        BOOL result;
        // Holds the code the call really left; the check after each record compares it with the
        // wanted one.
        DWORD expected_error;
    };
    std::vector<Case> cases;
    // The call under test is an argument, so it has finished before this body runs, and
    // GetLastError is read before anything else can change it.
    auto record = [&](const char* call, BOOL result) {
        cases.push_back({ call, result, GetLastError() });
    };
    record("write on a reader", WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_ACCESS_DENIED));
    record("read on a writer", ReadFile(writer, buffer, 1, &done, nullptr));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_ACCESS_DENIED));
    record("end on a reader", SetEndOfFile(reader));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_ACCESS_DENIED));
    record("read forged", ReadFile(forged, buffer, 1, &done, nullptr));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_INVALID_HANDLE));
    record("read invalid", ReadFile(INVALID_HANDLE_VALUE, buffer, 1, &done, nullptr));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_INVALID_HANDLE));
    // The handle is open for reading, so the null buffer is the one thing left to refuse.
    record("read null buffer", ReadFile(reader, nullptr, 1, &done, nullptr));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_INVALID_PARAMETER));
    record("close forged", CloseHandle(forged));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_INVALID_HANDLE));
    // A file handle is not a search handle. The refusal must also leave the file open, because
    // closing the reader is expected to succeed further down.
    record("find close on a file", FindClose(reader));
    EXPECT_EQ(cases.back().expected_error, DWORD(ERROR_INVALID_HANDLE));
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_FALSE(cases[i].result) << "case " << i << " " << cases[i].call;
    // Started at 5: a refused read or write sets the count to 0 and does not leave the caller with
    // an old one.
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(GetFileSize(forged, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    EXPECT_TRUE(CloseHandle(reader));
    // The first close ended the handle, so a second one is an error. The writer on the same file
    // is not affected and still closes normally.
    EXPECT_FALSE(CloseHandle(reader));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(CloseHandle(writer));
}

// Each row is one call on names instead of handles. A missing last part gives ERROR_FILE_NOT_FOUND
// and a missing folder before it gives ERROR_PATH_NOT_FOUND. The "change case" row must succeed
// although a lookup that ignores case finds its target: the entry found is the source itself, so
// nothing is in the way.
TEST_F(Files, EntryCallsTable)
{
    struct Case {
        const char* name;
        // Stored as a function so the call runs in the loop, after the files of its row have been
        // set up, and not while the table is being built.
        std::function<BOOL()> call;
        BOOL result;
        DWORD error;
    };
    // Before every case: "\Test\a.txt" ("a"), "\Test\ro.txt" (read-only), "\Test\dir\inner.txt".
    const Case cases[] = {
        { "delete", [] { return DeleteFileW(u"\\Test\\A.TXT"); }, TRUE, 0 },
        { "delete missing", [] { return DeleteFileW(u"\\Test\\none.txt"); }, FALSE, ERROR_FILE_NOT_FOUND },
        { "delete in missing folder", [] { return DeleteFileW(u"\\Test\\none\\x.txt"); }, FALSE, ERROR_PATH_NOT_FOUND },
        { "delete read-only", [] { return DeleteFileW(u"\\Test\\ro.txt"); }, FALSE, ERROR_ACCESS_DENIED },
        { "delete folder", [] { return DeleteFileW(u"\\Test\\dir"); }, FALSE, ERROR_ACCESS_DENIED },
        { "copy", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\b.txt", TRUE); }, TRUE, 0 },
        { "copy onto existing, fail", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\dir\\INNER.txt", TRUE); }, FALSE, ERROR_FILE_EXISTS },
        { "copy onto existing", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\dir\\inner.txt", FALSE); }, TRUE, 0 },
        { "copy onto read-only", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\ro.txt", FALSE); }, FALSE, ERROR_ACCESS_DENIED },
        { "copy missing", [] { return CopyFileW(u"\\Test\\none.txt", u"\\Test\\b.txt", FALSE); }, FALSE, ERROR_FILE_NOT_FOUND },
        { "copy into missing folder", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\none\\b.txt", FALSE); }, FALSE, ERROR_PATH_NOT_FOUND },
        { "copy onto itself", [] { return CopyFileW(u"\\Test\\a.txt", u"\\Test\\a.txt", FALSE); }, FALSE, ERROR_SHARING_VIOLATION },
        { "move", [] { return MoveFileW(u"\\Test\\a.txt", u"\\Test\\dir\\moved.txt"); }, TRUE, 0 },
        { "move onto existing", [] { return MoveFileW(u"\\Test\\a.txt", u"\\Test\\ro.txt"); }, FALSE, ERROR_ALREADY_EXISTS },
        { "move missing", [] { return MoveFileW(u"\\Test\\none.txt", u"\\Test\\x.txt"); }, FALSE, ERROR_FILE_NOT_FOUND },
        { "move folder", [] { return MoveFileW(u"\\Test\\dir", u"\\Test\\dir2"); }, TRUE, 0 },
        { "move read-only", [] { return MoveFileW(u"\\Test\\ro.txt", u"\\Test\\ro2.txt"); }, TRUE, 0 },
        { "change case", [] { return MoveFileW(u"\\Test\\a.txt", u"\\Test\\A.txt"); }, TRUE, 0 },
        { "mkdir", [] { return CreateDirectoryW(u"\\Test\\new", nullptr); }, TRUE, 0 },
        { "mkdir existing", [] { return CreateDirectoryW(u"\\Test\\DIR", nullptr); }, FALSE, ERROR_ALREADY_EXISTS },
        { "mkdir over a file", [] { return CreateDirectoryW(u"\\Test\\a.txt", nullptr); }, FALSE, ERROR_ALREADY_EXISTS },
        { "mkdir missing parent", [] { return CreateDirectoryW(u"\\Test\\x\\y", nullptr); }, FALSE, ERROR_PATH_NOT_FOUND },
        { "mkdir root", [] { return CreateDirectoryW(u"\\", nullptr); }, FALSE, ERROR_ALREADY_EXISTS },
        { "rmdir non-empty", [] { return RemoveDirectoryW(u"\\Test\\dir"); }, FALSE, ERROR_DIR_NOT_EMPTY },
        { "rmdir file", [] { return RemoveDirectoryW(u"\\Test\\a.txt"); }, FALSE, ERROR_DIRECTORY },
        { "rmdir missing", [] { return RemoveDirectoryW(u"\\Test\\none"); }, FALSE, ERROR_FILE_NOT_FOUND },
        { "rmdir root", [] { return RemoveDirectoryW(u"\\"); }, FALSE, ERROR_ACCESS_DENIED },
        { "set attributes missing", [] { return SetFileAttributesW(u"\\Test\\none", FILE_ATTRIBUTE_NORMAL); }, FALSE, ERROR_FILE_NOT_FOUND },
        { "set attributes empty", [] { return SetFileAttributesW(u"", FILE_ATTRIBUTE_NORMAL); }, FALSE, ERROR_PATH_NOT_FOUND },
        { "clear read-only, then delete", [] { return SetFileAttributesW(u"\\Test\\ro.txt", FILE_ATTRIBUTE_NORMAL) && DeleteFileW(u"\\Test\\ro.txt"); }, TRUE, 0 },
        { "null path", [] { return DeleteFileW(nullptr); }, FALSE, ERROR_INVALID_PARAMETER },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Rows delete, move and overwrite the same few files, so each needs the starting state
        // again. Without it, the first row would already have removed a.txt for all later ones.
        SetUp();
        test::write_host_file("\\Test\\a.txt", "a");
        test::write_host_file("\\Test\\ro.txt", "ro");
        test::write_host_file("\\Test\\dir\\inner.txt", "inner");
        make_read_only("\\Test\\ro.txt");
        // Successful rows expect 0, so the code must not be one left by the setup or by the row
        // before.
        SetLastError(0);
        EXPECT_EQ(cases[i].call(), cases[i].result) << "case " << i << " " << cases[i].name;
        EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i << " " << cases[i].name;
    }
}

TEST_F(Files, EntryCallsChangeTheRightThings)
{
    test::write_host_file("\\Test\\a.txt", "alpha");
    make_read_only("\\Test\\a.txt");
    // The source is read-only and can still be copied, as copying only reads it.
    ASSERT_TRUE(CopyFileW(u"\\Test\\a.txt", u"\\Test\\b.txt", TRUE));
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\b.txt")), "alpha");
    // The copy keeps the read-only attribute.
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\b.txt"), DWORD(FILE_ATTRIBUTE_READONLY));

    // The file being moved is read-only, having inherited that from its source; the attribute
    // protects the content, not the name.
    ASSERT_TRUE(MoveFileW(u"\\Test\\b.txt", u"\\Test\\c.txt"));
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\Test\\b.txt")));
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\c.txt")), "alpha");

    // Source and target are the same entry when case is ignored, so this must be a real rename on
    // the host, not a call that succeeds without doing anything.
    ASSERT_TRUE(MoveFileW(u"\\Test\\c.txt", u"\\Test\\C.TXT"));
    // The host keeps C.TXT and c.txt apart, so this pair of checks shows that the stored spelling
    // changed and that no second file was made.
    EXPECT_TRUE(std::filesystem::exists(test::host_path("\\Test\\C.TXT")));
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\Test\\c.txt")));

    ASSERT_TRUE(CreateDirectoryW(u"\\Test\\Folder", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"\\test\\folder"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(RemoveDirectoryW(u"\\TEST\\FOLDER"));
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\Test\\Folder")));
    // The same missing folder gives two codes: as the last part of the path it is a file not
    // found, as a part on the way to "x" it is a path not found.
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\Folder"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\Folder\\x"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
}

TEST_F(Files, AttributesLiveInTheModeAndAnExtendedAttribute)
{
    // The two attributes are stored in different places: read-only as a missing write bit in the
    // file mode, hidden in an extended attribute of the host file.
    HANDLE file = open(u"\\Test\\h.txt", GENERIC_WRITE, CREATE_NEW, 0, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The handle that created a read-only file still writes it.
    DWORD done = 0;
    // Access is decided when the file is opened, so the new read-only state holds for later opens
    // and not for this handle.
    EXPECT_TRUE(WriteFile(file, "h", 1, &done, nullptr));
    CloseHandle(file);
    auto host = test::host_path("\\Test\\h.txt");
    EXPECT_EQ(test::read_host_file(host), "h");
    EXPECT_EQ(std::filesystem::status(host).permissions() & std::filesystem::perms::owner_write, std::filesystem::perms::none);

    DWORD attributes = GetFileAttributesW(u"\\Test\\h.txt");
    char stored[16] = {};
    // Not every host file system keeps user attributes. Where it does not, getxattr returns -1,
    // the hidden flag is lost, and only the read-only part can be expected.
    bool has_xattrs = getxattr(host.c_str(), "user.devsim.attributes", stored, sizeof(stored)) > 0;
    if (has_xattrs) {
        EXPECT_EQ(attributes, DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
        // The value is decimal text, "2" for hidden, and leaves read-only out because the mode
        // already holds it. The buffer was zeroed, so the text is terminated even if the attribute
        // is stored without a final zero.
        EXPECT_EQ(std::string(stored), std::to_string(FILE_ATTRIBUTE_HIDDEN));
    } else {
        EXPECT_EQ(attributes, DWORD(FILE_ATTRIBUTE_READONLY));
    }

    // The call replaces the whole set. Read-only is not in the new one, so the write bit has to
    // come back.
    EXPECT_TRUE(SetFileAttributesW(u"\\Test\\h.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));
    EXPECT_NE(std::filesystem::status(host).permissions() & std::filesystem::perms::owner_write, std::filesystem::perms::none);
    if (has_xattrs) {
        EXPECT_EQ(GetFileAttributesW(u"\\Test\\h.txt"), DWORD(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));
    }
    EXPECT_TRUE(SetFileAttributesW(u"\\Test\\h.txt", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\h.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
    // Going back to normal removes the extended attribute instead of storing an empty value. On a
    // host without such attributes the call gives -1 as well, so this needs no branch.
    EXPECT_EQ(getxattr(host.c_str(), "user.devsim.attributes", stored, sizeof(stored)), -1);

    // CREATE_ALWAYS replaces the attributes of the file it overwrites (read-only aside, which refuses).
    EXPECT_TRUE(SetFileAttributesW(u"\\Test\\h.txt", FILE_ATTRIBUTE_HIDDEN));
    // The open names just FILE_ATTRIBUTE_NORMAL, so the hidden flag set a line earlier has to be
    // gone afterwards.
    file = open(u"\\Test\\h.txt", GENERIC_WRITE, CREATE_ALWAYS, 0, FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\h.txt"), DWORD(FILE_ATTRIBUTE_NORMAL));
}

// The system lets root write to files whose mode has no write bit, so leaving the refusal to the
// host would fail when the tests run as root. The calls have to look at the read-only attribute
// themselves.
TEST_F(Files, ReadOnlyIsEnforcedForRoot)
{
    test::write_host_file("\\Test\\ro.txt", "keep");
    ASSERT_TRUE(SetFileAttributesW(u"\\Test\\ro.txt", FILE_ATTRIBUTE_READONLY));
    struct Case {
        DWORD access;
        DWORD disposition;
    };
    // CREATE_ALWAYS is refused even with GENERIC_READ, because it would empty the file whatever
    // access is asked for. GENERIC_ALL counts as asking to write.
    const Case refused[] = {
        { GENERIC_WRITE, OPEN_EXISTING },
        { k_read_write, OPEN_ALWAYS },
        { GENERIC_WRITE, CREATE_ALWAYS },
        { GENERIC_READ, CREATE_ALWAYS },
        { GENERIC_WRITE, TRUNCATE_EXISTING },
        { GENERIC_ALL, OPEN_EXISTING },
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        // Opened in another case than it was created in, so the attribute must be looked up on the
        // file found and not by the spelling given.
        EXPECT_EQ(open(u"\\Test\\RO.txt", refused[i].access, refused[i].disposition), INVALID_HANDLE_VALUE) << "case " << i;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << "case " << i;
    }
    EXPECT_FALSE(DeleteFileW(u"\\Test\\ro.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Source and target are one file here, so emptying the target first would destroy the source.
    // The content check that follows would notice.
    EXPECT_FALSE(CopyFileW(u"\\Test\\ro.txt", u"\\Test\\ro.txt", FALSE));
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\ro.txt")), "keep");

    HANDLE reader = open(u"\\Test\\ro.txt", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_all(reader), "keep");
    CloseHandle(reader);

    // A read-only folder cannot be removed.
    ASSERT_TRUE(CreateDirectoryW(u"\\Test\\rodir", nullptr));
    ASSERT_TRUE(SetFileAttributesW(u"\\Test\\rodir", FILE_ATTRIBUTE_READONLY));
    // Read-only is added to the folder bit and does not replace it.
    EXPECT_EQ(GetFileAttributesW(u"\\Test\\rodir"), DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(RemoveDirectoryW(u"\\Test\\rodir"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // Also shows that setting normal attributes on a folder works and lifts the protection, as the
    // removal then succeeds.
    ASSERT_TRUE(SetFileAttributesW(u"\\Test\\rodir", FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(RemoveDirectoryW(u"\\Test\\rodir"));
}

TEST_F(Files, FindWithWildcards)
{
    for (auto* name : { "\\Test\\Alpha.TXT", "\\Test\\beta.txt", "\\Test\\gamma.bin", "\\Test\\noext", "\\Test\\ab" })
        test::write_host_file(name, "x");
    std::filesystem::create_directories(test::host_path("\\Test\\Sub"));

    struct Case {
        const char16_t* pattern;
        // A set, because the order in which a search returns its matches is not part of what is
        // checked.
        std::set<std::string> names;
        DWORD error; // when nothing is found
    };
    // "*.*" also finds names without a dot, here noext, ab and Sub. Each '?' stands for one
    // character: five of them fit Alpha but not beta, and two fit ab but not Sub. The entries "."
    // and ".." are not returned, so a search in the empty Sub finds nothing. A missing folder and
    // a forbidden character such as '<' have codes of their own.
    const Case cases[] = {
        { u"\\Test\\*", { "Alpha.TXT", "beta.txt", "gamma.bin", "noext", "ab", "Sub" }, 0 },
        { u"\\Test\\*.*", { "Alpha.TXT", "beta.txt", "gamma.bin", "noext", "ab", "Sub" }, 0 },
        { u"\\test\\*.txt", { "Alpha.TXT", "beta.txt" }, 0 },
        { u"\\Test\\?????.txt", { "Alpha.TXT" }, 0 },
        { u"\\Test\\a*", { "Alpha.TXT", "ab" }, 0 },
        { u"\\Test\\??", { "ab" }, 0 },
        { u"\\Test\\*a*.b?n", { "gamma.bin" }, 0 },
        { u"\\Test\\BETA.TXT", { "beta.txt" }, 0 },
        { u"\\Test\\sub", { "Sub" }, 0 },
        { u"\\Test\\*.doc", {}, ERROR_FILE_NOT_FOUND },
        { u"\\Test\\none.txt", {}, ERROR_FILE_NOT_FOUND },
        { u"\\Test\\Sub\\*", {}, ERROR_FILE_NOT_FOUND },
        { u"\\None\\*", {}, ERROR_PATH_NOT_FOUND },
        { u"\\Test\\a<*", {}, ERROR_INVALID_NAME },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        WIN32_FIND_DATAW data {};
        HANDLE search = FindFirstFileW(cases[i].pattern, &data);
        std::set<std::string> names;
        if (search == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), cases[i].error) << "case " << i;
        } else {
            // FindFirstFileW has already filled data with the first match, so the body must run
            // once before FindNextFileW is asked for another.
            do {
                names.insert(u8(data.cFileName));
                bool is_folder = names.count("Sub") && u8(data.cFileName) == "Sub";
                EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, is_folder) << "case " << i;
            } while (FindNextFileW(search, &data));
            EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES)) << "case " << i;
            // Asking again after the end fails again, and the search handle stays valid until
            // FindClose.
            EXPECT_FALSE(FindNextFileW(search, &data));
            EXPECT_TRUE(FindClose(search));
        }
        EXPECT_EQ(names, cases[i].names) << "case " << i;
    }
    WIN32_FIND_DATAW data {};
    HANDLE search = FindFirstFileW(u"\\Test\\gamma.bin", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1u);
    // A file time counts steps of 100 ns from 1601, so its high half grows by one about every 7
    // minutes and is far from 0 for a file written now.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    EXPECT_TRUE(FindClose(search));
    EXPECT_FALSE(FindClose(search));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(Files, ShareModesBetweenHandles)
{
    test::write_host_file("\\Test\\s.txt", "s");
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = k_read_write;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
    struct Case {
        // Sharing is tested in both directions: the second handle's access must be allowed by the
        // first one's share mode, and the first handle's access by the second one's. For a writer
        // that shares reading, a reader sharing both gets in, while a reader sharing only reading
        // does not, since it refuses the writer.
        DWORD first_access, first_share, second_access, second_share;
        bool second_opens;
    };
    const Case cases[] = {
        { R, 0, R, SRW, false },
        { R, SR, R, SR, true },
        { R, SR, W, SRW, false },
        { R, SR, R, 0, false },       // the second refuses the first's reading
        { W, SR, R, SRW, true },
        { W, SR, R, SR, false },      // the second refuses the first's writing
        { W, SW, W, SW, true },
        { RW, SRW, RW, SRW, true },
        { RW, SRW, R, SR, false },
        { 0, 0, RW, 0, true },        // an attributes-only open takes no part
        { RW, 0, 0, 0, true },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto& c = cases[i];
        HANDLE first = open(u"\\Test\\s.txt", c.first_access, OPEN_EXISTING, c.first_share);
        ASSERT_NE(first, INVALID_HANDLE_VALUE) << "case " << i;
        // Opened under another spelling, so claims have to be compared by file and not by the text
        // of the path.
        HANDLE second = open(u"\\Test\\S.TXT", c.second_access, OPEN_EXISTING, c.second_share);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.second_opens) << "case " << i;
        if (second == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION)) << "case " << i;
        } else {
            CloseHandle(second);
        }
        // Closed at the end of each row, as its claim would otherwise decide the next row.
        CloseHandle(first);
    }
    // Closing the handle ends its claim.
    HANDLE exclusive = open(u"\\Test\\s.txt", RW, OPEN_EXISTING, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // Deleting and renaming respect the claim too, although neither of them opens the file for the
    // caller.
    EXPECT_FALSE(DeleteFileW(u"\\Test\\s.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW(u"\\Test\\s.txt", u"\\Test\\t.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // A conflicting CREATE_ALWAYS must not truncate before it is refused.
    EXPECT_EQ(open(u"\\Test\\s.txt", W, CREATE_ALWAYS, SRW), INVALID_HANDLE_VALUE);
    // The refused open would have emptied the file, so the sharing check has to come before the
    // truncation.
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\s.txt")), "s");
    CloseHandle(exclusive);
    HANDLE again = open(u"\\Test\\s.txt", RW, OPEN_EXISTING, 0);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    EXPECT_TRUE(DeleteFileW(u"\\Test\\s.txt"));
}

// Holds "\Test\shared.txt" open as asked until the parent removes "\Test\release".
TEST_CHILD(hold_open)
{
    // The parent passes the masks as decimal text. GENERIC_READ is 0x80000000, or 2147483648,
    // which does not fit a signed 32-bit integer, so they are parsed as unsigned.
    DWORD access = std::stoul(args.at(0));
    DWORD share = std::stoul(args.at(1));
    HANDLE file = open(u"\\Test\\shared.txt", access, OPEN_EXISTING, share);
    // The exit code 2 tells the parent that the open was refused.
    if (file == INVALID_HANDLE_VALUE)
        return 2;
    // Written after the open has succeeded, so once the parent sees this file the claim is in
    // place.
    test::write_host_file("\\Test\\holding", "");
    // 6000 waits of 10 ms end after about a minute, so the child does not stay for good if the
    // parent stops without removing the file.
    for (int i = 0; i < 6000 && std::filesystem::exists(test::host_path("\\Test\\release")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    CloseHandle(file);
    return 0;
}

TEST_F(Files, ShareModesBetweenProcesses)
{
    test::write_host_file("\\Test\\shared.txt", "shared");
    // Must exist before the child starts: without it, the child's wait ends at once and the file
    // is closed before the parent has tested anything.
    test::write_host_file("\\Test\\release", "");
    int child = test::start_child("hold_open", { std::to_string(GENERIC_WRITE), std::to_string(FILE_SHARE_READ) });
    ASSERT_GT(child, 0);
    // Waits up to about 30 seconds, half of the child's own limit, so the child is still holding
    // the file when a slow start is finally noticed.
    for (int i = 0; i < 3000 && !std::filesystem::exists(test::host_path("\\Test\\holding")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(test::host_path("\\Test\\holding")));

    // The other process writes and shares reading only.
    HANDLE reader = open(u"\\Test\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    // Writing is not in the child's share mode, so this is refused however much the new handle
    // itself would share.
    EXPECT_EQ(open(u"\\Test\\shared.txt", GENERIC_WRITE, OPEN_EXISTING, FILE_SHARE_READ | FILE_SHARE_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    // Here the child would allow the reading, but this handle does not share writing and the child
    // already writes.
    EXPECT_EQ(open(u"\\Test\\shared.txt", GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(DeleteFileW(u"\\Test\\shared.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));

    // Removing the file is the signal to let go. The open below must come after wait_child, when
    // the child has closed its handle.
    std::filesystem::remove(test::host_path("\\Test\\release"));
    EXPECT_EQ(test::wait_child(child), 0);
    HANDLE writer = open(u"\\Test\\shared.txt", GENERIC_WRITE, OPEN_EXISTING, 0);
    EXPECT_NE(writer, INVALID_HANDLE_VALUE);
    CloseHandle(writer);

    // And the other way round: our exclusive open keeps the child out.
    writer = open(u"\\Test\\shared.txt", GENERIC_WRITE, OPEN_EXISTING, 0);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // This child asks for reading and shares everything, so the refusal can come only from the
    // parent's handle, which shares nothing. Had it got in, it would have returned 0 at once, as
    // the release file is gone.
    EXPECT_EQ(test::run_child("hold_open", { std::to_string(GENERIC_READ), std::to_string(FILE_SHARE_READ | FILE_SHARE_WRITE) }), 2);
    CloseHandle(writer);
}

TEST_F(Files, FaultPoints)
{
    using host::faults::add;
    test::write_host_file("\\Test\\f.bin", "0123456789");
    // The same open is made twice, so the only difference between the two results is the armed
    // point.
    auto open_f = [] { return open(u"\\Test\\f.bin", k_read_write, OPEN_EXISTING); };

    ASSERT_FALSE(add("open:\\Test\\f.bin").is_error());
    EXPECT_EQ(open_f(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    HANDLE file = open_f(); // armed for one call only
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    char buffer[10];
    DWORD done = 99;
    // The point names a path while the read gets just a handle, so the handle must know which file
    // it was opened on. The case differs from the name used at the open.
    ASSERT_FALSE(add("read:\\TEST\\F.BIN").is_error());
    EXPECT_FALSE(ReadFile(file, buffer, 4, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_READ_FAULT));
    EXPECT_EQ(done, 0u);
    ASSERT_FALSE(add("read-short:\\Test\\f.bin").is_error());
    EXPECT_TRUE(ReadFile(file, buffer, 10, &done, nullptr));
    // A short read succeeds with half of what was asked, 5 of 10 bytes. They start at "0", so the
    // failed read before it did not move the pointer.
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(std::string(buffer, done), "01234");

    ASSERT_FALSE(add("seek:\\Test\\f.bin").is_error());
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SEEK));
    // The point was used up by the failed seek. This one also puts the pointer back to 0 for the
    // writes that follow.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);

    ASSERT_FALSE(add("write:\\Test\\f.bin").is_error());
    EXPECT_FALSE(WriteFile(file, "abcdef", 6, &done, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    ASSERT_FALSE(add("write-short:\\Test\\f.bin").is_error());
    EXPECT_TRUE(WriteFile(file, "abcdef", 6, &done, nullptr));
    // Half of 6 bytes is 3. They land at offset 0, giving "abc3456789", so the failed write before
    // had neither changed the file nor moved the pointer.
    EXPECT_EQ(done, 3u);
    CloseHandle(file);
    EXPECT_EQ(test::read_host_file(test::host_path("\\Test\\f.bin")), "abc3456789");

    ASSERT_FALSE(add("create:\\Test\\new.bin").is_error());
    EXPECT_EQ(open(u"\\Test\\new.bin", GENERIC_WRITE, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // The point must strike before the host file is made; a refused creation that left an empty
    // file behind would fail here.
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\Test\\new.bin")));

    ASSERT_FALSE(add("delete:\\Test\\f.bin").is_error());
    EXPECT_FALSE(DeleteFileW(u"\\Test\\f.bin"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DeleteFileW(u"\\Test\\f.bin"));

    // A copy that fails half-way leaves no partial target.
    test::write_host_file("\\Test\\src.bin", std::string(200000, 'x'));
    // The second write to the target is the one that fails. The copy therefore has to write these
    // 200000 bytes in more than one piece, and by then part of the target exists and must be
    // removed again.
    ASSERT_FALSE(add("write:\\Test\\dst.bin", 2).is_error());
    EXPECT_FALSE(CopyFileW(u"\\Test\\src.bin", u"\\Test\\dst.bin", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_FAULT));
    EXPECT_FALSE(std::filesystem::exists(test::host_path("\\Test\\dst.bin")));
}

TEST_F(Files, SmallReadsOfAHandleNoOneWritesKeepPointerAndBytes)
{
    // A handle that reads only and lets no one write reads ahead of small requests; the bytes, the
    // file pointer and the fault points are what they are for any handle.
    std::string content;
    // Running numbers make the text differ from place to place, so bytes taken from a wrong offset
    // show up. The loop stops at 300002 bytes, the first size that is not below the limit.
    for (int i = 0; content.size() < 300000; ++i)
        content += std::to_string(i) + ",";
    test::write_host_file("\\Test\\pkg.bin", content);
    // The first two modes let no one write, the third does. The same steps must give the same
    // results for all three, with or without reading ahead.
    for (DWORD share : { DWORD(0), DWORD(FILE_SHARE_READ), DWORD(FILE_SHARE_READ | FILE_SHARE_WRITE) }) {
        HANDLE file = open(u"\\Test\\pkg.bin", GENERIC_READ, OPEN_EXISTING, share);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << share;
        struct Step {
            LONG seek;         // -1: no seek before the read
            DWORD size;
            const char* fault; // armed before the read
            bool tell;         // asks for the pointer afterwards (which is a seek, too)
        };
        // Positions run on from step to step. The first reads end at 1, 4097, 4104 and 74104, and
        // the fourth is larger than a small request. The failed read leaves the pointer at 78200.
        // The seek to 299990 leaves 12 bytes for a request of 4096, and the read after it gets 0.
        // The last step asks for 1048576 bytes from 5 and gets 299997.
        const Step steps[] = {
            { -1, 1, nullptr, false }, { -1, 4096, nullptr, false }, { -1, 7, nullptr, false },
            { -1, 70000, nullptr, true }, { -1, 4096, nullptr, false }, { -1, 4096, "read", false },
            { -1, 4096, nullptr, false }, { -1, 4096, "read-short", false }, { -1, 100, nullptr, true },
            { 10, 20, nullptr, false }, { -1, 65536, nullptr, false }, { -1, 3, nullptr, true },
            { 299990, 4096, nullptr, false }, { -1, 4096, nullptr, true }, { 5, 1048576, nullptr, true },
        };
        // The test's own account of the file pointer, moved by the bytes delivered and not by the
        // bytes asked for.
        size_t position = 0;
        std::vector<char> buffer(1048576);
        for (size_t i = 0; i < std::size(steps); ++i) {
            auto& step = steps[i];
            if (step.seek >= 0) {
                ASSERT_EQ(SetFilePointer(file, step.seek, nullptr, FILE_BEGIN), DWORD(step.seek)) << i;
                position = size_t(step.seek);
            }
            if (step.fault) {
                // Armed just before the read, whose bytes may already have been fetched by an
                // earlier one. The fault has to strike all the same, even if no host read is
                // needed.
                ASSERT_FALSE(host::faults::add(std::string(step.fault) + ":\\Test\\pkg.bin").is_error());
            }
            DWORD done = 0;
            BOOL ok = ReadFile(file, buffer.data(), step.size, &done, nullptr);
            // Cut at the end of the file. The position does not pass content.size() in these
            // steps, so the subtraction cannot wrap.
            size_t expected = std::min<size_t>(step.size, content.size() - position);
            if (step.fault && std::string(step.fault) == "read") {
                EXPECT_FALSE(ok) << i;
                expected = 0;
            } else if (step.fault) {
                EXPECT_TRUE(ok) << i;
                // Half of the request, 2048 of 4096. The next step must go on from there and not
                // from where a full read would have ended.
                expected = step.size / 2;
            } else {
                EXPECT_TRUE(ok) << i;
            }
            ASSERT_EQ(done, expected) << "step " << i << " share " << share;
            EXPECT_EQ(std::string(buffer.data(), done), content.substr(position, expected)) << "step " << i << " share " << share;
            position += expected;
            if (step.tell) {
                // Asked only at some steps: a seek may disturb bytes that were read ahead, and the
                // steps without it check runs of reads with nothing in between.
                EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), DWORD(position)) << "step " << i << " share " << share;
            }
        }
        CloseHandle(file);
    }
}
