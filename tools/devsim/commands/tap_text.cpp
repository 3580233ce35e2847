// tap-text: a tap on a text on screen, found by what it says rather than where it is.
#include <cstdio>

#include "command.h"
#include "host/session.h"
#include "host/text.h"

namespace devsim {

namespace {

host::ErrorOr<int> tap_text_command(Invocation& invocation)
{
    auto& args = invocation.args;
    if (args.size() != 1 || args[0].empty())
        return usage_error("which text? tap-text TEXT");
    const std::string& wanted = args[0];
    auto texts = TRY(host::session::texts());
    for (auto& text : texts) {
        // The whole text, as drawn or as `texts` writes it (\n for a line feed).
        if (host::to_utf8(text.text) != wanted && host::session::escape_text(text.text) != wanted)
            continue;
        int x = int(text.rect.left + text.rect.right) / 2;
        int y = int(text.rect.top + text.rect.bottom) / 2;
        TRY(host::session::tap(x, y));
        printf("%d\t%d\n", x, y);
        return 0;
    }
    return failure("\"" + wanted + "\" is not on screen (devsim texts lists what is; wait-text waits for it)");
}

} // namespace

DEVSIM_COMMAND(tap_text, {
    .name = "tap-text",
    .usage = "tap-text TEXT",
    .summary = "tap the middle of a text on screen",
    .help = "Taps the middle of the rectangle of the first text on screen (windows top-most first, as\n"
            "`texts` lists them) that reads TEXT as a whole, as drawn or as `texts` writes it (\\n for a\n"
            "line feed), and prints the point tapped. Exit status 1 when no text reads TEXT; `wait-text`\n"
            "waits for one first. Scripts that tap buttons by their label survive a change of layout.",
    .handler = tap_text_command,
});

} // namespace devsim
