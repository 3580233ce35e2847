// log: the device's kernel debug output, log/debug.log; -f keeps printing what is appended, like
// `tail -f`, until interrupted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "command.h"
#include "host/device.h"

namespace devsim {

namespace {

// Copies what the file holds from `offset` on to stdout; returns the new offset.
off_t copy_from(int fd, off_t offset)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = ::pread(fd, buffer, sizeof buffer, offset);
        if (got <= 0)
            break;
        fwrite(buffer, 1, size_t(got), stdout);
        offset += got;
    }
    fflush(stdout);
    return offset;
}

host::ErrorOr<int> log_command(Invocation& invocation)
{
    bool follow = false;
    for (auto& arg : invocation.args) {
        if (arg == "-f" || arg == "--follow")
            follow = true;
        else
            return usage_error("unexpected argument '" + arg + "'");
    }
    auto path = host::log_dir() / "debug.log";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    off_t offset = 0;
    ino_t inode = 0;
    if (fd >= 0) {
        struct stat info {};
        fstat(fd, &info);
        inode = info.st_ino;
        offset = copy_from(fd, 0);
    }
    if (!follow) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The log may appear only now, or be removed and written anew (a fresh `init`).
        struct stat now {};
        if (::stat(path.c_str(), &now) != 0)
            continue;
        if (fd < 0 || now.st_ino != inode) {
            if (fd >= 0)
                ::close(fd);
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            inode = now.st_ino;
            offset = 0;
        } else if (now.st_size < offset) {
            offset = 0; // truncated
        }
        offset = copy_from(fd, offset);
    }
}

} // namespace

DEVSIM_COMMAND(log, {
    .name = "log",
    .usage = "log [-f]",
    .summary = "print the device's debug output (log/debug.log); -f follows it",
    .help = "Prints the kernel debug output of every device program, one line per print, each line\n"
            "prefixed with the program's name. With -f it then keeps printing lines as they are\n"
            "written, until interrupted.",
    .handler = log_command,
});

} // namespace devsim
