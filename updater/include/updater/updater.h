// fwupgrader: what the program's parts share (entry, window procedure, screen controller).
#pragma once

#include "windows.h"

// Told to the launcher and the main application: wParam 1 when the user has started the upgrade
// (sent), 0 when the program ends without having started it (posted); lParam 0.
#define WM_LAUNCH_NOTIFY 0x40A

// The windows that are told.
#define LAUNCHER_CLASS u"B6237FB9-CC29-4807-AE13-5583BF888725"
#define LAUNCHER_TITLE u"TAVRO_Q8_STARTLAUNCH"
#define MAINAPP_CLASS u"E3C34CF2-FAFC-4769-A619-02D3C3B6C053"

// Our own window.
#define UPDATER_CLASS u"379A396E-6D71-4116-A669-477F120C2F86"
#define UPDATER_TITLE u"FIRMWAREUPDATE"
#define SCREEN_WIDTH 800
#define SCREEN_HEIGHT 480

// Timers of the updater window; they carry no callback and arrive as WM_TIMER.
#define TIMER_EXIT 1
#define TIMER_POWEROFF 2
#define TIMER_ACPOLL 3
#define TIMER_EXIT_PERIOD 1000
#define TIMER_POWEROFF_PERIOD 1000
#define TIMER_ACPOLL_PERIOD 600

// Button commands: WM_USER with this wParam.
#define BUTTON_CANCEL 0
#define BUTTON_OK 1

// The package path from the command line.
extern WCHAR g_szPackagePath[MAX_PATH];

// Sends (bSend) or posts WM_LAUNCH_NOTIFY with wParam to the launcher's and the main application's
// windows, each only if it is there.
void NotifyLaunchers(WPARAM wParam, BOOL bSend);

// Registers the window class and creates the updater window (WM_CREATE runs inside); NULL when the
// window could not be created.
HWND CreateUpdaterWindow(HINSTANCE hInstance);
LRESULT CALLBACK UpdaterWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
