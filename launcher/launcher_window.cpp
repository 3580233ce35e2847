// The launcher's one window: invisible (0x0) while it waits, the warning panel once the warning is
// shown. Its three timers run for its whole life.
#include <pm.h>

#include "launcher/launcher.h"
#include "launcher/usb_mode.h"
#include "launcher/warning_panel.h"

HINSTANCE g_hInstance = NULL;
HWND g_hLauncherWnd = NULL;
// Being a global it starts zeroed: warning not shown, OK not pressed, no corner tapped.
// ShowWarning sets the first flag, PressWarning the others, and PaintWarning reads the first two.
LauncherState g_State;
DWORD g_dwPowerKeyHold = 0;

namespace {

// The casts to short keep the sign, so a coordinate word of 0xFFFF becomes -1 and not 65535.
POINT PointOf(LPARAM lParam)
{
    POINT pt = { (LONG)(short)LOWORD(lParam), (LONG)(short)HIWORD(lParam) };
    return pt;
}

void OnTimer(HWND hWnd, WPARAM idTimer)
{
    switch (idTimer) {
    case TIMER_USBCHECK:
        if (IsUsbHostMode()) {
            // DestroyWindow leads to WM_DESTROY, whose PostQuitMessage ends the loop in WinMain.
            KillTimer(hWnd, TIMER_USBCHECK);
            StartProgram(USB_PROGRAM_PATH, USB_PROGRAM_ARGS);
            DestroyWindow(hWnd);
        }
        break;
    case TIMER_TESTAPP:
        if (FileExists(TESTAPP_PATH)) {
            // Stopped before the start, whatever its result, so that a card left in place does not
            // launch the program again 300 ms later. The window stays.
            KillTimer(hWnd, TIMER_TESTAPP);
            StartProgram(TESTAPP_PATH, NULL);
        }
        break;
    case TIMER_POWERKEY:
        // One poll with the key up, or a failed read, clears the count. With 100 ms between polls,
        // seven in a row make a hold of roughly 0.7 s.
        if (!IsPowerKeyPressed()) {
            g_dwPowerKeyHold = 0;
            break;
        }
        // Counted up to the limit and held there: every further poll with the key down asks again.
        if (g_dwPowerKeyHold < POWERKEY_HOLD_POLLS)
            ++g_dwPowerKeyHold;
        if (g_dwPowerKeyHold >= POWERKEY_HOLD_POLLS) {
            NKDbgPrintfW(u"%04d Launcher : power key held, power off\r\n", __LINE__);
            SetSystemPowerState(NULL, POWER_STATE_OFF, POWER_FORCE);
        }
        break;
    default:
        break;
    }
}

} // namespace

void ShowWarning(HWND hWnd)
{
    NKDbgPrintfW(u"%04d Launcher : reinstall warning\r\n", __LINE__);
    // The flag has to be set before the repaint, because PaintWarning copies the picture only when
    // it is set. UpdateWindow then sends WM_PAINT directly, so the panel appears even when
    // RunBootSequence calls this before the message loop runs.
    g_State.bWarningShown = TRUE;
    MoveWindow(hWnd, PANEL_X, PANEL_Y, PANEL_WIDTH, PANEL_HEIGHT, TRUE);
    InvalidateRect(hWnd, NULL, FALSE);
    UpdateWindow(hWnd);
    SetForegroundWindow(hWnd);
}

void StartTestProgramOrWarn(HWND hWnd)
{
    if (!StartProgram(TESTAPP_PATH, NULL))
        ShowWarning(hWnd);
}

LRESULT CALLBACK LauncherWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CREATE:
        PrepareWarning(hWnd);
        break;
    case WM_DESTROY:
        KillTimer(hWnd, TIMER_USBCHECK);
        KillTimer(hWnd, TIMER_TESTAPP);
        KillTimer(hWnd, TIMER_POWERKEY);
        PostQuitMessage(0);
        break;
    case WM_PAINT:
        PaintWarning(hWnd);
        break;
    case WM_TIMER:
        OnTimer(hWnd, wParam);
        break;
    case WM_LBUTTONDOWN:
        if (PressWarning(hWnd, PointOf(lParam)))
            return 0;
        break;
    case WM_LBUTTONUP:
        ReleaseWarning(hWnd);
        break;
    case WM_LAUNCH_NOTIFY:
        if (wParam == 1) {
            NKDbgPrintfW(u"%04d Launcher : upgrade started\r\n", __LINE__);
            DestroyWindow(hWnd);
        } else if (g_bResumingUpdate) {
            NKDbgPrintfW(u"%04d Launcher : interrupted update not finished\r\n", __LINE__);
            ShowWarning(hWnd);
        } else {
            NKDbgPrintfW(u"%04d Launcher : upgrade program ended without upgrading\r\n", __LINE__);
            StartTestProgramOrWarn(hWnd);
        }
        break;
    default:
        break;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

HWND CreateLauncherWindow(HINSTANCE hInstance)
{
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = LauncherWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = NULL;
    wc.hCursor = NULL;
    // The panel paints every pixel it shows; the system erases nothing.
    wc.hbrBackground = (HBRUSH)GetStockObject(HOLLOW_BRUSH);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = LAUNCHER_CLASS;
    RegisterClassW(&wc);

    // WM_CREATE is handled inside this call, so PrepareWarning has finished when it returns. It
    // loads bitmaps through g_hInstance, which WinMain therefore sets beforehand.
    HWND hWnd = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOANIMATION, LAUNCHER_CLASS, LAUNCHER_TITLE, WS_VISIBLE, 0, 0, 0,
        0, NULL, NULL, hInstance, NULL);
    if (!hWnd)
        return NULL;
    g_hLauncherWnd = hWnd;
    ShowWindow(hWnd, SW_SHOW);
    UpdateWindow(hWnd);
    return hWnd;
}
