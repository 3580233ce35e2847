// The device's internal storage has a capacity (the "storage" setting): a write or an extension that
// would need more fails with ERROR_DISK_FULL and changes nothing, space freed is usable again, and the
// memory card is a medium of its own. A missing card's folder cannot be made in its place.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/settings.h"
#include "test_device.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// What the files below fs/ take, the card's excepted: the space in use as the device counts it.
uint64_t used_now()
{
    uint64_t used = 0;
    auto root = test::device_root() / "fs";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // The card is left out only at the top level, where depth is 0; a folder of the same name
        // further down is counted. Stopping the recursion is what keeps the card's files out of
        // the sum.
        if (it.depth() == 0 && it->path().filename() == "SD Card") {
            it.disable_recursion_pending();
            continue;
        }
        // lstat does not follow links, so a symbolic link is not counted with the size of its
        // target. Folders add nothing either.
        struct stat status;
        if (lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            used += uint64_t(status.st_size);
    }
    return used;
}

// A negative position means no seek, so writing starts at the beginning of the opened file. If the
// open fails, written is left as the caller set it.
BOOL write_file(const char16_t* path, DWORD disposition, size_t size, DWORD* written, LONG at = -1)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    if (at >= 0)
        SetFilePointer(file, at, nullptr, FILE_BEGIN);
    std::string data(size, 'd');
    BOOL ok = WriteFile(file, data.data(), DWORD(size), written, nullptr);
    // The error is saved before the handle is closed and set again after, so that the caller sees
    // the code of the write and not one left by CloseHandle.
    DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return ok;
}

// Gives 0 for a file that is missing as well as for an empty one. A step that expects size 0
// therefore accepts both after a refused write.
uint64_t size_of(const char* device_path)
{
    std::error_code ec;
    auto size = fs::file_size(test::host_path(device_path), ec);
    return ec ? 0 : size;
}

class Storage : public testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(test::host_path("\\Store"), ec);
        fs::remove_all(test::host_path("\\SD Card"), ec);
        fs::create_directories(test::host_path("\\Store"));
        fs::create_directories(test::host_path("\\SD Card"));
        // Room for 100,000 more bytes.
        ASSERT_FALSE(host::settings::set("storage", std::to_string(used_now() + 100000)).is_error());
    }
    void TearDown() override
    {
        // Back to 4 GiB, so that later tests do not run with the small capacity. The EXPECT_
        // macros let the rest of the cleanup go on after a failure, and the card is put back in
        // even if a test stopped while it was out.
        EXPECT_FALSE(host::settings::set("storage", "4294967296").is_error());
        EXPECT_FALSE(host::settings::set("sd", "on").is_error());
        std::error_code ec;
        fs::remove_all(test::host_path("\\Store"), ec);
        fs::remove_all(test::host_path("\\SD Card"), ec);
    }
};

} // namespace

