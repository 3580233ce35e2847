// windows: the top-level windows of the device, top-most first, as the device server keeps them.
#include <cstdio>

#include "command.h"
#include "host/session.h"
#include "host/text.h"

namespace devsim {

namespace {

// Prints a single listing of the device's top-level windows, one tab-separated line each, in the
// order the session hands them over. It takes no arguments, and a failure to get the list is
// passed up before anything is printed. An empty list prints nothing and still succeeds.
host::ErrorOr<int> windows_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("windows takes no arguments");
    auto windows = TRY(host::session::windows());
    for (auto& window : windows) {
        // The three free texts are escaped so that a tab or line feed inside one cannot shift the
        // columns or split the line. The rectangle holds edges, so left 10 and right 110 print as
        // x 10 and width 100.
        std::printf("%s\t%s\t%s\t%s\t%d\t%d\t%d\t%d\t%s\n", host::session::format_handle(window.handle).c_str(),
            host::session::escape_text(window.program).c_str(), host::session::escape_text(window.class_name).c_str(),
            host::session::escape_text(window.title).c_str(), int(window.rect.left), int(window.rect.top),
            int(window.rect.right - window.rect.left), int(window.rect.bottom - window.rect.top),
            window.visible ? "visible" : "hidden");
    }
    return 0;
}

} // namespace

DEVSIM_COMMAND(windows, {
    .name = "windows",
    .usage = "windows",
    .summary = "list the top-level windows, top-most first",
    .help = "Prints one line per top-level window of every program of the device, top-most first,\n"
            "tab-separated: handle, program, class, title, x, y, width, height, and `visible` or\n"
            "`hidden`. Line feeds, tabs and carriage returns in a title are written as \\n, \\t and \\r.\n"
            "Nothing is printed while no program has a window (no device server runs).",
    .handler = windows_command,
});

} // namespace devsim
