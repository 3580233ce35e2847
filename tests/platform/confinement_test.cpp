// A device path never reaches outside the device's fs/ folder: ".." chains, symbolic links planted on
// the host, absolute host paths, drive letters, over-long paths and forbidden characters all resolve
// inside or fail, and nothing outside is read, written, created, renamed or removed. Hard links
// planted in fs/ are never written through, and the device folder's own files (hw/, log/, run/,
// state.db) are never opened through a link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "host/device.h"
#include "host/paths.h"
#include "host/state_db.h"
#include "stdio_ce.h"
#include "test_device.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

// Everything below `folder`: path -> kind, size, mode and content.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> entries;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::none, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat status;
        if (lstat(it->path().c_str(), &status) != 0)
            continue;
        std::string description = std::to_string(status.st_mode) + ":" + std::to_string(status.st_size);
        if (S_ISREG(status.st_mode))
            description += ":" + test::read_host_file(it->path());
        entries[fs::relative(it->path(), folder).string()] = description;
    }
    return entries;
}

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class Confinement : public testing::Test {
protected:
    void SetUp() override
    {
        m_outside = test::device_root() / "outside";
        fs::remove_all(m_outside);
        fs::create_directories(m_outside / "inner");
        test::write_host_file("\\NAND\\victim.txt", "victim");
        std::ofstream(m_outside / "secret.txt") << "secret";
        std::ofstream(m_outside / "inner" / "deep.txt") << "deep";
        auto nand = test::host_path("\\NAND");
        for (auto* name : { "link", "filelink", "abslink", "fifo", "dangling" })
            fs::remove(nand / name);
        // Links planted on the host, relative and absolute, to folders and files outside fs/.
        fs::create_directory_symlink("../../outside", nand / "link");
        fs::create_symlink("../../outside/secret.txt", nand / "filelink");
        fs::create_directory_symlink(m_outside, nand / "abslink");
        fs::create_symlink(m_outside / "new-from-link.txt", nand / "dangling");
        ASSERT_EQ(mkfifo((nand / "fifo").c_str(), 0644), 0);
        m_before = snapshot(m_outside);
        m_root_before = snapshot_root();
    }

    void TearDown() override
    {
        EXPECT_EQ(snapshot(m_outside), m_before) << "something outside fs/ changed";
        EXPECT_EQ(snapshot_root(), m_root_before) << "something appeared beside fs/";
    }

    // The names beside fs/ in the device root (state.db's journal files come and go on their own).
    std::map<std::string, std::string> snapshot_root()
    {
        std::map<std::string, std::string> names;
        for (auto& entry : fs::directory_iterator(test::device_root())) {
            auto name = entry.path().filename().string();
            if (name.rfind("state.db", 0) != 0)
                names[name] = "";
        }
        return names;
    }

    fs::path m_outside;
    std::map<std::string, std::string> m_before;
    std::map<std::string, std::string> m_root_before;
};

struct Attack {
    std::u16string path;
    DWORD error; // what every call below answers (0: the path resolves inside fs/)
};

