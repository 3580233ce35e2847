// Device programs as the host starts and watches them (for `devsim` and tests).
//
// A start runs the program file stored at a device path (resolved inside the device's fs/) without
// a shell, with the command-line text unchanged as its one argument and DEVSIM_ROOT naming the
// device. Between the starter and the program sits a small supervisor process that waits for the
// program and completes its record if it ends without recording its own exit code (killed by a
// signal). Every start is a row of state.db's `process` table and a line of the debug log:
//     <starter>: start "\Windows\x.exe" [command line] pid 1234
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace host::process {

struct Record {
    int64_t id;
    int pid;                            // the program's host process id (0 while it is being started)
    std::string path;                   // device path, UTF-8
    std::string command_line;           // UTF-8
    std::string started;                // "YYYY-MM-DD HH:MM:SS", UTC
    std::optional<uint32_t> exit_code;  // the full 32-bit code once it ended
    bool running;                       // false once it ended, also when it ended without a code
};

// Starts a device program in the background, detached from the caller's session (its standard
// output and error go to log/console.log), and returns its record id. Errors carry the device's
// codes: ERROR_FILE_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT (not a program),
// ERROR_ACCESS_DENIED (a folder, or a path through a symbolic link).
ErrorOr<int64_t> start(std::u16string_view device_path, std::u16string_view command_line);

// Runs a device program in the foreground (sharing the caller's terminal) and returns its exit code.
ErrorOr<uint32_t> run(std::u16string_view device_path, std::u16string_view command_line);

// Every recorded start of the device, oldest first.
ErrorOr<std::vector<Record>> list();
ErrorOr<Record> record(int64_t id);

// Waits until the program of a record has ended and returns its record; on time-out the record
// returned is still `running`. No time-out waits without a limit. ERROR_NOT_FOUND for an unknown id.
ErrorOr<Record> wait(int64_t id, std::optional<std::chrono::milliseconds> timeout);

// The exit code recorded for a program killed by signal N: 128 + N, as shells report it.
constexpr uint32_t exit_code_for_signal(int signal) { return 128u + uint32_t(signal); }

} // namespace host::process
