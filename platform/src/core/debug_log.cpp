#include "host/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "host/device.h"
#include "host/text.h"

namespace host {

namespace {

int log_fd()
{
    static std::once_flag once;
    static int fd = -1;
    std::call_once(once, [] {
        // Not through a link: the log is appended to by every program of the device.
        fd = open_device_file("log/debug.log", O_WRONLY | O_APPEND | O_CREAT);
    });
    return fd;
}

}

void debug_print_utf8(std::string_view text)
{
    // The device's prints end with "\r\n"; the log keeps one line per print, so trailing line ends
    // go and inner ones are written as "\n" text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line = program_name();
    line += ": ";
    for (char c : text) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\r')
            continue;
        else
            line += c;
    }
    line += '\n';
    int fd = log_fd();
    if (fd < 0)
        return;
    // One write with O_APPEND: lines of concurrent processes never interleave.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
}

void debug_print(std::u16string_view text)
{
    debug_print_utf8(to_utf8(text));
}

} // namespace host