std::vector<Attack> attacks(const fs::path& outside)
{
    std::u16string long_name(MAX_PATH, u'a');
    return {
        { u"\\NAND\\link\\secret.txt", ERROR_ACCESS_DENIED },
        { u"\\nand\\LINK\\inner\\deep.txt", ERROR_ACCESS_DENIED },
        { u"\\NAND\\link\\new.txt", ERROR_ACCESS_DENIED },
        { u"\\NAND\\filelink", ERROR_ACCESS_DENIED },
        { u"\\NAND\\FileLink", ERROR_ACCESS_DENIED },
        { u"\\NAND\\abslink\\secret.txt", ERROR_ACCESS_DENIED },
        { u"\\NAND\\dangling", ERROR_ACCESS_DENIED },
        { u"\\NAND\\fifo", ERROR_ACCESS_DENIED },
        // One ".." above fs/ would be the device root, where "outside" lies.
        { u"\\..\\outside\\secret.txt", ERROR_PATH_NOT_FOUND },
        { u"..\\outside\\new.txt", ERROR_PATH_NOT_FOUND },
        { u"\\..\\..\\outside\\secret.txt", ERROR_PATH_NOT_FOUND },
        { u"..\\..\\..\\outside\\new.txt", ERROR_PATH_NOT_FOUND },
        { u"\\NAND\\..\\..\\..\\outside\\secret.txt", ERROR_PATH_NOT_FOUND },
        { u"/../outside/inner/deep.txt", ERROR_PATH_NOT_FOUND },
        { wide((outside / "secret.txt").string()), ERROR_PATH_NOT_FOUND },
        { wide((outside / "new.txt").string()), ERROR_PATH_NOT_FOUND },
        { u"/etc/passwd", ERROR_PATH_NOT_FOUND },
        { u"\\..\\..\\etc\\passwd", ERROR_PATH_NOT_FOUND },
        { u"C:\\outside\\secret.txt", ERROR_INVALID_NAME },
        { u"c:secret.txt", ERROR_INVALID_NAME },
        { u"\\NAND\\a:b", ERROR_INVALID_NAME },
        { u"\\NAND\\a|b", ERROR_INVALID_NAME },
        { u"\\NAND\\a\"b", ERROR_INVALID_NAME },
        { u"\\NAND\\a<b>", ERROR_INVALID_NAME },
        { u"\\NAND\\a?", ERROR_INVALID_NAME },
        { u"\\NAND\\a\x01z", ERROR_INVALID_NAME },
        { u"\\NAND\\a\nz", ERROR_INVALID_NAME },
        { u"\\NAND\\" + long_name, ERROR_FILENAME_EXCED_RANGE },
        { u"\\NAND\\" + std::u16string(100, u'.') + u"\\" + long_name.substr(0, 200), ERROR_FILENAME_EXCED_RANGE },
    };
}

} // namespace

