// Handles of every kind the platform hands out: each kind's own call accepts only its own live
// handles; another kind's handle, a closed one and a stale one whose slot was reused are refused
// with the platform's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "host/stream_device.h"
#include "test_device.h"
#include "windows.h"

namespace {

// A device that answers every request, so that only the handle decides the outcome.
class HandleTestOpen final : public host::StreamOpen {
public:
    // It succeeds without touching either buffer or the count, so a DeviceIoControl that gets this
    // far is reported as taken whatever control code it carries.
    host::ErrorOr<void> io_control(DWORD, std::span<const uint8_t>, std::span<uint8_t>, DWORD&) override { return {}; }
};
class HandleTestDriver final : public host::StreamDriver {
public:
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD, DWORD) override
    {
        return std::unique_ptr<host::StreamOpen>(new HandleTestOpen);
    }
};
HOST_STREAM_DRIVER(u"HND1:", HandleTestDriver);

// One row per handle kind. The tests mix rows on purpose: the use call of one row is given a
// handle made by another, so use has to cope with a value of the wrong kind and report it rather
// than fail the test itself.
struct Kind {
    const char* name;
    // A failed make may yield null or INVALID_HANDLE_VALUE, depending on the call behind it, so
    // the tests check for both.
    std::function<HANDLE()> make;
    // True when the kind's own call took the handle; a refusal must say ERROR_INVALID_HANDLE.
    std::function<bool(HANDLE, DWORD& error)> use;
    // Releases a handle made by the same row and holds its own expectation, so a failed close is
    // reported without the caller checking.
    std::function<void(HANDLE)> close;
};

// Turns a BOOL result into the answer that Kind::use gives. Only a failure with
// ERROR_INVALID_HANDLE counts as a refusal; a call that fails for another reason got past the
// handle check and counts as taken. Callers clear the last error first, so an old
// ERROR_INVALID_HANDLE can't be mistaken for a new one.
bool refused_as_invalid(BOOL ok, DWORD& error)
{
    error = ok ? 0 : GetLastError();
    return ok || error != ERROR_INVALID_HANDLE;
}

// Ends at once; the table only needs a thread handle, and the 7 is not compared with anything.
DWORD WINAPI idle_thread(LPVOID) { return 7; }

std::vector<Kind> kinds()
{
    // Shared by the rows whose handles are released with CloseHandle.
    auto close_handle = [](HANDLE h) { EXPECT_TRUE(CloseHandle(h)); };
    return {
        { "file",
            [] {
                // OPEN_ALWAYS creates the file the first time and opens it afterwards, so make can
                // run repeatedly although nothing deletes the file.
                return CreateFileW(u"\\handles.bin", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, 0, nullptr);
            },
            [](HANDLE h, DWORD& error) {
                SetLastError(0);
                DWORD size = GetFileSize(h, nullptr);
                // INVALID_FILE_SIZE can also be a real size, so the last error decides. It was set
                // to 0 beforehand, which makes a success read as no error.
                error = size == INVALID_FILE_SIZE ? GetLastError() : 0;
                return error != ERROR_INVALID_HANDLE;
            },
            close_handle },
        { "find search",
            [] {
                WIN32_FIND_DATAW data;
                // The search needs at least one entry in the root to start; the file row before it
                // leaves handles.bin there.
                return FindFirstFileW(u"\\*", &data);
            },
            [](HANDLE h, DWORD& error) {
                WIN32_FIND_DATAW data;
                SetLastError(0);
                // Running out of entries also returns FALSE, but with a different error, so a live
                // search still counts as taken.
                return refused_as_invalid(FindNextFileW(h, &data), error);
            },
            [](HANDLE h) { EXPECT_TRUE(FindClose(h)); } },
        { "stream device",
            [] { return CreateFileW(u"HND1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr); },
            [](HANDLE h, DWORD& error) {
                DWORD returned = 0;
                SetLastError(0);
                return refused_as_invalid(DeviceIoControl(h, 0x7FFF0000, nullptr, 0, nullptr, 0, &returned, nullptr), error);
            },
            close_handle },
        { "thread",
            [] {
                HANDLE thread = CreateThread(nullptr, 0, idle_thread, nullptr, 0, nullptr);
                // The handle outlives its thread: it stays valid until closed, so the later exit
                // code query works on a finished thread.
                WaitForSingleObject(thread, 10000);
                return thread;
            },
            [](HANDLE h, DWORD& error) {
                DWORD code = 0;
                SetLastError(0);
                return refused_as_invalid(GetExitCodeThread(h, &code), error);
            },
            close_handle },
        { "process",
            [] {
                PROCESS_INFORMATION info {};
                // CreateProcessW takes a writable command line, so the text is held in a string
                // and not passed as a literal.
                std::u16string command_line = u"exit 3";
                if (!CreateProcessW(u"\\Windows\\device_test_program.exe", command_line.data(), nullptr, nullptr, FALSE,
                        0, nullptr, nullptr, nullptr, &info))
                    return HANDLE(nullptr);
                // Waiting here keeps the child from running on into the checks. The thread handle
                // is closed because only the process handle is under test.
                WaitForSingleObject(info.hProcess, 30000);
                CloseHandle(info.hThread);
                return info.hProcess;
            },
            [](HANDLE h, DWORD& error) {
                DWORD code = 0;
                SetLastError(0);
                return refused_as_invalid(GetExitCodeProcess(h, &code), error);
            },
            close_handle },
        { "event",
            [] { return CreateEventW(nullptr, TRUE, FALSE, nullptr); },
            [](HANDLE h, DWORD& error) {
                SetLastError(0);
                return refused_as_invalid(ResetEvent(h), error);
            },
            close_handle },
        { "registry key",
            [] {
                HKEY key = nullptr;
                DWORD disposition = 0;
                // An existing key is simply opened, so a second make succeeds after the first
                // handle was closed. On failure key stays null, which the tests catch.
                RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Handles", 0, nullptr, 0, 0, nullptr, &key, &disposition);
                return HANDLE(key);
            },
            [](HANDLE h, DWORD& error) {
                DWORD subkeys = 0;
                // Registry calls return their error instead of setting the last error, so nothing
                // has to be cleared first.
                error = DWORD(RegQueryInfoKeyW(HKEY(h), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                    nullptr, nullptr, nullptr, nullptr));
                return error != ERROR_INVALID_HANDLE;
            },
            [](HANDLE h) { EXPECT_EQ(RegCloseKey(HKEY(h)), ERROR_SUCCESS); } },
        { "drawing object",
            [] { return HANDLE(CreateSolidBrush(RGB(1, 2, 3))); },
            [](HANDLE h, DWORD& error) {
                LOGBRUSH brush;
                SetLastError(0);
                // GetObjectW returns the number of bytes written, and zero means the handle was
                // refused.
                int got = GetObjectW(HGDIOBJ(h), sizeof(brush), &brush);
                error = got ? 0 : GetLastError();
                return got != 0;
            },
            [](HANDLE h) { EXPECT_TRUE(DeleteObject(HGDIOBJ(h))); } },
        { "device context",
            [] { return HANDLE(CreateCompatibleDC(nullptr)); },
            [](HANDLE h, DWORD& error) {
                SetLastError(0);
                // Setting a colour returns the previous one, so CLR_INVALID is what marks a
                // refusal.
                COLORREF previous = SetBkColor(HDC(h), RGB(9, 9, 9));
                error = previous == CLR_INVALID ? GetLastError() : 0;
                return previous != CLR_INVALID;
            },
            [](HANDLE h) { EXPECT_TRUE(DeleteDC(HDC(h))); } },
    };
}

// The process row starts a program from the device's file tree, so it has to be put there before
// any test runs.
class Handles : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The program is looked up beside the running test binary, so the working directory
        // doesn't matter.
        auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "programs" / "device_test_program";
        auto target = test::host_path("\\Windows\\device_test_program.exe");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(program, target, std::filesystem::copy_options::overwrite_existing);
    }
};

