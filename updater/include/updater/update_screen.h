// CUpdateScreen: fwupgrader's screen controller. It owns the screen state, reacts to the buttons,
// the timers and the engine's notifications, and drives the element list of the progress screen.
#pragma once

#include "windows.h"

enum ScreenState {
    SCREEN_BLANK = 0,       // caption, animation, progress; no box
    SCREEN_CONFIRM = 1,     // messages 0 and 1 and the versions; OK (with external power) and Cancel
    SCREEN_UPDATING = 2,    // caption, animation, progress
    SCREEN_FINISHED = 3,    // message 3; OK powers off
    SCREEN_RETRY = 4,       // the engine's kind-3 text; OK resumes the worker
    SCREEN_NOTICE = 5,      // the engine's kind-1 text; OK resumes the worker
    SCREEN_ERROR_EXIT = 6,  // a kind-0 text; OK ends the program
    SCREEN_FATAL = 7,       // a kind-2 text; OK powers off
};

// Kinds of the texts ShowMessage shows (the engine's WM_FW_ERROR kinds, and 0 for the shell's own).
#define MESSAGE_KIND_EXIT 0
#define MESSAGE_KIND_NOTICE 1
#define MESSAGE_KIND_FATAL 2
#define MESSAGE_KIND_RETRY 3

// The version line: installed version, build date, package version.
#define VERSION_LINE_CCH 37

class CUpdateScreen {
public:
    CUpdateScreen();
    // Frees the line copies ShowMessage made.
    virtual ~CUpdateScreen();

    LRESULT OnCreate(HWND hWnd);
    LRESULT OnDestroy();
    LRESULT OnPaint();
    LRESULT OnTimer(UINT_PTR nTimer);
    LRESULT OnCommand(WPARAM wButton);
    LRESULT OnPress(POINT pt);
    LRESULT OnRelease(POINT pt);
    LRESULT OnProgress(int nPercent);
    LRESULT OnDone();
    LRESULT ShowMessage(int nKind, LPCWSTR pszText);

    void SetScreen(DWORD dwState);
    // Invalidates the whole client area, without erasing.
    void Repaint();

    HWND m_hWnd;
    DWORD m_dwState;
    DWORD m_dwPrevState;
    BYTE m_bClosing;
    int m_nPercent;
    // The lines of the last ShowMessage, each a copy without its line feed.
    LPWSTR m_pszLines[3];
    WCHAR m_szVersionLine[VERSION_LINE_CCH];
    // The update the user started was already recorded as in progress: an earlier run of it was cut
    // short, so the device is not as it was before the update even when this run changes nothing.
    BYTE m_bResumed;

private:
    void PollExternalPower();
    // OK on the confirmation: the update is recorded as in progress, then started.
    void StartUpdate();
    // An update that ended before it changed anything forgets its record.
    void ForgetUnstartedUpdate(LPCWSTR pszText);
    void FreeLines();
};

extern CUpdateScreen* g_pUpdateScreen;
