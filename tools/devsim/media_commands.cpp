// The commands devsim-media runs (media_program.h), in the table of both programs: devsim answers
// their --help and hands them to devsim-media, which runs them.
#include "command.h"
#include "media_program.h"

namespace devsim {

// Describes three commands once and leaves what running them means to the handlers linked in. In
// devsim, run_media_command starts devsim-media as a child and waits for its exit status, while
// hand_over_to_media_program replaces the process by exec. In devsim-media both lead to run_here,
// which picks the command by its table name. That name is also the word devsim puts on the command
// line it passes on, so a .name changed here must change in run_here too, or the command falls
// through to view_command.
DEVSIM_COMMAND(play, {
    .name = "play",
    .usage = "play FILE [--sink framecrc | --dest L,T,W,H] [--hdmi WxH|off] [--layer N] [--record DIR] [--timing FILE] [--clock on|off]",
    .summary = "play a media file on the device's media pipeline",
    .help = "FILE is a device path (\\NAND\\clip.mp4) or a host file, which is copied to \\NAND first. The\n"
            "graph is built by media type through the filters registered in the device; --sink framecrc\n"
            "ends it in a checking sink that prints one line per sample: index, start, stop (100-ns units),\n"
            "size, Adler-32. Prints the stream kind and size, each graph event, and the sample count.\n"
            "Without --sink the graph ends in the registered renderer, which shows the video on the screen:\n"
            "--hdmi WxH (or off) sets the display driver's HDMI settings first, --dest L,T,W,H the\n"
            "rectangle on the panel and --layer N (0-2) the LCD controller's overlay layer. Watch it with\n"
            "`devsim screencap`, or --record DIR: every picture put on the screen while the graph plays,\n"
            "as `devsim record` writes them. --timing FILE writes one line per picture put on the layer:\n"
            "index, presentation time, the moment it reached the screen, the error (ms, positive when\n"
            "after its time) and late or on-time (late: on screen at or after its stop time, when the\n"
            "next picture was due). The figures line closes the run: pictures received and presented,\n"
            "late ones, and the average, 95th percentile and worst error. --clock off plays without a\n"
            "reference clock, as fast as the pipeline goes, and prints the pictures per second from Run\n"
            "to the end.\n"
            "Exit status 0 when the graph reached the end of the stream.",
    .handler = run_media_command,
});

// `register` is a C++ keyword, so the identifier given to the macro differs from the name typed,
// which is the one run_here compares. Like play, it runs as a process of the device that devsim
// waits for, so a power cut can end it halfway.
DEVSIM_COMMAND(register_server, {
    .name = "register",
    .usage = "register DEVICEPATH [--unregister]",
    .summary = "register a server library stored in the device (its DllRegisterServer)",
    .help = "Loads the library from the device and calls its DllRegisterServer, which writes its class keys\n"
            "and its filter records into the device registry; --unregister calls DllUnregisterServer.",
    .handler = run_media_command,
});

// The handler differs from the other two: exec keeps devsim's process id and sets no device
// process mark, so a power cut, which kills the marked processes, leaves the view running. In
// devsim the handler returns only when exec fails, and it flushes stdout first because exec would
// discard what is still buffered.
DEVSIM_COMMAND(view, {
    .name = "view",
    .usage = "view [--port N] [--open] [--upload-limit SIZE]",
    .summary = "show the device live in a web browser: screen, touch, hardware, debug output",
    .help = "Serves a page on 127.0.0.1 that shows the screen as it changes (the mouse is the finger:\n"
            "press, release, as `press` and `release` do), beside it the power key (held while the\n"
            "mouse button is down), AC adapter, USB cable, memory card, USB client, language and the\n"
            "power state, and below it the tail of the debug output and the running programs.\n"
            "Prints the address to open, with this run's token in it: every request must carry the\n"
            "token, so other users of the machine cannot drive the device. --port N listens on port N\n"
            "(default 0: any free port); --open opens the page with xdg-open. Runs until interrupted\n"
            "(Ctrl-C, SIGTERM). Several pages may watch at once; closing one stops nothing.\n"
            "The page is also the player's console: a firmware package dropped on it goes where the\n"
            "launcher looks for one on this device, a video clip to \\NAND\\ and plays as `play` plays it,\n"
            "any other file to the folder chosen on the page (up to --upload-limit, default 512M, and\n"
            "the device's free storage); buttons boot, cut the power, take a screenshot, record a few\n"
            "seconds of the screen and arm or disarm fault points; the key P holds the power key; and a\n"
            "record switch writes what is done on the page as a devsim script to download.",
    .handler = hand_over_to_media_program,
});

} // namespace devsim
