// The platform's main() for device programs. CreateProcessW passes the command-line text unchanged
// as the one argument behind the program path; WinMain gets it as the device would hand it over.
#include <filesystem>
#include <string>

#include "host/device.h"
#include "host/text.h"
#include "windows.h"

namespace host {
// Runs before WinMain: records the program start in the debug log and prepares the process.
void program_starting(const std::u16string& command_line);
}

int main(int argc, char** argv)
{
    host::set_program_name(std::filesystem::path(argc > 0 ? argv[0] : "program").filename().string());
    (void)host::device_root(); // stops with a clear message outside a device
    std::u16string command_line = argc > 1 ? host::from_utf8(argv[1]) : std::u16string();
    host::program_starting(command_line);
    auto instance = reinterpret_cast<HINSTANCE>(0x10000);
    return WinMain(instance, nullptr, command_line.data(), 1 /* SW_SHOWNORMAL */);
}
