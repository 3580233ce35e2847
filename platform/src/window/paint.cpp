// What needs repainting. Each window keeps one update rectangle (the bounding box of everything
// invalidated since its last paint) and whether its background must be erased first; WM_PAINT is
// generated from it when the thread's queue is otherwise empty.
#include "host/api.h"
#include "rect_util.h"
#include "window.h"

namespace window {

void invalidate_locked(const std::shared_ptr<Window>& window, const RECT* rect, bool erase)
{
    auto& state = State::the();
    RECT client { 0, 0, window->width(), window->height() };
    RECT area = rect ? rect_intersection(*rect, client) : client;
    if (rect_empty(area))
        return;
    window->update = rect_union(window->update, area);
    window->erase = window->erase || erase;
    // Children are painted after their parent, over what the parent painted there.
    for (auto& child : state.children_of(window->handle)) {
        RECT part = rect_intersection(area, child->rect);
        if (rect_empty(part))
            continue;
        part = rect_offset(part, -child->rect.left, -child->rect.top);
        invalidate_locked(child, &part, erase);
    }
    if (auto queue = state.queue_of(window->thread))
        queue->wake();
}

} // namespace window

using namespace window;

BOOL InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    if (!hWnd) {
        // The whole screen: every top-level window of the program.
        for (auto& [handle, window] : state.windows)
            if (!window->parent)
                invalidate_locked(window, nullptr, bErase);
        return TRUE;
    }
    auto window = state.find(hWnd);
    if (!window) {
        // FIXME: windows of other programs are not invalidated from here.
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    }
    invalidate_locked(window, lpRect, bErase);
    return TRUE;
}

BOOL ValidateRect(HWND hWnd, const RECT* lpRect)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto found = state.own_window(hWnd);
    if (found.is_error())
        return host::fail(found.error(), FALSE);
    auto window = found.release_value();
    if (!lpRect || rect_contains(*lpRect, window->update)) {
        window->update = {};
        window->erase = false;
        return TRUE;
    }
    // The update area is one rectangle: it shrinks only where a whole band of it is validated.
    RECT& update = window->update;
    const RECT& valid = *lpRect;
    if (valid.left <= update.left && valid.right >= update.right) {
        if (valid.top <= update.top && valid.bottom > update.top)
            update.top = valid.bottom;
        else if (valid.bottom >= update.bottom && valid.top < update.bottom)
            update.bottom = valid.top;
    } else if (valid.top <= update.top && valid.bottom >= update.bottom) {
        if (valid.left <= update.left && valid.right > update.left)
            update.left = valid.right;
        else if (valid.right >= update.right && valid.left < update.right)
            update.right = valid.left;
    }
    if (rect_empty(update))
        update = {};
    return TRUE;
}

BOOL GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL bErase)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto found = state.own_window(hWnd);
    if (found.is_error())
        return host::fail(found.error(), FALSE);
    auto window = found.release_value();
    if (lpRect)
        *lpRect = window->update;
    return !rect_empty(window->update);
}

BOOL UpdateWindow(HWND hWnd)
{
    API_ENTRY();
    auto& state = State::the();
    std::vector<HWND> to_paint;
    {
        std::lock_guard guard(state.lock);
        auto found = state.own_window(hWnd);
        if (found.is_error())
            return host::fail(found.error(), FALSE);
        auto window = found.release_value();
        // The window, then its children, each while it still has something to repaint.
        std::vector<std::shared_ptr<Window>> pending { window };
        for (size_t i = 0; i < pending.size(); ++i) {
            if (!rect_empty(pending[i]->update) && state.is_shown(pending[i]))
                to_paint.push_back(pending[i]->handle);
            for (auto& child : state.children_of(pending[i]->handle))
                pending.push_back(child);
        }
    }
    for (HWND hwnd : to_paint)
        send_message(hwnd, server::protocol::SendOp::Message, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags)
{
    API_ENTRY();
    // FIXME: update regions are not used; lprcUpdate (or the whole window) stands for them.
    if (flags & RDW_INVALIDATE) {
        if (!InvalidateRect(hWnd, lprcUpdate, (flags & RDW_ERASE) ? TRUE : FALSE))
            return FALSE;
    }
    if (flags & RDW_VALIDATE) {
        if (!ValidateRect(hWnd, lprcUpdate))
            return FALSE;
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        return UpdateWindow(hWnd);
    return TRUE;
}
