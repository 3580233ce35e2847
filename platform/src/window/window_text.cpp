// Window titles: read from the program's own table or, for another program's window, the server;
// set through WM_SETTEXT on the window's own thread.
#include "window.h"

#include <algorithm>
#include <cstring>

#include "host/api.h"
#include "host/text.h"

using namespace window;
using namespace server::protocol;
using host::Error;
using host::ErrorOr;

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount)
{
    API_ENTRY();
    if (!lpString || nMaxCount <= 0)
        return 0;
    lpString[0] = 0;
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), 0);
    return copy_text(info.value().title, lpString, nMaxCount);
}

int GetWindowTextLengthW(HWND hWnd)
{
    API_ENTRY();
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), 0);
    return int(info.value().title.size());
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString)
{
    API_ENTRY();
    {
        std::lock_guard guard(State::the().lock);
        if (!State::the().find(hWnd)) {
            // FIXME: titles of other programs' windows cannot be changed.
            return host::fail(IsWindow(hWnd) ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE, FALSE);
        }
    }
    return BOOL(send_message(hWnd, SendOp::Message, WM_SETTEXT, 0, LPARAM(lpString)));
}
