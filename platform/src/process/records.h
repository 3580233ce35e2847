// The `process` table of state.db: one row per start of a device program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/error.h"
#include "host/process.h"

namespace host::process {

ErrorOr<int64_t> insert_record(std::u16string_view device_path, std::u16string_view command_line, int pid);
ErrorOr<void> set_record_pids(int64_t id, int pid, int supervisor);
void delete_record(int64_t id);
// Records the exit code unless one is recorded already (the first word counts: TerminateProcess
// writes its code before the program dies).
ErrorOr<void> complete_record(int64_t id, uint32_t exit_code);
ErrorOr<std::optional<uint32_t>> recorded_exit_code(int64_t id);

// True while the host process exists and has not ended (a zombie has ended).
bool process_is_alive(int pid);

} // namespace host::process
