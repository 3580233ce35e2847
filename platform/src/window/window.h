// Helpers shared by the window system's API files.
#pragma once

#include <string>

#include "host/error.h"
#include "state.h"

namespace window {

// With the lock held: a class by name or atom.
std::shared_ptr<WindowClass> find_class(State& state, LPCWSTR name);

// What any window of the device looks like, from the program's own table or from the server.
struct WindowInfo {
    bool local { false };
    DWORD pid { 0 };
    DWORD thread { 0 };
    HWND parent { nullptr };
    DWORD style { 0 };
    DWORD ex_style { 0 };
    RECT rect {};        // top-level: screen; child: parent's client coordinates
    std::u16string class_name;
    std::u16string title;
};
host::ErrorOr<WindowInfo> window_info(HWND hwnd);

enum class Owner {
    ThisThread,
    Elsewhere, // another thread of the program, or another program
    Nobody,    // no such window
};
// Whose thread must carry out a change to the window.
Owner owner_of(HWND hwnd);

// The connection when the program has one (a window of another program can only be known through
// it), else nullptr.
Connection* server_if_connected();

// Copies text into a caller's buffer of `capacity` units, cut to fit with its NUL; the units copied.
int copy_text(std::u16string_view text, LPWSTR buffer, int capacity);

// The pseudo window that stands for the whole screen.
HWND desktop_window();

// WM_ERASEBKGND's default: fills the DC's area with the window's class background (window_dc.cpp).
bool erase_background(HWND hwnd, HDC hdc);

} // namespace window
