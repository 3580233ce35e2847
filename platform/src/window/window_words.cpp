// The words of a window: its extra bytes and the fields GetWindowLong reads and SetWindowLong
// writes (procedure, identifier, styles, user data).
#include "window.h"

#include <algorithm>
#include <cstring>

#include "host/api.h"
#include "host/text.h"

using namespace window;
using namespace server::protocol;
using host::Error;
using host::ErrorOr;

namespace {

// GetWindowLong and its pointer-sized form on one of the program's windows.
ErrorOr<LONG_PTR> read_long(HWND hwnd, int index, size_t size)
{
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto window = TRY(state.own_window(hwnd));
    if (index >= 0) {
        if (size_t(index) + size > window->extra.size())
            return Error::win32(ERROR_INVALID_INDEX);
        LONG_PTR value = 0;
        std::memcpy(&value, window->extra.data() + index, size);
        return size == sizeof(LONG) ? LONG_PTR(LONG(value)) : value;
    }
    switch (index) {
    case GWL_WNDPROC:
        return LONG_PTR(window->proc);
    case GWL_HINSTANCE:
        return LONG_PTR(window->instance);
    case GWL_HWNDPARENT:
        return LONG_PTR(window->parent ? window->parent : window->owner);
    case GWL_ID:
        return LONG_PTR(window->id);
    case GWL_STYLE:
        return LONG_PTR(window->style);
    case GWL_EXSTYLE:
        return LONG_PTR(window->ex_style);
    case GWL_USERDATA:
        return window->user_data;
    }
    return Error::win32(ERROR_INVALID_INDEX);
}

// Writes the word and answers the one it replaced.
ErrorOr<LONG_PTR> write_long(HWND hwnd, int index, size_t size, LONG_PTR value)
{
    auto& state = State::the();
    LONG_PTR previous = 0;
    DWORD style = 0, ex_style = 0;
    {
        std::lock_guard guard(state.lock);
        auto window = TRY(state.own_window(hwnd));
        if (index >= 0) {
            if (size_t(index) + size > window->extra.size())
                return Error::win32(ERROR_INVALID_INDEX);
            std::memcpy(&previous, window->extra.data() + index, size);
            std::memcpy(window->extra.data() + index, &value, size);
            return size == sizeof(LONG) ? LONG_PTR(LONG(previous)) : previous;
        }
        switch (index) {
        case GWL_WNDPROC:
            if (!value)
                return Error::win32(ERROR_INVALID_PARAMETER);
            previous = LONG_PTR(window->proc);
            window->proc = reinterpret_cast<WNDPROC>(value);
            return previous;
        case GWL_HINSTANCE:
            previous = LONG_PTR(window->instance);
            window->instance = reinterpret_cast<HINSTANCE>(value);
            return previous;
        case GWL_HWNDPARENT:
            // FIXME: re-parenting a child window is not supported; this sets a top-level owner.
            previous = LONG_PTR(window->owner);
            if (!window->parent)
                window->owner = reinterpret_cast<HWND>(value);
            return previous;
        case GWL_ID:
            previous = window->id;
            window->id = value;
            return previous;
        case GWL_USERDATA:
            previous = window->user_data;
            window->user_data = value;
            return previous;
        case GWL_STYLE:
            if ((DWORD(value) & WS_CHILD) != (window->style & WS_CHILD))
                return Error::win32(ERROR_INVALID_PARAMETER);
            previous = LONG_PTR(window->style);
            window->style = DWORD(value);
            break;
        case GWL_EXSTYLE:
            previous = LONG_PTR(window->ex_style);
            window->ex_style = DWORD(value);
            break;
        default:
            return Error::win32(ERROR_INVALID_INDEX);
        }
        style = window->style;
        ex_style = window->ex_style;
    }
    // A style change shows on the screen: the server composes by it.
    (void)publish_style(hwnd, style, ex_style);
    return previous;
}

}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex)
{
    API_ENTRY();
    auto value = read_long(hWnd, nIndex, sizeof(LONG_PTR));
    if (!value.is_error())
        return value.value();
    // Styles of other programs' windows can be read; nothing else of them can.
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) {
        auto info = window_info(hWnd);
        if (!info.is_error())
            return LONG_PTR(nIndex == GWL_STYLE ? info.value().style : info.value().ex_style);
    }
    return host::fail<LONG_PTR>(value.error(), 0);
}

LONG GetWindowLongW(HWND hWnd, int nIndex)
{
    API_ENTRY();
    if (nIndex >= 0) {
        auto value = read_long(hWnd, nIndex, sizeof(LONG));
        return value.is_error() ? host::fail<LONG>(value.error(), 0) : LONG(value.value());
    }
    return LONG(GetWindowLongPtrW(hWnd, nIndex));
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong)
{
    API_ENTRY();
    // A previous value of 0 is told from a failure by the last error.
    host::set_last_error(ERROR_SUCCESS);
    auto previous = write_long(hWnd, nIndex, sizeof(LONG_PTR), dwNewLong);
    return previous.is_error() ? host::fail<LONG_PTR>(previous.error(), 0) : previous.value();
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong)
{
    API_ENTRY();
    host::set_last_error(ERROR_SUCCESS);
    // Styles are unsigned bits: a LONG with the top bit set (WS_POPUP) must not widen to a negative
    // pointer-sized value.
    LONG_PTR value = (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) ? LONG_PTR(DWORD(dwNewLong)) : LONG_PTR(dwNewLong);
    auto previous = write_long(hWnd, nIndex, nIndex >= 0 ? sizeof(LONG) : sizeof(LONG_PTR), value);
    return previous.is_error() ? host::fail<LONG>(previous.error(), 0) : LONG(previous.value());
}