// The steps share one disk and build on each other, so their order and sizes matter.
TEST_F(Storage, WritesPastTheCapacityFailAndChangeNothing)
{
    struct Step {
        const char* what;
        std::function<BOOL(DWORD*)> run;
        DWORD error;            // 0: succeeds
        const char* file;       // its size afterwards
        uint64_t size;
    };
    // Of the 100,000 bytes, a.bin takes 60,000 and leaves 40,000. So 50,000 more fail, in a new
    // file or at the end of a.bin, while rewriting its 60,000 bytes needs nothing. From position
    // 60,000, 40,001 bytes would end at 100,001 and fail, but 40,000 end at exactly 100,000. With
    // the disk full, even 10 bytes for c.bin or a copy are refused. Deleting a.bin frees all of it
    // again. The last step uses CREATE_ALWAYS, which works whether or not the refused write left
    // an empty b.bin.
    const Step steps[] = {
        { "60,000 new bytes fit", [](DWORD* n) { return write_file(u"\\Store\\a.bin", CREATE_NEW, 60000, n); }, 0,
            "\\Store\\a.bin", 60000 },
        { "50,000 more do not", [](DWORD* n) { return write_file(u"\\Store\\b.bin", CREATE_NEW, 50000, n); },
            ERROR_DISK_FULL, "\\Store\\b.bin", 0 },
        { "nor at the end of the first file", [](DWORD* n) { return write_file(u"\\Store\\a.bin", OPEN_EXISTING, 50000, n, 60000); },
            ERROR_DISK_FULL, "\\Store\\a.bin", 60000 },
        { "overwriting in place needs no room", [](DWORD* n) { return write_file(u"\\Store\\a.bin", OPEN_EXISTING, 60000, n, 0); },
            0, "\\Store\\a.bin", 60000 },
        { "a write that ends 1 byte past the room", [](DWORD* n) { return write_file(u"\\Store\\a.bin", OPEN_EXISTING, 40001, n, 60000); },
            ERROR_DISK_FULL, "\\Store\\a.bin", 60000 },
        { "one that ends right at it", [](DWORD* n) { return write_file(u"\\Store\\a.bin", OPEN_EXISTING, 40000, n, 60000); },
            0, "\\Store\\a.bin", 100000 },
        { "an extension by SetEndOfFile", [](DWORD* n) {
             *n = 0;
             // Moving the position past the end does not make the file longer; SetEndOfFile does,
             // and this is where the 10 bytes are refused. The step sets n to 0 itself because no
             // call in it reports a byte count, and the loop checks for 0 after a failure.
             HANDLE file = CreateFileW(u"\\Store\\c.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
             SetFilePointer(file, 10, nullptr, FILE_BEGIN);
             BOOL ok = SetEndOfFile(file);
             DWORD error = GetLastError();
             CloseHandle(file);
             SetLastError(error);
             return ok;
         }, ERROR_DISK_FULL, "\\Store\\c.bin", 0 },
        { "a copy", [](DWORD* n) { *n = 0; return CopyFileW(u"\\Store\\a.bin", u"\\Store\\copy.bin", FALSE); },
            ERROR_DISK_FULL, "\\Store\\copy.bin", 0 },
        { "the card is not counted", [](DWORD* n) { return write_file(u"\\SD Card\\big.bin", CREATE_NEW, 300000, n); },
            0, "\\SD Card\\big.bin", 300000 },
        { "deleting frees the room again", [](DWORD* n) {
             *n = 0;
             return DeleteFileW(u"\\Store\\a.bin") && write_file(u"\\Store\\b.bin", CREATE_ALWAYS, 50000, n);
         }, 0, "\\Store\\b.bin", 50000 },
    };
    for (auto& step : steps) {
        SetLastError(0);
        // A value no step writes, so a failed WriteFile has to set the count to 0 itself and
        // cannot pass by leaving it alone.
        DWORD written = 12345;
        BOOL ok = step.run(&written);
        if (step.error) {
            EXPECT_FALSE(ok) << step.what;
            EXPECT_EQ(GetLastError(), step.error) << step.what;
            EXPECT_EQ(written, 0u) << step.what;
        } else {
            EXPECT_TRUE(ok) << step.what << ": error " << GetLastError();
        }
        EXPECT_EQ(size_of(step.file), step.size) << step.what;
    }
}

TEST_F(Storage, MissingCardsFolderCannotBeMade)
{
    // The card is taken out: its files wait elsewhere and "\SD Card" is gone.
    fs::remove_all(test::host_path("\\SD Card"));
    ASSERT_FALSE(host::settings::set("sd", "off").is_error());
    struct Call {
        const char* what;
        std::function<BOOL()> run;
    };
    // Each entry tries another way to get a folder or file of the card's name, and all must end in
    // the same error.
    const Call calls[] = {
        { "create the folder", [] { return CreateDirectoryW(u"\\SD Card", nullptr); } },
        { "in another case", [] { return CreateDirectoryW(u"\\sd card", nullptr); } },
        { "a file of that name", [] {
             HANDLE h = CreateFileW(u"\\SD Card", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
             // When the open fails, CloseHandle is not called, so the error code the loop checks
             // is still the one from CreateFileW.
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         } },
        { "a folder renamed to it", [] { return CreateDirectoryW(u"\\Store\\card", nullptr) && MoveFileW(u"\\Store\\card", u"\\SD Card"); } },
    };
    for (auto& call : calls) {
        SetLastError(0);
        EXPECT_FALSE(call.run()) << call.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << call.what;
        EXPECT_FALSE(fs::exists(test::host_path("\\SD Card"))) << call.what;
    }
    // Below the missing folder nothing can be made either.
    EXPECT_FALSE(CreateDirectoryW(u"\\SD Card\\Music", nullptr));
    // The code differs from the loop's: there the name itself is refused, here the parent folder
    // does not exist.
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    // A name that only begins like it is any folder.
    EXPECT_TRUE(CreateDirectoryW(u"\\SD Cards", nullptr));
    EXPECT_TRUE(RemoveDirectoryW(u"\\SD Cards"));

    // With the card in, its folder is an ordinary one.
    ASSERT_FALSE(host::settings::set("sd", "on").is_error());
    // Turning the card on does not make the folder by itself. If it did, this call would fail
    // because the folder was already there.
    EXPECT_TRUE(CreateDirectoryW(u"\\SD Card", nullptr));
}
