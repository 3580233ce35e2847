// The live session of a device as tools and tests see it: the windows on screen, the texts drawn
// in them, taps, and the composed screen. Served by the device server (see platform/server); a tool
// asking while no server runs sees an empty screen and does not start one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace host::session {

struct ScreenWindow {
    uint32_t handle;
    uint32_t pid;
    std::u16string program;
    std::u16string class_name;
    std::u16string title;
    RECT rect; // screen
    bool visible;
};

struct ScreenText {
    uint32_t handle; // the window it was drawn in
    RECT rect;       // screen
    std::u16string text;
};

// Top-level windows, top-most first.
ErrorOr<std::vector<ScreenWindow>> windows();
// Texts drawn in the last paint of each visible window (windows top-most first, each window's
// texts in drawing order).
ErrorOr<std::vector<ScreenText>> texts();

enum class PointerAction {
    Press,
    Release,
};
// A press or a release at a screen point; returns the window that got it (0: none).
ErrorOr<uint32_t> pointer(PointerAction action, int x, int y);
// Press and release at one point.
ErrorOr<uint32_t> tap(int x, int y);

struct ScreenPixels {
    int width { 0 };
    int height { 0 };
    std::vector<uint32_t> pixels; // XRGB, row after row
    uint32_t at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
// The screen as composed now (black where no window is; all black, at the device's screen size,
// while no server runs).
ErrorOr<ScreenPixels> capture();

// "handle" as `devsim windows` and `devsim texts` print it, e.g. "0x00010001".
std::string format_handle(uint32_t handle);
// A text with line feeds (and the tabs and carriage returns that would break a line of
// tab-separated output) written as \n, \t and \r.
std::string escape_text(std::u16string_view text);

} // namespace host::session
