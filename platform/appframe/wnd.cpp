// Windows as C++ objects: the framework's window procedure finds the object of a window in its
// GWL_USERDATA word, set while WM_NCCREATE of the window being made by CreateEx arrives.
#include <mutex>

#include "appframe.h"
#include "wnd_proc.h"

namespace {

constexpr const char16_t* k_plain_class = u"AppWnd";

thread_local CWnd* t_creating = nullptr;

} // namespace

LRESULT CALLBACK AppWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = CWnd::FromHandle(hWnd);
    if (!wnd && t_creating) {
        wnd = t_creating;
        t_creating = nullptr;
        wnd->m_hWnd = hWnd;
        SetWindowLongPtrW(hWnd, GWL_USERDATA, LONG_PTR(wnd));
    }
    if (!wnd)
        return DefWindowProcW(hWnd, message, wParam, lParam);
    // Handlers may run inside one another (a send from a handler): keep the outer message.
    UINT saved_message = wnd->m_currentMessage;
    WPARAM saved_wparam = wnd->m_currentWParam;
    LPARAM saved_lparam = wnd->m_currentLParam;
    wnd->m_currentMessage = message;
    wnd->m_currentWParam = wParam;
    wnd->m_currentLParam = lParam;
    LRESULT result = wnd->WindowProc(message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hWnd, GWL_USERDATA, 0);
        wnd->m_hWnd = nullptr;
        wnd->PostNcDestroy(); // may delete the object
        return result;
    }
    // A handler may have destroyed the window (a command that closes the frame): its WM_NCDESTROY
    // may have deleted the object already, so the object is touched only while it is the window's.
    if (CWnd::FromHandle(hWnd) != wnd)
        return result;
    wnd->m_currentMessage = saved_message;
    wnd->m_currentWParam = saved_wparam;
    wnd->m_currentLParam = saved_lparam;
    return result;
}

namespace {

void register_plain_class()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = AppWndProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = k_plain_class;
        RegisterClassW(&wc);
    });
}

} // namespace

CWnd::~CWnd()
{
    if (m_hWnd && IsWindow(m_hWnd)) {
        SetWindowLongPtrW(m_hWnd, GWL_USERDATA, 0);
        ::DestroyWindow(m_hWnd);
    }
}

CWnd* CWnd::FromHandle(HWND hWnd)
{
    if (!hWnd)
        return nullptr;
    return reinterpret_cast<CWnd*>(GetWindowLongPtrW(hWnd, GWL_USERDATA));
}

BOOL CWnd::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!cs.lpszClass) {
        register_plain_class();
        cs.lpszClass = k_plain_class;
    }
    return TRUE;
}

BOOL CWnd::Create(LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
    UINT nID, LPVOID lpParam)
{
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
        rect.bottom - rect.top, pParentWnd ? pParentWnd->m_hWnd : nullptr, reinterpret_cast<HMENU>(UINT_PTR(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam)
{
    CREATESTRUCTW cs {};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName;
    cs.lpszName = lpszWindowName;
    cs.style = LONG(dwStyle);
    cs.x = x;
    cs.y = y;
    cs.cx = nWidth;
    cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AppGetApp() ? AppGetApp()->m_hInstance : GetModuleHandleW(nullptr);
    cs.lpCreateParams = lpParam;
    // A window that fails before its first message never gets a WM_NCDESTROY: its object ends here
    // instead, as it would with the window (a frame deletes itself and stops being the main window).
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    t_creating = this;
    HWND hWnd = CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, DWORD(cs.style), cs.x, cs.y, cs.cx, cs.cy,
        cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    bool reached = t_creating != this;
    t_creating = nullptr;
    if (!hWnd && !reached)
        PostNcDestroy();
    return hWnd != nullptr;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    return ::DestroyWindow(m_hWnd);
}

LRESULT CWnd::Default() { return DefWindowProcW(m_hWnd, m_currentMessage, m_currentWParam, m_currentLParam); }

void CWnd::OnPaint() { Default(); }

void CWnd::OnClose() { DestroyWindow(); }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<LPCREATESTRUCTW>(lParam)) == -1 ? -1 : 0;
    case WM_SIZE:
        OnSize(UINT(wParam), LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_COMMAND:
        if (OnCommand(LOWORD(wParam)))
            return 0;
        break;
    }
    return DefWindowProcW(m_hWnd, message, wParam, lParam);
}
