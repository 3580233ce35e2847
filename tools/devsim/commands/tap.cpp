// tap, press, release: the finger on the touch screen.
#include <cstdlib>

#include "command.h"
#include "host/session.h"
#include "host/settings.h"

namespace devsim {

namespace {

host::ErrorOr<std::pair<int, int>> point(const Invocation& invocation)
{
    auto& args = invocation.args;
    std::string usage = std::string(invocation.command.name) + " X Y";
    if (args.size() != 2)
        return usage_error("where? " + usage);
    int width = int(host::settings::get_number("screen-width"));
    int height = int(host::settings::get_number("screen-height"));
    int coordinates[2];
    for (int i = 0; i < 2; ++i) {
        auto value = parse_number(args[size_t(i)], 0xFFFF);
        if (!value)
            return usage_error("\"" + args[size_t(i)] + "\" is not a screen coordinate: " + usage);
        coordinates[i] = int(*value);
    }
    if (coordinates[0] >= width || coordinates[1] >= height)
        return usage_error("(" + args[0] + ", " + args[1] + ") is outside the " + std::to_string(width) + "x"
            + std::to_string(height) + " screen");
    return std::pair { coordinates[0], coordinates[1] };
}

host::ErrorOr<int> tap_command(Invocation& invocation)
{
    auto [x, y] = TRY(point(invocation));
    TRY(host::session::tap(x, y));
    return 0;
}

host::ErrorOr<int> press_command(Invocation& invocation)
{
    auto [x, y] = TRY(point(invocation));
    TRY(host::session::pointer(host::session::PointerAction::Press, x, y));
    return 0;
}

host::ErrorOr<int> release_command(Invocation& invocation)
{
    auto [x, y] = TRY(point(invocation));
    TRY(host::session::pointer(host::session::PointerAction::Release, x, y));
    return 0;
}

} // namespace

DEVSIM_COMMAND(tap, {
    .name = "tap",
    .usage = "tap X Y",
    .summary = "touch the screen at a point and lift the finger",
    .help = "Presses and releases at screen point (X, Y). The top-most visible window under the point\n"
            "gets WM_LBUTTONDOWN and WM_LBUTTONUP in its client coordinates; a disabled window takes\n"
            "the tap and does nothing with it.",
    .handler = tap_command,
});

DEVSIM_COMMAND(press, {
    .name = "press",
    .usage = "press X Y",
    .summary = "put the finger on the screen",
    .help = "Presses at screen point (X, Y): the top-most visible window under it gets\n"
            "WM_LBUTTONDOWN and keeps the finger until `release`.",
    .handler = press_command,
});

DEVSIM_COMMAND(release, {
    .name = "release",
    .usage = "release X Y",
    .summary = "lift the finger from the screen",
    .help = "Releases at screen point (X, Y): the window that got the press gets WM_LBUTTONUP, in its\n"
            "client coordinates even when the point lies outside it.",
    .handler = release_command,
});

} // namespace devsim
