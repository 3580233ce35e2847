// The command bar: a child strip at the top of a frame showing the titles of a menu resource's
// top-level menus, and with adornments a close box at its right end.
#include <mutex>
#include <string>

#include "appframe.h"
#include "wnd_proc.h"
#include "wingdi.h"

namespace {

// Draws a menu's titles and an optional close box in a child window, and turns a click on that box
// into WM_CLOSE for the parent. Create must succeed before InsertMenuBar or AddAdornments, which
// only change state and invalidate the window. OnPaint then redraws everything from that state,
// while WindowProc tracks the press and leaves other messages to the base class.
constexpr const char16_t* k_bar_class = u"CommandBar";
constexpr int k_title_gap = 14;

void register_bar_class()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW wc {};
        wc.lpfnWndProc = AppWndProc;
        // Win32 takes a system colour index plus one here, so that index 0 differs from a null
        // brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = k_bar_class;
        RegisterClassW(&wc);
    });
}

// Makes a new font on each call, which the caller must delete. The negative height asks for 13
// units of character height rather than cell height.
HFONT bar_font()
{
    LOGFONTW font {};
    font.lfHeight = -13;
    font.lfWeight = FW_NORMAL;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = ANTIALIASED_QUALITY;
    std::u16string_view face = u"Tahoma";
    // The zeroed structure supplies the terminator that the view doesn't copy.
    std::copy(face.begin(), face.end(), font.lfFaceName);
    return CreateFontIndirectW(&font);
}

} // namespace

// The menu is never attached to the window, so the system won't free it with the window; the bar
// owns it.
CCommandBar::~CCommandBar()
{
    if (m_hMenu)
        DestroyMenu(m_hMenu);
}

BOOL CCommandBar::Create(CWnd* pParentWnd, UINT nID)
{
    if (!pParentWnd || !pParentWnd->m_hWnd)
        return FALSE;
    register_bar_class();
    RECT client;
    pParentWnd->GetClientRect(&client);
    return CreateEx(0, k_bar_class, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, client.right, GetHeight(),
        pParentWnd->m_hWnd, reinterpret_cast<HMENU>(UINT_PTR(nID)));
}

BOOL CCommandBar::InsertMenuBar(UINT nMenuID)
{
    if (!m_hWnd)
        return FALSE;
    HMENU menu = LoadMenuW(AppGetApp() ? AppGetApp()->m_hInstance : GetModuleHandleW(nullptr), MAKEINTRESOURCEW(nMenuID));
    if (!menu)
        return FALSE;
    // The old menu goes only after the new one has loaded, so a failed load leaves the bar as it
    // was.
    if (m_hMenu)
        DestroyMenu(m_hMenu);
    m_hMenu = menu;
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

BOOL CCommandBar::AddAdornments(DWORD dwFlags)
{
    if (!m_hWnd)
        return FALSE;
    m_bAdornments = TRUE;
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return TRUE;
}

// A square with a 2-pixel margin: in a 240 by 26 bar the size is 22, giving left 216, top 2, right
// 238, bottom 24.
RECT CCommandBar::CloseBoxRect() const
{
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    int size = client.bottom - 4;
    return { client.right - size - 2, 2, client.right - 2, 2 + size };
}

void CCommandBar::OnPaint()
{
    PAINTSTRUCT ps;
    HDC hdc = BeginPaint(m_hWnd, &ps);
    if (!hdc)
        return;
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    HBRUSH line = CreateSolidBrush(RGB(128, 128, 128));
    RECT bottom { 0, client.bottom - 1, client.right, client.bottom };
    FillRect(hdc, &bottom, line);
    HFONT font = bar_font();
    HGDIOBJ old_font = SelectObject(hdc, font);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_MENUTEXT));
    int x = 6;
    int count = m_hMenu ? GetMenuItemCount(m_hMenu) : 0;
    for (int i = 0; i < count; ++i) {
        WCHAR title[64] {};
        int length = GetMenuStringW(m_hMenu, UINT(i), title, 64, MF_BYPOSITION);
        RECT measure { 0, 0, 0, 0 };
        // DT_CALCRECT only measures. A first title 30 wide is then drawn from 6 to 36, and the
        // next starts at 50.
        DrawTextW(hdc, title, length, &measure, DT_CALCRECT | DT_SINGLELINE);
        RECT place { x, 0, x + measure.right, client.bottom - 1 };
        DrawTextW(hdc, title, length, &place, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        x = place.right + k_title_gap;
    }
    if (m_bAdornments) {
        RECT box = CloseBoxRect();
        FillRect(hdc, &box, line);
        // Shrinking by one pixel on each side leaves the grey fill showing as a border.
        RECT inner { box.left + 1, box.top + 1, box.right - 1, box.bottom - 1 };
        HBRUSH face = CreateSolidBrush(m_bClosePressed ? RGB(160, 170, 190) : RGB(250, 250, 250));
        FillRect(hdc, &inner, face);
        DeleteObject(face);
        DrawTextW(hdc, u"X", 1, &inner, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // The font must be out of the device context before it is deleted.
    SelectObject(hdc, old_font);
    DeleteObject(font);
    DeleteObject(line);
    EndPaint(m_hWnd, &ps);
}

LRESULT CCommandBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The signed casts keep coordinates left of or above the bar negative: 0xFFFF becomes -1, not
    // 65535.
    POINT point { int16_t(LOWORD(lParam)), int16_t(HIWORD(lParam)) };
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        RECT box = CloseBoxRect();
        m_bClosePressed = m_bAdornments && PtInRect(&box, point);
        InvalidateRect(m_hWnd, &box, FALSE);
        return 0;
    }
    case WM_LBUTTONUP: {
        RECT box = CloseBoxRect();
        // Closing needs both press and release inside the box, so sliding off before releasing
        // cancels it.
        bool close = m_bClosePressed && PtInRect(&box, point);
        m_bClosePressed = FALSE;
        InvalidateRect(m_hWnd, &box, FALSE);
        // Posted rather than sent, so this handler has finished before the close can destroy the
        // frame and this bar with it.
        if (close)
            ::PostMessageW(GetParent(m_hWnd), WM_CLOSE, 0, 0);
        return 0;
    }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
