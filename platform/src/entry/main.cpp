// The platform's main() for device programs. A start of the device passes the command-line text
// unchanged as the one argument behind the program path; WinMain gets it as the device hands it over.
#include <filesystem>
#include <string>

#include "host/device.h"
#include "host/text.h"
#include "process/program.h"
#include "windows.h"

int main(int argc, char** argv)
{
    // The debug output names the program by its file: "fwupgrader.exe: ...".
    host::set_program_name(std::filesystem::path(argc > 0 && argv[0] ? argv[0] : "program").filename().string());
    (void)host::device_root(); // stops with a clear message outside a device
    std::u16string command_line = argc > 1 ? host::from_utf8(argv[1]) : std::u16string();
    host::process::program_starting(command_line);
    int result = WinMain(host::process::module_handle(), nullptr, command_line.data(), 1 /* SW_SHOWNORMAL */);
    host::process::program_exiting(static_cast<DWORD>(result));
    return result;
}
