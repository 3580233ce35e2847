// screencap: the screen as a PNG file.
#include "command.h"
#include "display_config.h"
#include "host/gdi.h"
#include "lcdc/scanout.h"

namespace devsim {

namespace {

host::ErrorOr<int> screencap_command(Invocation& invocation)
{
    if (invocation.args.size() != 1)
        return usage_error("where to? screencap FILE.png");
    auto screen = TRY(devices::lcdc::capture_output());
    host::gdi::Surface surface;
    surface.pixels = screen.pixels.data();
    surface.width = screen.width;
    surface.height = screen.height;
    surface.stride_pixels = screen.width;
    TRY(host::gdi::write_png(invocation.args[0], surface));
    return 0;
}

} // namespace

DEVSIM_COMMAND(screencap, {
    .name = "screencap",
    .usage = "screencap FILE.png",
    .summary = "save the screen as a PNG file",
    .help = "Writes the screen as it is composed now (the visible top-level windows, top-most first;\n"
            "black where no window is; over them the LCD controller's enabled overlay layers, layer 0\n"
            "first) to FILE.png on the host, at the device's screen size. While the display driver's\n"
            "\"" DISPLAY_HDMI_SET "\" (HKLM\\" DISPLAY_DRIVER_KEY ") is nonzero it is the HDMI output at\n"
            "\"" DISPLAY_HDMI_WIDTH "\" x \"" DISPLAY_HDMI_HEIGHT "\" instead: the overlay layers alone, on black.",
    .handler = screencap_command,
});

} // namespace devsim
