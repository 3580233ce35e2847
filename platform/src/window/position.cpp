// Showing, placing and ordering windows, activation and the enabled state. A change to a window of
// another thread or program is carried out by the window's own thread (like a sent message), so its
// window procedure always sees WM_SHOWWINDOW, WM_SIZE and WM_MOVE on its own thread.
#include <algorithm>

#include "host/api.h"
#include "host/settings.h"
#include "rect_util.h"
#include "window.h"

using namespace window;
using namespace server::protocol;

namespace {

// Asks the server to move a top-level window within the screen's order. The callers here drop the
// error, so a failed request leaves the order as it was without failing their own call.
host::ErrorOr<void> place_in_z_order(HWND hwnd, ZPlace place)
{
    auto* connection = TRY(Connection::get());
    set_window_z_request request {};
    request.handle = handle_value(hwnd);
    request.place = uint32_t(place);
    TRY(connection->call(request));
    return {};
}

// Shows or hides without WM_SHOWWINDOW (SetWindowPos flags), repainting what appears.
void set_visible(HWND hwnd, bool visible)
{
    auto& state = State::the();
    DWORD style, ex_style;
    {
        std::lock_guard guard(state.lock);
        auto window = state.find(hwnd);
        // A window already in the wanted state is left alone: no repaint and nothing sent to the
        // server.
        if (!window || bool(window->style & WS_VISIBLE) == visible)
            return;
        if (visible)
            window->style |= WS_VISIBLE;
        else
            window->style &= ~DWORD(WS_VISIBLE);
        // Copied under the lock, because publish_style runs after it is released.
        style = window->style;
        ex_style = window->ex_style;
        if (visible)
            invalidate_locked(window, nullptr, true);
        else if (auto parent = state.find(window->parent))
            invalidate_locked(parent, &window->rect, true);
    }
    (void)publish_style(hwnd, style, ex_style);
}

// Makes the top-level window above hwnd the active one, so activating a child activates its root.
// The local state changes first, under the lock; the server is asked after the lock is released.
void activate(HWND hwnd)
{
    auto& state = State::the();
    HWND root;
    {
        std::lock_guard guard(state.lock);
        auto window = state.find(hwnd);
        if (!window)
            return;
        auto top = state.root_of(window);
        if (!top)
            return;
        root = top->handle;
        state.active = root;
    }
    (void)place_in_z_order(root, ZPlace::Foreground);
}

// Gives the screen position of the window's top left corner, which is also its client origin since
// windows have no separate frame here. ok turns false only when the window can't be looked up.
POINT client_origin(HWND hwnd, bool& ok)
{
    ok = true;
    if (hwnd == desktop_window())
        return { 0, 0 };
    {
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        if (auto window = state.find(hwnd)) {
            POINT origin;
            auto root = state.root_of(window, &origin);
            // A child 10, 20 inside a root at 100, 50 has its origin at 110, 70.
            return { root->rect.left + origin.x, root->rect.top + origin.y };
        }
    }
    // FIXME: a child window of another program is taken as placed on the screen.
    auto info = window_info(hwnd);
    if (info.is_error()) {
        ok = false;
        return {};
    }
    return { info.value().rect.left, info.value().rect.top };
}

}

