// Frame windows: made from one resource number (title string, accelerators), holding a command bar
// and a view that RecalcLayout places; the main frame's end is the program's end.
#include <mutex>

#include "appframe.h"
#include "wnd_proc.h"

namespace {

constexpr const char16_t* k_frame_class = u"AppFrame";

void register_frame_class()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = AppWndProc;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = k_frame_class;
        RegisterClassW(&wc);
    });
}

} // namespace

BOOL CFrameWnd::LoadFrame(UINT nIDResource, DWORD dwDefaultStyle, CWnd* pParentWnd, LPVOID pContext)
{
    m_nIDHelp = nIDResource;
    HINSTANCE instance = AppGetApp() ? AppGetApp()->m_hInstance : GetModuleHandleW(nullptr);
    WCHAR title[256] {};
    LoadStringW(instance, nIDResource, title, 256);
    if (!m_hAccelTable)
        m_hAccelTable = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(nIDResource));
    register_frame_class();
    return CreateEx(0, k_frame_class, title, dwDefaultStyle & ~DWORD(FWS_ADDTOTITLE), CW_USEDEFAULT, CW_USEDEFAULT,
        CW_USEDEFAULT, CW_USEDEFAULT, pParentWnd ? pParentWnd->m_hWnd : nullptr, nullptr, pContext);
}

BOOL CFrameWnd::PreTranslateMessage(MSG* pMsg)
{
    return m_hAccelTable && m_hWnd && TranslateAcceleratorW(m_hWnd, m_hAccelTable, pMsg);
}

CWnd* CFrameWnd::GetActiveView() const
{
    return m_hWnd ? CWnd::FromHandle(GetDlgItem(m_hWnd, IDW_PANE_FIRST)) : nullptr;
}

void CFrameWnd::RecalcLayout()
{
    if (!m_hWnd)
        return;
    RECT client;
    GetClientRect(&client);
    HWND bar = GetDlgItem(m_hWnd, IDW_TOOLBAR);
    int top = 0;
    if (bar) {
        RECT rect;
        ::GetWindowRect(bar, &rect);
        top = rect.bottom - rect.top;
        ::MoveWindow(bar, 0, 0, client.right, top, TRUE);
    }
    if (HWND view = GetDlgItem(m_hWnd, IDW_PANE_FIRST))
        ::MoveWindow(view, 0, top, client.right, client.bottom > top ? client.bottom - top : 0, TRUE);
}

LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) {
        UINT id = LOWORD(wParam);
        CWnd* view = GetActiveView();
        if ((view && view->OnCommand(id)) || OnCommand(id) || (AppGetApp() && AppGetApp()->OnCommand(id)))
            return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CFrameWnd::OnDestroy()
{
    if (m_hAccelTable) {
        DestroyAcceleratorTable(m_hAccelTable);
        m_hAccelTable = nullptr;
    }
    // The main window's end is the program's end.
    CWinApp* app = AppGetApp();
    if (app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
}

void CFrameWnd::PostNcDestroy()
{
    // A frame whose window never came to be had no OnDestroy to stop being the main window.
    CWinApp* app = AppGetApp();
    if (app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    delete this;
}
