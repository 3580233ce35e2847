// install-standin: puts the stand-in program (devsim-standin, built beside devsim) at a device path,
// in place of a program the launcher starts that this system does not contain. Copied through the
// device's own file calls, like `push`.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "command.h"
#include "host/faults.h"
#include "host/paths.h"
#include "host/text.h"
#include "windows.h"

namespace devsim {

namespace {

host::ErrorOr<int> install_standin_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 1)
        return usage_error("install-standin takes the device path of the program it stands in for");
    host::faults::ignore_in_this_process();
    auto source = bin_dir() / "devsim-standin";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(source, ec))
        return failure("the stand-in is not built (" + source.string() + ")");
    auto canonical = host::paths::canonical(host::from_utf8(args[0]));
    if (canonical.is_error())
        return failure(args[0] + ": " + describe_win32(canonical.error().code()));
    std::u16string target = canonical.release_value();
    TRY(make_parents(target));

    int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        return failure("cannot open " + source.string() + ": " + std::strerror(errno));
    HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        ::close(input);
        return failure("cannot write " + host::to_utf8(target) + ": " + describe_win32(error));
    }
    std::vector<uint8_t> buffer(1024 * 1024);
    host::ErrorOr<void> result = {};
    for (;;) {
        ssize_t got = ::read(input, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            result = failure("cannot read " + source.string() + ": " + std::strerror(errno));
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(file, buffer.data(), DWORD(got), &written, nullptr) || written != DWORD(got)) {
            result = failure("cannot write " + host::to_utf8(target) + ": " + describe_win32(GetLastError()));
            break;
        }
    }
    CloseHandle(file);
    ::close(input);
    if (result.is_error()) {
        DeleteFileW(target.c_str());
        return result.release_error();
    }
    printf("%s: stand-in installed\n", host::to_utf8(target).c_str());
    return 0;
}

} // namespace

DEVSIM_COMMAND(install_standin, {
    .name = "install-standin",
    .usage = "install-standin DEVICEPATH",
    .summary = "put a stand-in program at DEVICEPATH (main application, USB program, test program)",
    .help = "Puts a small stand-in program at DEVICEPATH, for the programs the launcher starts that this\n"
            "system does not contain: \\Program Files\\TavroApp\\TAVRO_MAIN.exe, \\Windows\\TAVRO_USB.exe,\n"
            "\\SD Card\\Q8TestApp\\Q8TestMain.exe. Started, it writes \"stand-in PATH: started [CMDLINE]\"\n"
            "to the debug log (devsim log), shows a full-screen window \"stand-in NAME\" with its path,\n"
            "command line and a Close button, and stays up until that window is closed; it logs\n"
            "WM_LAUNCH_NOTIFY messages it receives. At the main application's path its window has the\n"
            "main application's class, elsewhere the class TavroStandIn. Missing folders are created.",
    .handler = install_standin_command,
});

} // namespace devsim
