// The running program itself: its record, its device path, its module handle. The platform's main()
// calls program_starting before WinMain and program_exiting with WinMain's result; ExitProcess calls
// program_exiting too.
#pragma once

#include <string>
#include <string_view>

#include "windef.h"

namespace host::process {

void program_starting(std::u16string_view command_line);
// Records the program's full 32-bit exit code in its record.
void program_exiting(DWORD exit_code);

// The device path of the program's file ("\Windows\TAVRO_LAUNCHER.exe").
const std::u16string& module_path();
// The program's one module: what WinMain gets as its instance and GetModuleHandleW(NULL) returns.
HINSTANCE module_handle();

} // namespace host::process
