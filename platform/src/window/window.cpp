// Creating and destroying windows, and finding out what any window of the device is. A window is
// created in the server (which hands out its handle and picture) and kept here too, with
// everything only its own program needs. Its relations, title, words and FindWindowW live beside
// this file.
#include "window.h"

#include <unistd.h>

#include <algorithm>

#include "host/api.h"
#include "host/faults.h"
#include "host/text.h"

namespace window {

using namespace server::protocol;
using host::Error;
using host::ErrorOr;

Connection* server_if_connected() { return Connection::existing(); }

HWND desktop_window() { return reinterpret_cast<HWND>(uintptr_t(0xFFF0)); }

// Cuts to capacity - 1 units so the NUL always fits: "Notepad" into a buffer of 5 stores "Note"
// and a NUL and returns 4.
int copy_text(std::u16string_view text, LPWSTR buffer, int capacity)
{
    // Must come before the subtraction below: with a capacity of 0, capacity - 1 would turn into a
    // huge size_t and nothing would be cut.
    if (!buffer || capacity <= 0)
        return 0;
    size_t count = std::min(text.size(), size_t(capacity - 1));
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return int(count);
}

// Looks in the program's own table first and asks the server only when the handle isn't there. The
// result is a copy, so the window may change or go as soon as this returns.
ErrorOr<WindowInfo> window_info(HWND hwnd)
{
    WindowInfo info;
    // handle_value() keeps only the low 32 bits, so a wider value has to be refused here or it
    // could name some other window.
    if (!plausible_handle(hwnd))
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    {
        // The lock covers only the table lookup; this block ends before the server is called,
        // since the lock may not be held while waiting for it.
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        if (auto window = state.find(hwnd)) {
            info.local = true;
            info.pid = DWORD(::getpid());
            info.thread = window->thread;
            info.parent = window->parent;
            info.style = window->style;
            info.ex_style = window->ex_style;
            info.rect = window->rect;
            info.class_name = window->window_class ? window->window_class->name : u"";
            info.title = window->title;
            return info;
        }
    }
    auto* connection = server_if_connected();
    if (!connection)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    get_window_info_request request {};
    request.handle = handle_value(hwnd);
    ReplyData extra;
    auto reply = TRY(connection->call(request, {}, &extra));
    auto names = read_class_and_title(extra.data);
    if (!names)
        return Error::win32(ERROR_INVALID_DATA, "bad window information from the server");
    info.pid = reply.pid;
    info.thread = reply.thread;
    info.parent = to_hwnd(reply.parent);
    info.style = reply.style;
    info.ex_style = reply.ex_style;
    // The server answers with a position and a size, while RECT holds edges: x 10 and width 100
    // give left 10 and right 110.
    info.rect = { reply.x, reply.y, reply.x + reply.width, reply.y + reply.height };
    info.class_name = std::move(names->first);
    info.title = std::move(names->second);
    return info;
}

// A window in the program's table is settled by comparing threads, without a server call. For the
// rest, any error from window_info() counts as Nobody, a failed server call included.
Owner owner_of(HWND hwnd)
{
    {
        // Scoped so that it is released before window_info(), which takes the same non-recursive
        // mutex.
        std::lock_guard guard(State::the().lock);
        if (auto window = State::the().find(hwnd))
            return window->thread == current_thread_id() ? Owner::ThisThread : Owner::Elsewhere;
    }
    return window_info(hwnd).is_error() ? Owner::Nobody : Owner::Elsewhere;
}

namespace {

// WM_DESTROY goes to a window before its children, WM_NCDESTROY to the children first.
void send_destroy(HWND hwnd)
{
    send_message(hwnd, SendOp::Message, WM_DESTROY, 0, 0);
    // Collected only after WM_DESTROY has been handled, because the window procedure may itself
    // have created or destroyed children.
    std::vector<HWND> children;
    {
        std::lock_guard guard(State::the().lock);
        for (auto& child : State::the().children_of(hwnd)) {
            // Makes a DestroyWindow call on this child from a window procedure return at once
            // instead of starting a second teardown.
            child->destroying = true;
            children.push_back(child->handle);
        }
    }
    for (HWND child : children)
        send_destroy(child);
}

void send_nc_destroy(HWND hwnd)
{
    // Read afresh rather than reused from send_destroy(), as the window procedures that ran since
    // may have changed the set of children.
    std::vector<HWND> children;
    {
        std::lock_guard guard(State::the().lock);
        for (auto& child : State::the().children_of(hwnd))
            children.push_back(child->handle);
    }
    for (HWND child : children)
        send_nc_destroy(child);
    send_message(hwnd, SendOp::Message, WM_NCDESTROY, 0, 0);
}

// The caller sets `destroying` on the window first. For A with child B and grandchild C,
// WM_DESTROY goes to A, B, C and WM_NCDESTROY to C, B, A. The window is forgotten last, so its
// handle can still be found while those messages are handled.
void destroy(HWND hwnd)
{
    send_destroy(hwnd);
    send_nc_destroy(hwnd);
    forget_window(hwnd);
}

// A negative width or height becomes 0, an empty window, rather than an error.
int clamp_extent(int value) { return std::clamp(value, 0, int(max_window_extent)); }
int clamp_position(int value) { return std::clamp(value, -int(max_window_position), int(max_window_position)); }

}

} // namespace window

