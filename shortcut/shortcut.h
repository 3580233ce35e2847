// linkplacer: puts the launcher's shortcut on the desktop. Its own logic is CMainFrame::OnCreate;
// the rest is what the application framework does for a program with one frame and one view.
#pragma once

#include "appframe.h"

class CShortcutApp : public CWinApp {
public:
    BOOL InitInstance() override;
    BOOL OnCommand(UINT nID) override;
};

class CShortcutView : public CWnd {
protected:
    void OnPaint() override;
};

class CMainFrame : public CFrameWnd {
protected:
    int OnCreate(LPCREATESTRUCTW lpCreateStruct) override;

private:
    CShortcutView m_wndView;
    CCommandBar m_wndCommandBar;
};

class CShortcutAboutDlg : public CDialog {
public:
    CShortcutAboutDlg();
};

// Where the shortcut comes from and what it is called on the desktop.
#define SHORTCUT_SOURCE TEXT("\\Windows\\TAVRO Launcher.lnk")
#define SHORTCUT_NAME TEXT("\\TAVRO Launcher.lnk")
