// Processes: CreateProcessW of a small device program (tests/programs/device_test_program.cpp)
// pushed into the test device, its raw command line, exit codes, termination, records and the
// debug log, and the host's own start/run/wait used by devsim.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/process.h"
#include "host/state_db.h"
#include "host/text.h"
#include "test_device.h"
#include "windows.h"

namespace {

// The path as the device sees it; SetUpTestSuite puts the file at the matching place on the host.
constexpr const char16_t* k_program = u"\\Windows\\device_test_program.exe";

// Looked up relative to the test binary, so the tests can run from any directory.
std::filesystem::path built_program()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "programs" / "device_test_program";
}

// The program as a file of the device: a plain copy, as written by a program on the device, without
// execute bits.
class Processes : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        auto target = test::host_path("\\Windows\\device_test_program.exe");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(built_program(), target, std::filesystem::copy_options::overwrite_existing);
        // Copying a file also copies its permissions, so the execute bits have to be removed here
        // for the tests to cover a start without them.
        std::filesystem::permissions(target, std::filesystem::perms(0644));
    }
};

// exit_code counts only when created is true. The handles in info are already closed when run
// returns it; only the ids in it may still be used.
struct Started {
    BOOL created;
    DWORD error;
    DWORD exit_code;
    PROCESS_INFORMATION info;
};

