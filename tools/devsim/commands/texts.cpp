// texts: what is written on the screen, window by window.
#include <cstdio>

#include "command.h"
#include "host/session.h"

namespace devsim {

namespace {

// Prints the list that host::session::texts() returns, one tab-separated line per text and in the
// same order; tap-text walks the result of the same call and stops at its first match, so the
// first line here that reads a text shows the rectangle it would tap.
host::ErrorOr<int> texts_command(Invocation& invocation)
{
    if (!invocation.args.empty())
        return usage_error("texts takes no arguments");
    auto texts = TRY(host::session::texts());
    for (auto& text : texts) {
        // The rectangle's edges become a size here: left 10 and right 110 print x 10 and width
        // 100. The text comes last and escaped, so a line feed in it does not break the line.
        std::printf("%s\t%d\t%d\t%d\t%d\t%s\n", host::session::format_handle(text.handle).c_str(), int(text.rect.left),
            int(text.rect.top), int(text.rect.right - text.rect.left), int(text.rect.bottom - text.rect.top),
            host::session::escape_text(text.text).c_str());
    }
    return 0;
}

} // namespace

DEVSIM_COMMAND(texts, {
    .name = "texts",
    .usage = "texts",
    .summary = "list the texts on screen with their window and rectangle",
    .help = "Prints one line per text drawn in the last paint of each visible window (windows top-most\n"
            "first, each window's texts in the order they were drawn), tab-separated: the window's\n"
            "handle, x, y, width and height of the screen rectangle the text was drawn in, then the\n"
            "text. Line feeds in it are written as \\n (tabs and carriage returns as \\t and \\r).",
    .handler = texts_command,
});

} // namespace devsim
