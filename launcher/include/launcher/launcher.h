// TAVRO_LAUNCHER: what the program's parts share (entry, window procedure, USB mode, warning panel).
#pragma once

#include "windows.h"

// Told by the upgrade program: wParam 1 when the user has started the upgrade, 0 when it ended
// without starting it; lParam 0.
#define WM_LAUNCH_NOTIFY 0x40A

// Our window; the upgrade program finds it by class and title.
#define LAUNCHER_CLASS u"B6237FB9-CC29-4807-AE13-5583BF888725"
#define LAUNCHER_TITLE u"TAVRO_Q8_STARTLAUNCH"

// Timers of the launcher window; they carry no callback and arrive as WM_TIMER.
#define TIMER_USBCHECK 1
#define TIMER_TESTAPP 2
#define TIMER_POWERKEY 3
#define TIMER_USBCHECK_PERIOD 300
#define TIMER_TESTAPP_PERIOD 300
#define TIMER_POWERKEY_PERIOD 100
// Polls of TIMER_POWERKEY with the key down that power the device off.
#define POWERKEY_HOLD_POLLS 7

// The programs and files the launcher knows.
#define USB_PROGRAM_PATH u"\\Windows\\TAVRO_USB.exe"
#define USB_PROGRAM_ARGS u"/L"
#define MAINAPP_PATH u"\\Program Files\\TavroApp\\TAVRO_MAIN.exe"
#define UPDATER_PATH u"\\Program Files\\TavroApp\\fwupgrader.exe"
#define TESTAPP_PATH u"\\SD Card\\Q8TestApp\\Q8TestMain.exe"
#define PROGRAM_FILES_DIR u"\\Program Files"
#define TAVROAPP_DIR u"\\Program Files\\TavroApp"

// The warning panel's place on the screen.
#define PANEL_X 200
#define PANEL_Y 150
#define PANEL_WIDTH 400
#define PANEL_HEIGHT 107

struct LauncherState {
    BYTE bWarningShown;
    BYTE bOkPressed;
    BYTE bCorner[3]; // the corner sequence's progress: the first three corners of the order tapped
};

extern HINSTANCE g_hInstance;
extern HWND g_hLauncherWnd;
extern LauncherState g_State;
extern DWORD g_dwPowerKeyHold;
// The upgrade program was started for an update that a power cut interrupted: if it ends without
// upgrading, the player is half updated and the warning says what to do.
extern BOOL g_bResumingUpdate;

// A file exists when it can be opened for reading with read sharing.
BOOL FileExists(LPCWSTR pszPath);
// Starts a program with a command line (NULL: none); TRUE when the process was created. The new
// process's handles are not kept.
BOOL StartProgram(LPCWSTR pszPath, LPCWSTR pszCmdLine);

// Registers the window class and creates the 0x0 launcher window (WM_CREATE prepares the warning
// panel and starts the three timers); NULL when it could not be created.
HWND CreateLauncherWindow(HINSTANCE hInstance);
LRESULT CALLBACK LauncherWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Turns the invisible window into the warning panel: flag, move, repaint, foreground.
void ShowWarning(HWND hWnd);
// What the launcher does when the upgrade program ended without upgrading, or at boot when nothing
// else can run: the memory-card test program, or else the warning.
void StartTestProgramOrWarn(HWND hWnd);

// The boot decision, steps 2 to 9 of the entry: FALSE when the launcher has handed over to another
// program and ends now, TRUE when it goes on with its message loop (waiting for the upgrade program,
// or showing the warning).
BOOL RunBootSequence(HWND hWnd);
