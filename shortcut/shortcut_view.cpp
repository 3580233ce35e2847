// CShortcutView: the frame's client area; it shows nothing of its own.
#include "shortcut.h"

void CShortcutView::OnPaint()
{
    PAINTSTRUCT ps;
    BeginPaint(m_hWnd, &ps);
    EndPaint(m_hWnd, &ps);
}