using namespace window;
using namespace server::protocol;

// Checks the class and parent, has the server make the window, then runs the creation messages on
// the calling thread. The window procedure can refuse at WM_NCCREATE or WM_CREATE, or destroy the
// window at any step, so the handle is checked again before it is returned.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
    int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam)
{
    API_ENTRY();
    auto& state = State::the();
    std::shared_ptr<WindowClass> window_class;
    bool child = dwStyle & WS_CHILD;
    POINT parent_size { 0, 0 };
    {
        std::lock_guard guard(state.lock);
        window_class = find_class(state, lpClassName);
        if (child && hWndParent) {
            auto found = state.own_window(hWndParent);
            if (found.is_error())
                return host::fail(found.error(), nullptr);
            auto parent = found.release_value();
            parent_size = { parent->width(), parent->height() };
        }
    }
    if (!window_class)
        return host::fail(ERROR_CANNOT_FIND_WND_CLASS, nullptr);
    if (host::faults::should_fail(host::faults::Kind::Window, window_class->name))
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    if (child && !hWndParent)
        return host::fail(ERROR_TLW_WITH_WSCHILD, nullptr);
    std::u16string title(host::wide_view(lpWindowName));
    if (title.size() > max_title_length)
        title.resize(max_title_length);

    auto connection = Connection::get();
    if (connection.is_error())
        return host::fail(connection.error(), nullptr);
    // Windows without a place of their own get the whole screen (or their parent's client area).
    int screen_width = int(connection.value()->screen_width());
    int screen_height = int(connection.value()->screen_height());
    // Resolved before clamping, which would otherwise turn CW_USEDEFAULT into an ordinary
    // coordinate. X alone decides: when it is the default, the Y passed in is ignored, and nWidth
    // does the same for nHeight below.
    if (X == CW_USEDEFAULT) {
        X = 0;
        Y = 0;
    }
    if (nWidth == CW_USEDEFAULT) {
        nWidth = child ? parent_size.x : screen_width;
        nHeight = child ? parent_size.y : screen_height;
    }
    X = clamp_position(X);
    Y = clamp_position(Y);
    nWidth = clamp_extent(nWidth);
    nHeight = clamp_extent(nHeight);

    // The calling thread becomes the window's thread, and its id goes both to the server and into
    // the program's own copy.
    auto queue = current_queue();
    create_window_request request {};
    request.parent = child ? handle_value(hWndParent) : 0;
    request.style = dwStyle & ~DWORD(WS_VISIBLE); // shown below, once it is made
    request.ex_style = dwExStyle;
    request.x = X;
    request.y = Y;
    request.width = nWidth;
    request.height = nHeight;
    request.thread = queue->thread_id;
    // Filled in completely before the call, because `join` puts it in the shared table while the
    // call is still under way.
    auto window = std::make_shared<Window>();
    window->window_class = window_class;
    window->proc = window_class->proc;
    window->thread = queue->thread_id;
    window->parent = child ? hWndParent : nullptr;
    window->owner = child ? nullptr : hWndParent;
    window->style = request.style;
    window->ex_style = dwExStyle;
    window->rect = { X, Y, X + nWidth, Y + nHeight };
    window->title = title;
    // For a child hMenu is its control id; for a top-level window it is only passed on in
    // CREATESTRUCTW.
    window->id = child ? LONG_PTR(hMenu) : 0;
    window->instance = hInstance;
    window->extra.assign(size_t(window_class->window_extra), 0);
    // The window joins the program's table as soon as the server's answer arrives, before any
    // message another program may already be sending to it.
    auto join = [&](std::span<const uint8_t> block, UniqueFd& fd) {
        create_window_reply created {};
        // Too short a reply leaves the handle null and the table untouched; the handle check after
        // the call then returns nullptr.
        if (block.size() < sizeof created)
            return;
        std::memcpy(&created, block.data(), sizeof created);
        window->handle = to_hwnd(created.handle);
        if (created.has_surface) {
            auto mapped = MappedSurface::map(std::move(fd), nWidth, nHeight, created.stride);
            // A failed mapping is not reported from here; the surface stays null and is checked
            // once the call has returned.
            if (!mapped.is_error())
                window->surface = mapped.release_value();
        }
        std::lock_guard guard(state.lock);
        state.windows[reinterpret_cast<uintptr_t>(window->handle)] = window;
        ++window_class->window_count;
    };
    DataWriter names;
    write_class_and_title(names, window_class->name, title);
    auto reply = connection.value()->call(request, names.bytes(), nullptr, join);
    if (reply.is_error())
        return host::fail(reply.error(), nullptr);
    HWND hwnd = window->handle;
    if (!hwnd)
        return nullptr;
    // By now the window is in the table and on the server, so it has to be removed from both. It
    // has had no creation message, so none is sent for its end.
    if (reply.value().has_surface && !window->surface) {
        forget_window(hwnd);
        return host::fail(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }

    CREATESTRUCTW create {};
    create.lpCreateParams = lpParam;
    create.hInstance = hInstance;
    create.hMenu = hMenu;
    create.hwndParent = hWndParent;
    create.cx = nWidth;
    create.cy = nHeight;
    create.x = X;
    create.y = Y;
    // The window procedure sees the style as asked for, WS_VISIBLE included, though the stored
    // style doesn't have that bit yet; position and size are the adjusted ones.
    create.style = LONG(dwStyle);
    create.lpszName = lpWindowName;
    create.lpszClass = lpClassName;
    create.dwExStyle = dwExStyle;
    // A window refused here never got WM_CREATE, so it gets WM_NCDESTROY alone, without
    // WM_DESTROY.
    if (!call_window_proc(hwnd, WM_NCCREATE, 0, LPARAM(&create))) {
        call_window_proc(hwnd, WM_NCDESTROY, 0, 0);
        forget_window(hwnd);
        return nullptr;
    }
    if (call_window_proc(hwnd, WM_CREATE, 0, LPARAM(&create)) == -1) {
        {
            std::lock_guard guard(state.lock);
            // Set before the teardown so that DestroyWindow called from a WM_DESTROY handler
            // doesn't begin another one.
            window->destroying = true;
        }
        destroy(hwnd);
        return nullptr;
    }
    // MAKELPARAM keeps 16 bits of each value, the first in the low word: 320 by 240 arrives as
    // 0x00F00140.
    call_window_proc(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(nWidth, nHeight));
    call_window_proc(hwnd, WM_MOVE, 0, MAKELPARAM(X, Y));
    if (dwStyle & WS_VISIBLE) {
        // WM_CREATE, WM_SIZE or WM_MOVE may have led the window procedure to destroy the window,
        // so it is looked up again before being shown.
        bool alive;
        {
            std::lock_guard guard(state.lock);
            alive = state.find(hwnd) != nullptr;
        }
        if (alive)
            ShowWindow(hwnd, SW_SHOW);
    }
    return IsWindow(hwnd) ? hwnd : nullptr;
}

// Only the thread that created the window may destroy it; a call from another thread fails and is
// not passed on.
BOOL DestroyWindow(HWND hWnd)
{
    API_ENTRY();
    auto& state = State::the();
    DWORD style;
    DWORD ex_style;
    {
        std::lock_guard guard(state.lock);
        auto found = state.own_window(hWnd);
        if (found.is_error())
            return host::fail(found.error(), FALSE);
        auto window = found.release_value();
        if (window->thread != current_thread_id())
            return host::fail(ERROR_ACCESS_DENIED, FALSE);
        // Reached when a window procedure calls DestroyWindow on a window already going. Test and
        // set happen under one lock, so the teardown starts once.
        if (window->destroying)
            return TRUE;
        window->destroying = true;
        window->style &= ~DWORD(WS_VISIBLE);
        // Copied out because publish_style() is called after the lock is released.
        style = window->style;
        ex_style = window->ex_style;
    }
    // Off the screen at once; the window procedure still runs while the window goes.
    (void)publish_style(hWnd, style, ex_style);
    destroy(hWnd);
    return TRUE;
}

BOOL IsWindow(HWND hWnd)
{
    API_ENTRY();
    // The desktop's handle is a fixed value, answered here without a lookup in the table or on the
    // server.
    if (hWnd == desktop_window())
        return TRUE;
    return window_info(hWnd).is_error() ? FALSE : TRUE;
}

BOOL IsWindowVisible(HWND hWnd)
{
    API_ENTRY();
    auto& state = State::the();
    {
        std::lock_guard guard(state.lock);
        // For the program's own windows a hidden parent makes the child count as not visible, even
        // with WS_VISIBLE set on it.
        if (auto window = state.find(hWnd))
            return state.is_shown(window);
    }
    auto info = window_info(hWnd);
    return !info.is_error() && (info.value().style & WS_VISIBLE);
}
