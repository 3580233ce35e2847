// What a window does with a message its own procedure leaves to the system.
#include "host/api.h"
#include "host/text.h"
#include "window.h"

using namespace window;

// Default handling for programs' windows as well as the platform's own controls and dialogs. The
// title lives in the window object under the state lock, so reading it needs no server; a change
// is also posted to the server, where searches by title look. CallWindowProcW passes a message
// straight to the given procedure and returns 0 for a null one.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    API_ENTRY();
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_PAINT: {
        // Whatever was to be repainted counts as painted.
        PAINTSTRUCT paint;
        if (BeginPaint(hWnd, &paint))
            EndPaint(hWnd, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        return erase_background(hWnd, reinterpret_cast<HDC>(wParam)) ? 1 : 0;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_SETTEXT: {
        std::u16string title(host::wide_view(reinterpret_cast<LPCWSTR>(lParam)));
        // Cut before storing, so the local title and the one posted to the server are the same.
        if (title.size() > server::protocol::max_title_length)
            title.resize(server::protocol::max_title_length);
        {
            // The lock covers just the store and is released before the post, so writing to the
            // server does not hold up threads that need the window state.
            std::lock_guard guard(State::the().lock);
            auto window = State::the().find(hWnd);
            if (!window)
                return FALSE;
            window->title = title;
        }
        // Without a connection the title is only kept locally, and a failed post does not change
        // the result either.
        if (auto* connection = server_if_connected()) {
            server::protocol::set_window_text_request request {};
            request.handle = handle_value(hWnd);
            server::protocol::DataWriter data;
            data.text(title);
            (void)connection->post(request, data.bytes());
        }
        return TRUE;
    }
    case WM_GETTEXT: {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hWnd);
        if (!window)
            return 0;
        return copy_text(window->title, reinterpret_cast<LPWSTR>(lParam), int(wParam));
    }
    case WM_GETTEXTLENGTH: {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hWnd);
        return window ? LRESULT(window->title.size()) : 0;
    }
    default:
        return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    API_ENTRY();
    return lpPrevWndFunc ? lpPrevWndFunc(hWnd, Msg, wParam, lParam) : 0;
}
