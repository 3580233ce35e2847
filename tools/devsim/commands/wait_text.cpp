// wait-text: waits until a text is on screen.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "command.h"
#include "host/session.h"
#include "host/text.h"

namespace devsim {

namespace {

// A text is on screen when some drawn text contains it, as drawn or as `texts` prints it (so
// "line one\nline two" finds a two-line text).
bool on_screen(const std::vector<host::session::ScreenText>& texts, const std::string& wanted)
{
    // Each text is tried in both spellings before the next one, and the first match ends the
    // search; an empty list gives false.
    for (auto& text : texts) {
        if (host::to_utf8(text.text).find(wanted) != std::string::npos)
            return true;
        // The escaped form lets a shell argument holding a backslash and an n match a real line
        // feed, which the plain form above would miss.
        if (host::session::escape_text(text.text).find(wanted) != std::string::npos)
            return true;
    }
    return false;
}

// Polls the drawn texts until one matches or the deadline passes. A failure to read them ends the
// wait at once through TRY instead of being retried.
host::ErrorOr<int> wait_text_command(Invocation& invocation)
{
    std::optional<std::string> wanted;
    double timeout = 10;
    auto& args = invocation.args;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--timeout") {
            auto value = TRY(option_value(args, i));
            char* end = nullptr;
            timeout = std::strtod(value.c_str(), &end);
            // `end` must reach the terminator, so "2.5s" is refused at the "s". The negated
            // comparison also refuses "nan", which `timeout < 0` would let through, and the upper
            // limit of one day keeps the conversion to milliseconds in range.
            if (value.empty() || *end || !(timeout >= 0) || timeout > 86400)
                return usage_error("--timeout takes seconds, e.g. 2.5");
        } else if (!wanted) {
            wanted = args[i];
        } else {
            // A text with spaces has to arrive as one quoted argument.
            return usage_error("wait-text takes one text");
        }
    }
    // An empty text is refused because find() would report it inside whatever text is drawn first.
    if (!wanted || wanted->empty())
        return usage_error("which text? wait-text TEXT [--timeout S]");
    using Clock = std::chrono::steady_clock;
    // 2.5 becomes 2500 ms. The steady clock keeps the wait right when the wall clock is changed.
    auto deadline = Clock::now() + std::chrono::milliseconds(int64_t(timeout * 1000));
    for (;;) {
        auto texts = TRY(host::session::texts());
        if (on_screen(texts, *wanted))
            return 0;
        // Tested after the look at the screen, so `--timeout 0` still checks once.
        if (Clock::now() >= deadline)
            return failure("\"" + *wanted + "\" is not on screen after " + std::to_string(int(timeout)) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

DEVSIM_COMMAND(wait_text, {
    .name = "wait-text",
    .usage = "wait-text TEXT [--timeout S]",
    .summary = "wait until a text is on screen (exit 1 on time-out)",
    .help = "Waits until TEXT is part of a text drawn in a visible window (see `texts`; \\n in TEXT\n"
            "stands for a line feed). --timeout gives up after S seconds (default 10) with exit\n"
            "status 1.",
    .handler = wait_text_command,
});

} // namespace devsim
