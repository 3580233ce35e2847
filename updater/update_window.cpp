// The updater's one window: a top-most, full-screen window whose procedure hands everything to the
// screen controller.
#include "engine/firmware.h"
#include "updater/screen_resources.h"
#include "updater/update_screen.h"
#include "updater/updater.h"

namespace {

// Every message the controller does not take once it has gone, or before it exists, is answered
// with -1.
#define NOT_HANDLED ((LRESULT)-1)

BOOL ControllerReady() { return g_pUpdateScreen && !g_pUpdateScreen->m_bClosing; }

POINT PointOf(LPARAM lParam)
{
    // The casts through short keep the sign for points left of or above the client area: a low
    // word of 0xFFFE becomes -2, not 65534.
    POINT pt = { (LONG)(short)LOWORD(lParam), (LONG)(short)HIWORD(lParam) };
    return pt;
}

} // namespace

// With bSend the call returns only after each window found has handled the message; otherwise the
// message is queued and the call returns at once. A window that is not running is skipped.
void NotifyLaunchers(WPARAM wParam, BOOL bSend)
{
    HWND hWnds[2] = { FindWindowW(LAUNCHER_CLASS, LAUNCHER_TITLE), FindWindowW(MAINAPP_CLASS, NULL) };
    for (HWND hWnd : hWnds) {
        if (!hWnd)
            continue;
        if (bSend)
            SendMessageW(hWnd, WM_LAUNCH_NOTIFY, wParam, 0);
        else
            PostMessageW(hWnd, WM_LAUNCH_NOTIFY, wParam, 0);
    }
}

LRESULT CALLBACK UpdaterWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    switch (uMsg) {
    case WM_CREATE:
        // Resources come before the controller, whose OnCreate passes them on to the screen
        // elements. Returning -1 from WM_CREATE makes CreateWindowExW destroy the window and
        // return NULL.
        if (!g_pScreenResources) {
            g_pScreenResources = new CScreenResources(((LPCREATESTRUCTW)lParam)->hInstance);
            if (!g_pScreenResources->Load()) {
                delete g_pScreenResources;
                g_pScreenResources = NULL;
                return NOT_HANDLED;
            }
        }
        if (!ControllerReady())
            return NOT_HANDLED;
        return g_pUpdateScreen->OnCreate(hWnd);

    case WM_DESTROY: {
        // The controller closes first, while the resources its elements were given still exist.
        // The quit message is posted even when there is no controller, so that the message loop
        // ends.
        LRESULT lResult = ControllerReady() ? g_pUpdateScreen->OnDestroy() : NOT_HANDLED;
        delete g_pScreenResources;
        g_pScreenResources = NULL;
        PostQuitMessage(0);
        return lResult;
    }
    default:
        break;
    }

    if (!ControllerReady())
        return NOT_HANDLED;

    switch (uMsg) {
    case WM_PAINT:
        return g_pUpdateScreen->OnPaint();
    case WM_TIMER:
        return g_pUpdateScreen->OnTimer(wParam);
    case WM_LBUTTONDOWN:
    // With CS_DBLCLKS the second of two quick presses arrives as a double click; without this case
    // that press would be lost.
    case WM_LBUTTONDBLCLK:
        return g_pUpdateScreen->OnPress(PointOf(lParam));
    case WM_LBUTTONUP:
        return g_pUpdateScreen->OnRelease(PointOf(lParam));
    case WM_USER:
        return g_pUpdateScreen->OnCommand(wParam);
    case WM_FW_PROGRESS:
        g_pUpdateScreen->OnProgress(int(lParam));
        break;
    case WM_FW_DONE:
        g_pUpdateScreen->OnDone();
        break;
    case WM_FW_ERROR:
        // lParam carries a bare pointer that is read only now, so a posted text must stay valid
        // until the message is handled.
        return g_pUpdateScreen->ShowMessage(int(wParam), (LPCWSTR)lParam);
    default:
        break;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

// WM_CREATE is handled inside CreateWindowExW, so g_pUpdateScreen must exist before this is
// called. The package is also opened during the call, and on success the first screen is already
// chosen when it returns.
HWND CreateUpdaterWindow(HINSTANCE hInstance)
{
    WNDCLASSW wc;
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = UpdaterWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = hInstance;
    wc.hIcon = NULL;
    wc.hCursor = NULL;
    // Every pixel is painted by the element list; the system erases nothing.
    wc.hbrBackground = (HBRUSH)GetStockObject(HOLLOW_BRUSH);
    wc.lpszMenuName = NULL;
    wc.lpszClassName = UPDATER_CLASS;
    RegisterClassW(&wc);

    return CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOANIMATION, UPDATER_CLASS, UPDATER_TITLE, WS_VISIBLE, 0, 0,
        SCREEN_WIDTH, SCREEN_HEIGHT, NULL, NULL, hInstance, NULL);
}
