// CMainFrame: the view, the command bar with the menu bar, then the copy of the launcher's shortcut
// onto the desktop, and the quit.
#include "resource.h"
#include "shlobj.h"
#include "tchar.h"
#include "shortcut.h"

int CMainFrame::OnCreate(LPCREATESTRUCTW lpCreateStruct)
{
    if (CFrameWnd::OnCreate(lpCreateStruct) == -1)
        return -1;

    RECT rect { 0, 0, 0, 0 };
    if (!m_wndView.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, rect, this, IDW_PANE_FIRST, nullptr))
        return -1;

    if (!m_wndCommandBar.Create(this, IDW_TOOLBAR) || !m_wndCommandBar.InsertMenuBar(IDR_MAINFRAME)
        || !m_wndCommandBar.AddAdornments())
        return -1;
    m_wndCommandBar.SetBarStyle(m_wndCommandBar.GetBarStyle() | CBRS_SIZE_FIXED);

    // The shell puts its desktop together while the device starts; give it time before adding to it.
    Sleep(2000);

    // Without a desktop there is nowhere to put the shortcut (an empty path would put it in the
    // root folder).
    WCHAR szDesktop[MAX_PATH] {};
    if (SHGetSpecialFolderPath(nullptr, szDesktop, CSIDL_DESKTOPDIRECTORY, TRUE)) {
        WCHAR szShortcut[MAX_PATH] {};
        wcscpy(szShortcut, szDesktop);
        wcscat(szShortcut, SHORTCUT_NAME);
        // An existing shortcut is the user's: it is never overwritten. Nothing to report on failure.
        CopyFileW(SHORTCUT_SOURCE, szShortcut, TRUE);
    }

    PostQuitMessage(0);
    return 0;
}
