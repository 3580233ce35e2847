// Starting a device program: checks of the file, its record, and the supervisor process between the
// starter and the program.
//
//   starter --posix_spawn--> supervisor (the starter's own binary, stopped in a constructor before
//                            any of its code runs) --fork+fexecve--> program
//
// The supervisor gets the program file as an open descriptor (so nothing can swap the file for a
// link between the checks and the start), reports the program's pid or the exec error through a
// pipe, waits for the program and completes its record when the program did not record its own exit
// code. It then ends with the program's status, so whoever waits for the supervisor sees the
// program's end after its record is complete.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/error.h"

namespace host::process {

enum class Session {
    Attached,  // shares the starter's terminal, the starter reaps the supervisor
    Detached,  // a session of its own, output to log/console.log, nobody reaps it but init
};

struct Started {
    int64_t record_id;
    pid_t supervisor;
    pid_t program;
    std::u16string device_path;  // canonical
};

ErrorOr<Started> start_program(std::u16string_view device_path, std::u16string_view command_line, Session session);

// The program's exit code once the supervisor ended with `status` (from waitpid): the code the
// program recorded, else the one its status says.
uint32_t exit_code_after(int64_t record_id, int status);

} // namespace host::process
