// Window classes. They belong to the program that registered them (the server only ever sees their
// names); a class is found by its name, compared without regard to case, or by its atom.
#include "host/api.h"
#include "host/text.h"
#include "state.h"
#include "window.h"

namespace window {

// The callers here hold state.lock, which this function does not take itself. A value small enough
// to be an integer resource is taken as an atom and found by walking the table, since the map is
// keyed by folded name.
std::shared_ptr<WindowClass> find_class(State& state, LPCWSTR name)
{
    if (!name)
        return nullptr;
    if (IS_INTRESOURCE(name)) {
        auto atom = ATOM(reinterpret_cast<ULONG_PTR>(name));
        for (auto& [key, window_class] : state.classes)
            if (window_class->atom == atom)
                return window_class;
        return nullptr;
    }
    auto it = state.classes.find(host::fold_case(host::wide_view(name)));
    return it == state.classes.end() ? nullptr : it->second;
}

} // namespace window

using namespace window;

ATOM RegisterClassW(const WNDCLASSW* lpWndClass)
{
    API_ENTRY();
    // A small integer is refused as a name because find_class would take it for an atom. The extra
    // sizes must lie within 0 to 40; ruling out negative ones also keeps the cast to size_t below
    // from becoming huge.
    if (!lpWndClass || !lpWndClass->lpfnWndProc || !lpWndClass->lpszClassName || IS_INTRESOURCE(lpWndClass->lpszClassName)
        || !*lpWndClass->lpszClassName || lpWndClass->cbClsExtra < 0 || lpWndClass->cbWndExtra < 0
        || lpWndClass->cbClsExtra > 40 || lpWndClass->cbWndExtra > 40) {
        return host::fail(ERROR_INVALID_PARAMETER, 0);
    }
    auto name = host::wide_view(lpWndClass->lpszClassName);
    if (name.size() > server::protocol::max_name_length)
        return host::fail(ERROR_INVALID_PARAMETER, 0);
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    // The folded name is the key, so names that differ only in case collide: with "Button"
    // registered, "BUTTON" fails with ERROR_CLASS_ALREADY_EXISTS.
    auto key = host::fold_case(name);
    if (state.classes.count(key))
        return host::fail(ERROR_CLASS_ALREADY_EXISTS, 0);
    auto window_class = std::make_shared<WindowClass>();
    window_class->atom = state.next_atom++;
    // Copied with the caller's spelling, so the caller's buffer may go away afterwards and
    // GetClassInfoW can hand out a pointer to this string.
    window_class->name = std::u16string(name);
    window_class->style = lpWndClass->style;
    window_class->proc = lpWndClass->lpfnWndProc;
    window_class->class_extra = lpWndClass->cbClsExtra;
    window_class->window_extra = lpWndClass->cbWndExtra;
    window_class->instance = lpWndClass->hInstance;
    window_class->icon = lpWndClass->hIcon;
    window_class->cursor = lpWndClass->hCursor;
    window_class->background = lpWndClass->hbrBackground;
    window_class->menu_name = lpWndClass->lpszMenuName;
    // The class's extra bytes start as zeros.
    window_class->extra.assign(size_t(lpWndClass->cbClsExtra), 0);
    state.classes[key] = window_class;
    return window_class->atom;
}

// Refuses while windows of the class are counted. The check and the removal happen under one hold
// of the lock, so no other holder can change the table between them.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance)
{
    API_ENTRY();
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto window_class = find_class(state, lpClassName);
    if (!window_class)
        return host::fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    if (window_class->window_count > 0)
        return host::fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
    // The key is built from the record's own name, since lpClassName may have been an atom.
    state.classes.erase(host::fold_case(window_class->name));
    return TRUE;
}

// Fills the caller's structure only after the class was found, so a failed call leaves it
// untouched. The lock is held while the fields are copied.
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, LPWNDCLASSW lpWndClass)
{
    API_ENTRY();
    if (!lpWndClass)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    auto& state = State::the();
    std::lock_guard guard(state.lock);
    auto window_class = find_class(state, lpClassName);
    if (!window_class)
        return host::fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    lpWndClass->style = window_class->style;
    lpWndClass->lpfnWndProc = window_class->proc;
    lpWndClass->cbClsExtra = window_class->class_extra;
    lpWndClass->cbWndExtra = window_class->window_extra;
    lpWndClass->hInstance = window_class->instance;
    lpWndClass->hIcon = window_class->icon;
    lpWndClass->hCursor = window_class->cursor;
    lpWndClass->hbrBackground = window_class->background;
    lpWndClass->lpszMenuName = window_class->menu_name;
    // The name stays valid while the class is registered.
    lpWndClass->lpszClassName = reinterpret_cast<LPCWSTR>(window_class->name.c_str());
    return TRUE;
}

// Takes the name from the window's own information instead of the class table, so state.lock is
// not taken here. The buffer needs room for at least one character.
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount)
{
    API_ENTRY();
    if (!lpClassName || nMaxCount <= 0)
        return host::fail(ERROR_INVALID_PARAMETER, 0);
    auto info = window_info(hWnd);
    if (info.is_error())
        return host::fail(info.error(), 0);
    return copy_text(info.value().class_name, lpClassName, nMaxCount);
}
