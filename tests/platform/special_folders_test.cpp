// SHGetSpecialFolderPath: the desktop folder, found, made when missing, or refused, with the
// last-error code of each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/faults.h"
#include "shlobj.h"
#include "test_device.h"
#include "windows.h"

namespace {

namespace fs = std::filesystem;

// What is on the host's disk before the call. Missing means that \Windows is there without a
// Desktop in it; NoWindowsFolder means that even the parent is absent.
enum class Desktop { Folder, Missing, File, NoWindowsFolder };

// Starts by removing \Windows, so nothing made by an earlier case remains. For Missing neither of
// the last two conditions holds, which leaves just the empty \Windows.
void prepare(Desktop desktop)
{
    std::error_code ec;
    fs::remove_all(test::host_path("\\Windows"), ec);
    if (desktop == Desktop::NoWindowsFolder)
        return;
    fs::create_directories(test::host_path("\\Windows"));
    if (desktop == Desktop::Folder)
        fs::create_directories(test::host_path("\\Windows\\Desktop"));
    if (desktop == Desktop::File)
        test::write_host_file("\\Windows\\Desktop", "not a folder");
}

TEST(SpecialFolders, Desktop)
{
    struct Case {
        const char* name;
        Desktop desktop;
        int folder;
        BOOL create;
        const char* fault;
        BOOL result;
        DWORD error;
        // Tells whether a folder is there after the call. A file named Desktop gives false.
        bool folder_after;
    };
    // Making the folder covers only its last part: with \Windows absent the call fails even when
    // create is TRUE. An unknown folder number is refused although the desktop itself exists, so
    // folder_after stays true there.
    const Case cases[] = {
        { "there", Desktop::Folder, CSIDL_DESKTOPDIRECTORY, FALSE, nullptr, TRUE, 0, true },
        { "the desktop itself", Desktop::Folder, CSIDL_DESKTOP, FALSE, nullptr, TRUE, 0, true },
        { "missing, made", Desktop::Missing, CSIDL_DESKTOPDIRECTORY, TRUE, nullptr, TRUE, 0, true },
        { "missing, not made", Desktop::Missing, CSIDL_DESKTOPDIRECTORY, FALSE, nullptr, FALSE, ERROR_PATH_NOT_FOUND, false },
        { "missing, cannot be made", Desktop::Missing, CSIDL_DESKTOPDIRECTORY, TRUE, "create:\\Windows\\Desktop", FALSE,
            ERROR_ACCESS_DENIED, false },
        { "no \\Windows to make it in", Desktop::NoWindowsFolder, CSIDL_DESKTOPDIRECTORY, TRUE, nullptr, FALSE,
            ERROR_PATH_NOT_FOUND, false },
        { "a file of its name", Desktop::File, CSIDL_DESKTOPDIRECTORY, TRUE, nullptr, FALSE, ERROR_ALREADY_EXISTS, false },
        { "a folder the device does not have", Desktop::Folder, 0x0026, TRUE, nullptr, FALSE, ERROR_INVALID_PARAMETER, true },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.name);
        // A fault set for one case must not reach the next one, whose folder could then not be
        // made either.
        ASSERT_FALSE(host::faults::clear().is_error());
        prepare(c.desktop);
        if (c.fault) {
            ASSERT_FALSE(host::faults::add(c.fault).is_error());
        }
        // A failed call must leave the caller's buffer as it was, and this text makes any write to
        // it visible.
        WCHAR path[MAX_PATH] = u"untouched";
        SetLastError(0);
        EXPECT_EQ(SHGetSpecialFolderPath(nullptr, path, c.folder, c.create), c.result);
        if (c.result) {
            EXPECT_EQ(std::u16string_view(path), u"\\Windows\\Desktop");
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(std::u16string_view(path), u"untouched");
        }
        EXPECT_EQ(fs::is_directory(test::host_path("\\Windows\\Desktop")), c.folder_after);
    }
    (void)host::faults::clear();
}

} // namespace