// Starts a program, waits for its end and collects the result. The command line is taken by value
// because CreateProcessW needs a writable buffer, and an empty string still gives a valid one.
Started run(const char16_t* path, std::u16string command_line)
{
    Started result {};
    SetLastError(0);
    result.created = CreateProcessW(path, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
        &result.info);
    // Read straight after the call, before anything else can change it.
    result.error = GetLastError();
    if (!result.created)
        return result;
    EXPECT_EQ(WaitForSingleObject(result.info.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(result.info.hProcess, &result.exit_code));
    CloseHandle(result.info.hProcess);
    CloseHandle(result.info.hThread);
    return result;
}

// Matches a whole line, so the caller has to know it completely, including any process id.
bool log_has(const std::string& line)
{
    auto lines = test::debug_log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// For lines whose end can't be known beforehand, such as the id of a process started by another
// program.
bool log_has_prefix(const std::string& prefix)
{
    auto lines = test::debug_log_lines();
    return std::any_of(lines.begin(), lines.end(), [&](auto& line) { return line.rfind(prefix, 0) == 0; });
}

struct Row {
    std::string path;
    std::string command_line;
    std::optional<int64_t> exit_code;
};

// Reads what the state database holds about a process, or nothing if there is no row. The database
// lock is held until the row has been copied out.
std::optional<Row> row_of(DWORD pid)
{
    auto& db = host::StateDb::the();
    std::lock_guard guard(db.lock());
    host::Statement query(db.handle(), "SELECT path, cmdline, exit_code FROM process WHERE pid = ?1");
    query.bind(1, int64_t(pid));
    if (!query.step())
        return std::nullopt;
    Row row { query.column_text(0), query.column_text(1), std::nullopt };
    // An empty exit code is kept apart from 0, so a process without a recorded end doesn't look
    // like a success.
    if (!query.column_is_null(2))
        row.exit_code = query.column_int(2);
    return row;
}

} // namespace

TEST_F(Processes, TheCommandLineArrivesUnchangedAndTheFullExitCodeComesBack)
{
    struct Case {
        std::u16string command_line;
        DWORD exit_code;
    };
    // A Linux exit status keeps only 8 bits, so 0x12345678 would come back as 0x78; these rows
    // need all 32. The rows expecting 7 are about the text: outer spaces, an unpaired quote,
    // backslashes, an empty line and letters outside ASCII must arrive as they were given.
    const Case cases[] = {
        { u"exit 0", 0 },
        { u"exit -1", 0xFFFFFFFF },
        { u"exit 0x12345678", 0x12345678 },
        { u"exitprocess 0xC0000005", 0xC0000005 },
        { u"  \"quoted words\"   and \\back\\slashes\\ \"", 7 },
        { u"", 7 },
        { u"\uD55C\uAE00 \u05E2\u05D1", 7 },
        { u"kill", host::process::exit_code_for_signal(SIGKILL) },
    };
    for (auto& entry : cases) {
        // The log and the database hold UTF-8, so the same converted text serves all the
        // comparisons below.
        auto text = host::to_utf8(entry.command_line);
        Started result = run(k_program, entry.command_line);
        ASSERT_TRUE(result.created) << text << " error " << result.error;
        EXPECT_EQ(result.exit_code, entry.exit_code) << text;
        EXPECT_NE(result.info.dwProcessId, 0u);
        EXPECT_TRUE(log_has("device_test_program.exe: command line [" + text + "]")) << text;
        // The line above is what the program received, this one is what the starter logged. The
        // process id ties it to this very start.
        EXPECT_TRUE(log_has("platform_process_test: start \"\\Windows\\device_test_program.exe\" [" + text + "] pid "
            + std::to_string(result.info.dwProcessId)))
            << text;
        auto row = row_of(result.info.dwProcessId);
        ASSERT_TRUE(row) << text;
        EXPECT_EQ(row->path, "\\Windows\\device_test_program.exe");
        EXPECT_EQ(row->command_line, text);
        EXPECT_EQ(row->exit_code, std::optional<int64_t>(entry.exit_code)) << text;
    }
}

TEST_F(Processes, StartsThatFail)
{
    test::write_host_file("\\Windows\\notes.exe", "not a program\n");
    std::filesystem::create_directories(test::host_path("\\Windows\\folder.exe"));
    struct Case {
        const char16_t* path;
        DWORD error;
    };
    // A missing file and a missing folder give the same error, while a file that is no program and
    // a folder each have their own.
    const Case cases[] = {
        { u"\\Windows\\missing.exe", ERROR_FILE_NOT_FOUND },
        { u"\\No Such Folder\\x.exe", ERROR_FILE_NOT_FOUND },
        { u"\\Windows\\notes.exe", ERROR_BAD_EXE_FORMAT },
        { u"\\Windows\\folder.exe", ERROR_ACCESS_DENIED },
        { u"", ERROR_INVALID_PARAMETER },
        { nullptr, ERROR_INVALID_PARAMETER },
    };
    for (auto& entry : cases) {
        Started result = run(entry.path, u"exit 0");
        EXPECT_FALSE(result.created) << host::to_utf8(entry.path ? entry.path : u"(null)");
        EXPECT_EQ(result.error, entry.error) << host::to_utf8(entry.path ? entry.path : u"(null)");
    }
}

TEST_F(Processes, ARunningProgramCanBeTerminated)
{
    WCHAR command_line[] = u"sleep";
    PROCESS_INFORMATION info {};
    ASSERT_TRUE(CreateProcessW(k_program, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(GetExitCodeThread(info.hThread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // A short wait that times out confirms that the program is really running before it is
    // terminated.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);

    EXPECT_TRUE(TerminateProcess(info.hProcess, 0xDEAD));
    HANDLE both[2] = { info.hProcess, info.hThread };
    // The end may come after TerminateProcess has returned, so the exit codes are read only once
    // both handles are signalled.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0xDEADu);
    // The main thread reports the same code that was given for the process.
    EXPECT_TRUE(GetExitCodeThread(info.hThread, &code));
    EXPECT_EQ(code, 0xDEADu);
    auto row = row_of(info.dwProcessId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->exit_code, std::optional<int64_t>(0xDEAD));
    SetLastError(0);
    // The handle is still open, so the refusal is about the process having ended and not about the
    // handle.
    EXPECT_FALSE(TerminateProcess(info.hProcess, 1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
}

TEST_F(Processes, AProgramKnowsItsDevicePathAndStartsOthers)
{
    Started module = run(k_program, u"module");
    ASSERT_TRUE(module.created);
    EXPECT_TRUE(log_has("device_test_program.exe: module [\\Windows\\device_test_program.exe]"));
    // The program starts itself with "exit 5" and returns what it got.
    Started nested = run(k_program, u"start \\Windows\\device_test_program.exe");
    ASSERT_TRUE(nested.created);
    // The 5 has passed through two processes: the inner one ended with it and the outer one
    // returned it as its own.
    EXPECT_EQ(nested.exit_code, 5u);
    // The start made by a device program is logged under that program's name.
    EXPECT_TRUE(log_has_prefix("device_test_program.exe: start \"\\Windows\\device_test_program.exe\" [exit 5] pid "));
}

TEST_F(Processes, TheCurrentProcess)
{
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
    // The process can't have ended while it asks, so a wait of zero has to time out.
    EXPECT_EQ(WaitForSingleObject(GetCurrentProcess(), 0), WAIT_TIMEOUT);
    EXPECT_NE(GetModuleHandleW(nullptr), nullptr);
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    // Device paths start with a backslash, where a path of the host would start with a slash.
    EXPECT_EQ(path[0], u'\\');
    // Too small a buffer: truncated, terminated, and said so.
    WCHAR small[4];
    SetLastError(0);
    // The return value is the full buffer size, although only three characters and the terminator
    // fit.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(small[3], 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(Processes, HostStartsRunsAndWaits)
{
    // run starts the program and waits for it in one call. The code is unsigned, so -2 arrives as
    // 0xFFFFFFFE.
    auto code = host::process::run(k_program, u"exit -2");
    ASSERT_FALSE(code.is_error()) << code.error().describe();
    EXPECT_EQ(code.value(), 0xFFFFFFFEu);

    auto id = host::process::start(k_program, u"exit 3");
    ASSERT_FALSE(id.is_error()) << id.error().describe();
    // start returns an id for later calls, and wait takes that id and not the process id found in
    // the record.
    auto ended = host::process::wait(id.value(), std::chrono::seconds(30));
    ASSERT_FALSE(ended.is_error());
    EXPECT_FALSE(ended.value().running);
    EXPECT_EQ(ended.value().exit_code, std::optional<uint32_t>(3));
    EXPECT_EQ(ended.value().path, "\\Windows\\device_test_program.exe");
    EXPECT_EQ(ended.value().command_line, "exit 3");

    // A program killed from outside gets its record completed by its supervisor.
    auto sleeper = host::process::start(k_program, u"sleep");
    ASSERT_FALSE(sleeper.is_error());
    // Time running out is no error: wait then returns the record with running still true.
    auto running = host::process::wait(sleeper.value(), std::chrono::milliseconds(50));
    ASSERT_FALSE(running.is_error());
    EXPECT_TRUE(running.value().running);
    // The id must be positive, because kill takes zero and negative numbers as process groups.
    EXPECT_GT(running.value().pid, 0);
    kill(running.value().pid, SIGTERM);
    auto killed = host::process::wait(sleeper.value(), std::chrono::seconds(30));
    ASSERT_FALSE(killed.is_error());
    EXPECT_FALSE(killed.value().running);
    EXPECT_EQ(killed.value().exit_code, std::optional<uint32_t>(host::process::exit_code_for_signal(SIGTERM)));

    auto listed = host::process::list();
    ASSERT_FALSE(listed.is_error());
    // A program that has ended stays in the list, so its record can still be found here.
    EXPECT_TRUE(std::any_of(listed.value().begin(), listed.value().end(),
        [&](auto& record) { return record.id == id.value(); }));
    // An unknown id is an error, unlike a wait that runs out of time.
    EXPECT_TRUE(host::process::wait(999999, std::chrono::milliseconds(1)).is_error());
    EXPECT_EQ(host::process::start(u"\\Windows\\missing.exe", u"").error().code(), DWORD(ERROR_FILE_NOT_FOUND));
}
