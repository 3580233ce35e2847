// CShortcutView: the frame's client area; it shows nothing of its own.
#include "shortcut.h"

BOOL CShortcutView::PreCreateWindow(CREATESTRUCTW& cs)
{
    if (!CWnd::PreCreateWindow(cs))
        return FALSE;
    cs.dwExStyle |= WS_EX_CLIENTEDGE;
    cs.style &= ~LONG(WS_BORDER);
    return TRUE;
}

void CShortcutView::OnPaint()
{
    PAINTSTRUCT ps;
    BeginPaint(m_hWnd, &ps);
    EndPaint(m_hWnd, &ps);
}