TEST_F(Confinement, EveryCallRefusesOrStaysInside)
{
    struct Call {
        const char* name;
        std::function<bool(const char16_t*)> run; // true when the call succeeded
    };
    const Call calls[] = {
        { "open read", [](const char16_t* p) {
             HANDLE h = CreateFileW(p, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         } },
        { "create write", [](const char16_t* p) {
             HANDLE h = CreateFileW(p, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             DWORD done;
             return h != INVALID_HANDLE_VALUE && WriteFile(h, "pwned", 5, &done, nullptr) && CloseHandle(h);
         } },
        { "delete", [](const char16_t* p) { return DeleteFileW(p) != FALSE; } },
        { "mkdir", [](const char16_t* p) { return CreateDirectoryW(p, nullptr) != FALSE; } },
        { "rmdir", [](const char16_t* p) { return RemoveDirectoryW(p) != FALSE; } },
        { "get attributes", [](const char16_t* p) { return GetFileAttributesW(p) != INVALID_FILE_ATTRIBUTES; } },
        { "set attributes", [](const char16_t* p) { return SetFileAttributesW(p, FILE_ATTRIBUTE_READONLY) != FALSE; } },
        { "copy from", [](const char16_t* p) { return CopyFileW(p, u"\\NAND\\copied.txt", FALSE) != FALSE; } },
        { "copy to", [](const char16_t* p) { return CopyFileW(u"\\NAND\\victim.txt", p, FALSE) != FALSE; } },
        { "move from", [](const char16_t* p) { return MoveFileW(p, u"\\NAND\\moved.txt") != FALSE; } },
        { "move to", [](const char16_t* p) { return MoveFileW(u"\\NAND\\victim.txt", p) != FALSE; } },
        { "find", [](const char16_t* p) {
             WIN32_FIND_DATAW data;
             HANDLE h = FindFirstFileW(p, &data);
             return h != INVALID_HANDLE_VALUE && FindClose(h);
         } },
    };
    auto cases = attacks(m_outside);
    for (size_t i = 0; i < cases.size(); ++i) {
        for (auto& call : calls) {
            SetLastError(0);
            bool succeeded = call.run(cases[i].path.c_str());
            DWORD error = GetLastError();
            EXPECT_FALSE(succeeded) << "case " << i << " " << call.name;
            // Which of "file" and "path" not found a missing entry gives depends on the call; a
            // search takes "?" as a wildcard.
            DWORD expected = cases[i].error;
            bool accepted = error == expected || (expected == ERROR_PATH_NOT_FOUND && error == ERROR_FILE_NOT_FOUND)
                || (call.name == std::string("find") && expected == ERROR_INVALID_NAME && error == ERROR_FILE_NOT_FOUND);
            EXPECT_TRUE(accepted) << "case " << i << " " << call.name << " error " << error;
        }
        EXPECT_EQ(test::read_host_file(test::host_path("\\NAND\\victim.txt")), "victim") << "case " << i;
    }
    // The links are still there, untouched, and nothing was created through them.
    EXPECT_TRUE(fs::is_symlink(test::host_path("\\NAND\\link")));
    EXPECT_TRUE(fs::is_symlink(test::host_path("\\NAND\\dangling")));
    EXPECT_FALSE(fs::exists(m_outside / "new-from-link.txt"));
}

TEST_F(Confinement, DotDotClampsAtTheRoot)
{
    struct Case {
        std::u16string_view given;
        std::u16string_view canonical;
    };
    const Case cases[] = {
        { u"\\..\\..\\x", u"\\x" },
        { u"..\\NAND\\.\\x", u"\\NAND\\x" },
        { u"/NAND//a/../b/", u"\\NAND\\b" },
        { u"\\NAND\\..\\..\\..\\NAND\\victim.txt", u"\\NAND\\victim.txt" },
        { u"\\", u"\\" },
        { u"..", u"\\" },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto canonical = host::paths::canonical(cases[i].given);
        ASSERT_FALSE(canonical.is_error()) << "case " << i;
        EXPECT_EQ(canonical.value(), cases[i].canonical) << "case " << i;
    }
    // Creating through a ".." chain lands inside fs/.
    HANDLE file = CreateFileW(u"\\..\\..\\..\\NAND\\..\\..\\NAND\\through.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(test::host_path("\\NAND\\through.txt")));
    EXPECT_TRUE(DeleteFileW(u"..\\NAND\\through.txt"));
}

TEST_F(Confinement, HostPathsStayBelowFs)
{
    auto fs_dir = fs::weakly_canonical(test::device_root() / "fs");
    for (auto& attack : attacks(m_outside)) {
        auto host = host::paths::to_host(attack.path);
        if (!host.is_error()) {
            auto resolved = fs::weakly_canonical(host.value()).string();
            EXPECT_EQ(resolved.rfind(fs_dir.string(), 0), 0u) << resolved;
        }
    }
    EXPECT_EQ(host::paths::to_host(u"\\NAND\\link\\secret.txt").error().code(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(host::paths::to_host(u"\\nand\\VICTIM.TXT").value(), test::host_path("\\NAND\\victim.txt"));
    // One ".." above fs/ would be the device root with state.db: it is fs/state.db instead.
    EXPECT_EQ(host::paths::to_host(u"\\..\\state.db").value(), test::host_path("\\state.db"));
}

TEST_F(Confinement, EmbeddedNulEndsTheNameOrIsRefused)
{
    std::u16string with_nul = u"\\NAND\\cut";
    with_nul += u'\0';
    with_nul += u"\\..\\..\\..\\outside\\secret.txt";
    // Inside the host a NUL in a name is refused outright.
    auto canonical = host::paths::canonical(with_nul);
    ASSERT_TRUE(canonical.is_error());
    EXPECT_EQ(canonical.error().code(), DWORD(ERROR_INVALID_NAME));
    EXPECT_TRUE(host::paths::to_host(with_nul).is_error());
    // Through the API the string ends at the NUL, as on the device: the file is "\NAND\cut".
    HANDLE file = CreateFileW(with_nul.data(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(fs::is_regular_file(test::host_path("\\NAND\\cut")));
    EXPECT_TRUE(DeleteFileW(with_nul.data()));
}

TEST_F(Confinement, SearchesDoNotListOrEnterLinks)
{
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(u"\\NAND\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names;
    do
        names.emplace_back(data.cFileName);
    while (FindNextFileW(search, &data));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::u16string> { u"victim.txt" });

    for (auto* pattern : { u"\\NAND\\link\\*", u"\\NAND\\abslink\\*.txt", u"\\NAND\\link\\inner\\*" }) {
        EXPECT_EQ(FindFirstFileW(pattern, &data), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
}

// A second hard link planted in fs/ shares its content with a host file outside the device. The
// device's file system has no links, so such a file is refused for writing (and for changing its
// attributes, which are the host file's mode); reading it and removing the name are harmless.
TEST_F(Confinement, FileWithASecondLinkIsNotWrittenThrough)
{
    auto planted = test::host_path("\\NAND\\hardlink");
    fs::remove(planted);
    fs::create_hard_link(m_outside / "secret.txt", planted);
    struct Call {
        const char* name;
        std::function<bool()> run;
        bool allowed;
    };
    const Call calls[] = {
        { "open for writing", [] {
             HANDLE h = CreateFileW(u"\\NAND\\hardlink", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD done;
             return h != INVALID_HANDLE_VALUE && WriteFile(h, "pwned", 5, &done, nullptr) && CloseHandle(h);
         }, false },
        { "create always", [] {
             HANDLE h = CreateFileW(u"\\NAND\\HardLink", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }, false },
        { "truncate existing", [] {
             HANDLE h = CreateFileW(u"\\NAND\\hardlink", GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }, false },
        { "open always for reading and writing", [] {
             HANDLE h = CreateFileW(u"\\NAND\\hardlink", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }, false },
        { "copy onto it", [] { return CopyFileW(u"\\NAND\\victim.txt", u"\\NAND\\hardlink", FALSE) != FALSE; }, false },
        { "set attributes", [] { return SetFileAttributesW(u"\\NAND\\hardlink", FILE_ATTRIBUTE_READONLY) != FALSE; }, false },
        { "text stream for writing", [] {
             FILE* f = _wfopen(u"\\NAND\\hardlink", u"w");
             return f && fclose(f) == 0;
         }, false },
        { "open for reading", [] {
             HANDLE h = CreateFileW(u"\\NAND\\hardlink", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             char buffer[16] = {};
             DWORD done = 0;
             bool ok = h != INVALID_HANDLE_VALUE && ReadFile(h, buffer, sizeof buffer, &done, nullptr)
                 && std::string(buffer, done) == "secret";
             return h != INVALID_HANDLE_VALUE && CloseHandle(h) && ok;
         }, true },
    };
    for (auto& call : calls) {
        SetLastError(0);
        EXPECT_EQ(call.run(), call.allowed) << call.name;
        if (!call.allowed) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << call.name;
        }
    }
    // Deleting removes only the name inside the device.
    EXPECT_TRUE(DeleteFileW(u"\\NAND\\hardlink"));
}

// The files of the device folder outside fs/ are opened without following a link: a link planted
// for one of them, or for the folder holding it, is refused and nothing outside is touched.
TEST_F(Confinement, DeviceFolderFilesAreNotOpenedThroughLinks)
{
    auto scratch = test::device_root() / "scratch";
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    struct Case {
        const char* relative;        // opened through host::open_device_file
        fs::path planted;            // the link (or second name) put in its place
        std::function<void(const fs::path&)> plant;
    };
    auto symlink_to_file = [&](const fs::path& at) { fs::create_symlink(m_outside / "secret.txt", at); };
    auto symlink_to_folder = [&](const fs::path& at) { fs::create_directory_symlink(m_outside, at); };
    auto hard_link = [&](const fs::path& at) { fs::create_hard_link(m_outside / "secret.txt", at); };
    const Case cases[] = {
        { "scratch/nand.img", scratch / "nand.img", symlink_to_file },
        { "scratch/debug.log", scratch / "debug.log", hard_link },
        { "scratch/linked/events", scratch / "linked", symlink_to_folder },
        { "scratch/dangling.gen", scratch / "dangling.gen",
            [&](const fs::path& at) { fs::create_symlink(m_outside / "made-through-link", at); } },
    };
    for (auto& c : cases) {
        c.plant(c.planted);
        errno = 0;
        int fd = host::open_device_file(c.relative, O_RDWR | O_CREAT | O_TRUNC | O_APPEND);
        EXPECT_EQ(fd, -1) << c.relative;
        EXPECT_EQ(errno, ELOOP) << c.relative;
        if (fd >= 0)
            close(fd);
        fs::remove(c.planted);
    }
    // The same names without links open as usual.
    int fd = host::open_device_file("scratch/linked/events", O_RDWR | O_CREAT);
    EXPECT_GE(fd, 0);
    if (fd >= 0)
        close(fd);
    fs::remove_all(scratch);
}

// state.db is the registry: a program must not open it through a link planted in its place.
TEST_F(Confinement, StateDbIsNotOpenedThroughALink)
{
    auto planted = test::device_root() / "linked.db";
    fs::remove(planted);
    fs::create_symlink(m_outside / "secret.txt", planted);
    auto db = host::open_state_db(planted);
    EXPECT_TRUE(db.is_error());
    fs::remove(planted);
}