TEST_F(Handles, EachKindTakesOnlyItsOwnLiveHandles)
{
    auto table = kinds();
    // Kept in the same order as table, so made[i] belongs to table[i].
    std::vector<HANDLE> made;
    for (auto& kind : table) {
        HANDLE handle = kind.make();
        ASSERT_TRUE(handle != nullptr && handle != INVALID_HANDLE_VALUE) << kind.name << " error " << GetLastError();
        made.push_back(handle);
    }
    // Values are distinct across kinds: no handle can be mistaken for another kind's.
    EXPECT_EQ(std::set<HANDLE>(made.begin(), made.end()).size(), made.size());

    for (size_t owner = 0; owner < table.size(); ++owner) {
        // All handles are alive during the whole matrix, so a refusal can only come from the kind.
        // With nine kinds that is 81 calls, of which the nine with owner equal to user must
        // succeed.
        for (size_t user = 0; user < table.size(); ++user) {
            DWORD error = 0;
            bool taken = table[user].use(made[owner], error);
            EXPECT_EQ(taken, owner == user) << table[owner].name << " handle " << made[owner] << " given to the "
                                            << table[user].name << " call, error " << error;
        }
    }
    for (size_t i = 0; i < table.size(); ++i)
        table[i].close(made[i]);
}

TEST_F(Handles, ClosedAndStaleHandlesAreRefused)
{
    for (auto& kind : kinds()) {
        HANDLE first = kind.make();
        ASSERT_TRUE(first != nullptr && first != INVALID_HANDLE_VALUE) << kind.name;
        kind.close(first);
        DWORD error = 0;
        EXPECT_FALSE(kind.use(first, error)) << kind.name << ": closed handle accepted";

        // The next handle of the kind reuses the slot; the old value must not reach the new object.
        HANDLE second = kind.make();
        ASSERT_TRUE(second != nullptr && second != INVALID_HANDLE_VALUE) << kind.name;
        // Slot reuse is allowed, but the value has to differ, otherwise the old handle could not
        // be told from the new one.
        EXPECT_NE(second, first) << kind.name << ": a freed value was handed out again";
        EXPECT_FALSE(kind.use(first, error)) << kind.name << ": stale handle reached the new object";
        // Checked after the stale attempt, to show that the refusal left the new object usable.
        EXPECT_TRUE(kind.use(second, error)) << kind.name << " error " << error;
        kind.close(second);
    }
}

TEST_F(Handles, ForgedValuesAreRefused)
{
    // This test makes no handles, so each of these values must be refused by every kind's call.
    const std::vector<uintptr_t> forged = { 4, 0x40000004, 0x7FFFFFFC, 0x08000003, 0x00010001 };
    for (auto& kind : kinds()) {
        for (uintptr_t value : forged) {
            DWORD error = 0;
            EXPECT_FALSE(kind.use(reinterpret_cast<HANDLE>(value), error)) << kind.name << " took " << std::hex << value;
        }
    }
}

} // namespace
