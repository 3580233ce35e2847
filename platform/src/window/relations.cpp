// A window's relations as programs ask for them: parent, children, owner, the thread and program
// it belongs to. Another program's window is answered from the server.
#include "window.h"

#include <algorithm>
#include <cstring>

#include "host/api.h"
#include "host/text.h"

using namespace window;
using namespace server::protocol;
using host::Error;
using host::ErrorOr;

// Children at each depth count, but a window is not its own child. A handle that State does not
// know gives FALSE.
BOOL IsChild(HWND hWndParent, HWND hWnd)
{
    API_ENTRY();
    std::lock_guard guard(State::the().lock);
    return State::the().is_descendant(hWndParent, hWnd);
}

HWND GetParent(HWND hWnd)
{
    API_ENTRY();
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), nullptr);
    if (info.value().parent)
        return info.value().parent;
    std::lock_guard guard(State::the().lock);
    auto window = State::the().find(hWnd);
    return window ? window->owner : nullptr;
}

HWND GetWindow(HWND hWnd, UINT uCmd)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto found = state.own_window(hWnd);
    if (found.is_error())
        return host::fail(found.error(), nullptr);
    auto window = found.release_value();
    switch (uCmd) {
    case GW_CHILD: {
        auto children = state.children_of(hWnd);
        return children.empty() ? nullptr : children.back()->handle; // the top-most child
    }
    case GW_OWNER:
        return window->owner;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
        if (!window->parent)
            return nullptr; // FIXME: siblings among top-level windows are not walked
        auto siblings = state.children_of(window->parent);
        std::reverse(siblings.begin(), siblings.end()); // top-most first
        auto it = std::find(siblings.begin(), siblings.end(), window);
        if (uCmd == GW_HWNDFIRST)
            return siblings.front()->handle;
        if (uCmd == GW_HWNDLAST)
            return siblings.back()->handle;
        if (uCmd == GW_HWNDNEXT)
            return it + 1 == siblings.end() ? nullptr : (*(it + 1))->handle;
        return it == siblings.begin() ? nullptr : (*(it - 1))->handle;
    }
    }
    return host::fail(ERROR_INVALID_PARAMETER, nullptr);
}

HWND GetDesktopWindow()
{
    API_ENTRY();
    return desktop_window();
}

int GetDlgCtrlID(HWND hWnd)
{
    API_ENTRY();
    std::lock_guard guard(State::the().lock);
    auto found = State::the().own_window(hWnd);
    if (found.is_error())
        return host::fail(found.error(), 0);
    auto window = found.release_value();
    // A window without a parent gives 0 whatever its id field holds, and that is not reported as
    // an error.
    return window->parent ? int(window->id) : 0;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId)
{
    API_ENTRY();
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), 0);
    if (lpdwProcessId)
        *lpdwProcessId = info.value().pid;
    return info.value().thread;
}