BOOL ShowWindow(HWND hWnd, int nCmdShow)
{
    API_ENTRY();
    switch (owner_of(hWnd)) {
    case Owner::Nobody:
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    case Owner::Elsewhere:
        return BOOL(send_message(hWnd, SendOp::Show, 0, WPARAM(nCmdShow), 0));
    case Owner::ThisThread:
        break;
    }
    // Minimising takes a window off the device's screen, like hiding it.
    bool show = nCmdShow != SW_HIDE && nCmdShow != SW_MINIMIZE && nCmdShow != SW_SHOWMINIMIZED
        && nCmdShow != SW_SHOWMINNOACTIVE;
    bool activating = show && nCmdShow != SW_SHOWNA && nCmdShow != SW_SHOWNOACTIVATE;
    bool was_visible;
    {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hWnd);
        if (!window)
            return FALSE;
        was_visible = window->style & WS_VISIBLE;
    }
    if (show != was_visible) {
        call_window_proc(hWnd, WM_SHOWWINDOW, show, 0);
        set_visible(hWnd, show);
    }
    if (activating)
        activate(hWnd);
    return was_visible;
}

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags)
{
    API_ENTRY();
    switch (owner_of(hWnd)) {
    case Owner::Nobody:
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    case Owner::Elsewhere:
        return BOOL(send_message(hWnd, SendOp::SetPos, 0, WPARAM(hWndInsertAfter), LPARAM(uFlags), X, Y, cx, cy));
    case Owner::ThisThread:
        break;
    }
    auto& state = State::the();
    RECT old_rect, new_rect;
    bool child;
    {
        std::lock_guard guard(state.lock);
        auto window = state.find(hWnd);
        if (!window)
            return FALSE;
        old_rect = window->rect;
        child = window->parent != nullptr;
    }
    new_rect = old_rect;
    if (!(uFlags & SWP_NOMOVE)) {
        int x = std::clamp(X, -int(max_window_position), int(max_window_position));
        int y = std::clamp(Y, -int(max_window_position), int(max_window_position));
        new_rect = rect_offset(new_rect, x - old_rect.left, y - old_rect.top);
    }
    if (!(uFlags & SWP_NOSIZE)) {
        new_rect.right = new_rect.left + std::clamp(cx, 0, int(max_window_extent));
        new_rect.bottom = new_rect.top + std::clamp(cy, 0, int(max_window_extent));
    }
    bool moved = new_rect.left != old_rect.left || new_rect.top != old_rect.top;
    bool sized = (new_rect.right - new_rect.left) != (old_rect.right - old_rect.left)
        || (new_rect.bottom - new_rect.top) != (old_rect.bottom - old_rect.top);
    if (moved || sized) {
        auto connection = Connection::get();
        if (connection.is_error())
            return host::fail(connection.error(), FALSE);
        set_window_rect_request request {};
        request.handle = handle_value(hWnd);
        request.x = new_rect.left;
        request.y = new_rect.top;
        request.width = new_rect.right - new_rect.left;
        request.height = new_rect.bottom - new_rect.top;
        ReplyData extra;
        auto reply = connection.value()->call(request, {}, &extra);
        if (reply.is_error())
            return host::fail(reply.error(), FALSE);
        std::shared_ptr<MappedSurface> surface;
        if (reply.value().has_surface) {
            auto mapped = MappedSurface::map(std::move(extra.fd), request.width, request.height, reply.value().stride);
            if (!mapped.is_error())
                surface = mapped.release_value();
        }
        std::lock_guard guard(state.lock);
        auto window = state.find(hWnd);
        if (!window)
            return FALSE;
        window->rect = new_rect;
        if (sized) {
            window->surface = std::move(surface);
            window->update = rect_intersection(window->update, RECT { 0, 0, window->width(), window->height() });
        }
        if (!(uFlags & SWP_NOREDRAW)) {
            // A new size is a new picture; a child leaves a hole in its parent where it was.
            if (sized || (child && moved))
                invalidate_locked(window, nullptr, true);
            if (child)
                if (auto parent = state.find(window->parent)) {
                    invalidate_locked(parent, &old_rect, true);
                    invalidate_locked(parent, &new_rect, true);
                }
        }
    }
    if (sized)
        call_window_proc(hWnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(new_rect.right - new_rect.left, new_rect.bottom - new_rect.top));
    if (moved)
        call_window_proc(hWnd, WM_MOVE, 0, MAKELPARAM(new_rect.left, new_rect.top));

    if (!(uFlags & SWP_NOZORDER) && !child) {
        if (hWndInsertAfter == HWND_TOPMOST || hWndInsertAfter == HWND_NOTOPMOST) {
            DWORD style, ex_style;
            {
                std::lock_guard guard(state.lock);
                auto window = state.find(hWnd);
                if (!window)
                    return FALSE;
                if (hWndInsertAfter == HWND_TOPMOST)
                    window->ex_style |= WS_EX_TOPMOST;
                else
                    window->ex_style &= ~DWORD(WS_EX_TOPMOST);
                style = window->style;
                ex_style = window->ex_style;
            }
            (void)publish_style(hWnd, style, ex_style);
            (void)place_in_z_order(hWnd, ZPlace::Top);
        } else if (hWndInsertAfter == HWND_BOTTOM) {
            (void)place_in_z_order(hWnd, ZPlace::Bottom);
        } else {
            // FIXME: placing below a given window puts the window at the top of its band.
            (void)place_in_z_order(hWnd, ZPlace::Top);
        }
    }
    if (uFlags & SWP_SHOWWINDOW)
        set_visible(hWnd, true);
    if (uFlags & SWP_HIDEWINDOW)
        set_visible(hWnd, false);
    if (!(uFlags & (SWP_NOACTIVATE | SWP_NOZORDER | SWP_HIDEWINDOW)) && !child && IsWindowVisible(hWnd))
        activate(hWnd);
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint)
{
    API_ENTRY();
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight, SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL BringWindowToTop(HWND hWnd)
{
    API_ENTRY();
    return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL SetForegroundWindow(HWND hWnd)
{
    API_ENTRY();
    switch (owner_of(hWnd)) {
    case Owner::Nobody:
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    case Owner::Elsewhere:
        return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    case Owner::ThisThread:
        activate(hWnd);
        return TRUE;
    }
    return FALSE;
}

// Asks the server, so the answer may be a window of another program, unlike GetActiveWindow, which
// reads this program's own state.
HWND GetForegroundWindow()
{
    API_ENTRY();
    auto* connection = server_if_connected();
    if (!connection)
        return nullptr;
    auto reply = connection->call(get_foreground_request {});
    return reply.is_error() || !reply.value().handle ? nullptr : to_hwnd(reply.value().handle);
}

HWND SetActiveWindow(HWND hWnd)
{
    API_ENTRY();
    HWND previous = GetActiveWindow();
    if (owner_of(hWnd) != Owner::ThisThread)
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    activate(hWnd);
    return previous;
}

HWND GetActiveWindow()
{
    API_ENTRY();
    std::lock_guard guard(State::the().lock);
    // The stored handle can outlast its window; the lookup turns a destroyed one into null.
    return State::the().find(State::the().active) ? State::the().active : nullptr;
}

HWND SetFocus(HWND hWnd)
{
    API_ENTRY();
    HWND previous;
    {
        std::lock_guard guard(State::the().lock);
        previous = State::the().find(State::the().focus) ? State::the().focus : nullptr;
        if (hWnd && !State::the().find(hWnd))
            return host::fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        State::the().focus = hWnd;
    }
    if (previous == hWnd)
        return previous;
    if (previous && owner_of(previous) == Owner::ThisThread)
        call_window_proc(previous, WM_KILLFOCUS, WPARAM(hWnd), 0);
    if (hWnd && owner_of(hWnd) == Owner::ThisThread)
        call_window_proc(hWnd, WM_SETFOCUS, WPARAM(previous), 0);
    return previous;
}

HWND GetFocus()
{
    API_ENTRY();
    std::lock_guard guard(State::the().lock);
    return State::the().find(State::the().focus) ? State::the().focus : nullptr;
}

// Returns whether the window was disabled before the call, whichever way it is switched, so FALSE
// is also what enabling an enabled window gives.
BOOL EnableWindow(HWND hWnd, BOOL bEnable)
{
    API_ENTRY();
    auto& state = State::the();
    bool was_disabled;
    DWORD style, ex_style;
    {
        std::lock_guard guard(state.lock);
        auto found = state.own_window(hWnd);
        if (found.is_error())
            return host::fail(found.error(), FALSE);
        auto window = found.release_value();
        was_disabled = window->style & WS_DISABLED;
        // Nothing to do when the state already fits: a disabled window with bEnable FALSE compares
        // true with true and returns early, without WM_ENABLE.
        if (was_disabled == !bEnable)
            return was_disabled;
        if (bEnable)
            window->style &= ~DWORD(WS_DISABLED);
        else
            window->style |= WS_DISABLED;
        style = window->style;
        ex_style = window->ex_style;
    }
    (void)publish_style(hWnd, style, ex_style);
    // The owning thread is not checked in this function, so the message goes through send_message
    // rather than straight to the window procedure.
    send_message(hWnd, SendOp::Message, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return was_disabled;
}

BOOL IsWindowEnabled(HWND hWnd)
{
    API_ENTRY();
    auto info = window_info(hWnd);
    // A window that can't be found counts as not enabled.
    return !info.is_error() && !(info.value().style & WS_DISABLED);
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect)
{
    API_ENTRY();
    if (!lpRect)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    if (hWnd == desktop_window()) {
        auto* connection = server_if_connected();
        *lpRect = { 0, 0, LONG(connection ? connection->screen_width() : host::settings::get_number("screen-width")),
            LONG(connection ? connection->screen_height() : host::settings::get_number("screen-height")) };
        return TRUE;
    }
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), FALSE);
    bool ok;
    POINT origin = client_origin(hWnd, ok);
    RECT rect = info.value().rect;
    *lpRect = { origin.x, origin.y, origin.x + (rect.right - rect.left), origin.y + (rect.bottom - rect.top) };
    return TRUE;
}

// The client area is the whole window moved to 0, 0, with nothing taken off for a border or
// caption; a window that wants those draws them itself, as the message box does.
BOOL GetClientRect(HWND hWnd, LPRECT lpRect)
{
    API_ENTRY();
    RECT window_rect;
    if (!GetWindowRect(hWnd, &window_rect))
        return FALSE;
    *lpRect = { 0, 0, window_rect.right - window_rect.left, window_rect.bottom - window_rect.top };
    return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint)
{
    API_ENTRY();
    bool ok;
    POINT origin = client_origin(hWnd, ok);
    if (!ok || !lpPoint)
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    lpPoint->x += origin.x;
    lpPoint->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint)
{
    API_ENTRY();
    bool ok;
    POINT origin = client_origin(hWnd, ok);
    if (!ok || !lpPoint)
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    lpPoint->x -= origin.x;
    lpPoint->y -= origin.y;
    return TRUE;
}
