// CShortcutApp: makes the main frame, whose creation does the program's work.
#include "resource.h"
#include "shortcut.h"

BOOL CShortcutApp::InitInstance()
{
    SetRegistryKey(TEXT("로컬 응용 프로그램 마법사에서 생성된 응용 프로그램"));

    CMainFrame* pFrame = new CMainFrame;
    m_pMainWnd = pFrame;
    // The frame's creation copies the shortcut and posts the quit; showing it would only flash it.
    pFrame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, nullptr);
    return TRUE;
}

BOOL CShortcutApp::OnCommand(UINT nID)
{
    if (nID == ID_APP_ABOUT) {
        CShortcutAboutDlg aboutDlg;
        aboutDlg.DoModal();
        return TRUE;
    }
    return CWinApp::OnCommand(nID);
}

CShortcutAboutDlg::CShortcutAboutDlg()
    : CDialog(IDD_ABOUTBOX)
{
}
