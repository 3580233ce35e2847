// fwupgrader: installs a firmware package on the player. Started with the package's path by the
// launcher or the main application; checks that it runs on a supported model, asks the user to
// confirm while external power is connected, lets the update engine work on its worker thread, and
// ends by quitting or, after an update, by powering the device off.
#include <cstring>

#include "engine/firmware.h"
#include "updater/command_line.h"
#include "updater/device_settings.h"
#include "engine/message_catalogue.h"
#include "updater/update_screen.h"
#include "updater/updater.h"

// The engine exists for the whole life of the process; the window deletes it when it is destroyed.
static const bool s_bFirmwareCreated = (g_pFirmware = new CFirmware(), true);

namespace {

const WCHAR c_szOemInfo[] = u"TAVRO SYSTEMS,Inc/Q8";

// Windows of the system's shell that would show through or steal the screen while we run. The
// "Dialog" window's timer 1 would bring it back; it is stopped while we run.
HWND s_hDialog = NULL;
RECT s_rcDialog;
HWND s_hStatic = NULL;
RECT s_rcStatic;

void HideShellWindows()
{
    s_hDialog = FindWindowW(u"Dialog", NULL);
    if (s_hDialog) {
        WCHAR szText[MAX_PATH] = {};
        GetWindowTextW(s_hDialog, szText, MAX_PATH);
        NKDbgPrintfW(u"Title Name : %s\r\n", szText);
        GetClassNameW(s_hDialog, szText, MAX_PATH);
        NKDbgPrintfW(u"Class Name : %s\r\n", szText);
        GetWindowRect(s_hDialog, &s_rcDialog);
        MoveWindow(s_hDialog, 0, 0, 1, 1, TRUE);
        KillTimer(s_hDialog, 1);
    }
    s_hStatic = FindWindowW(u"static", u"");
    if (s_hStatic) {
        GetWindowRect(s_hStatic, &s_rcStatic);
        MoveWindow(s_hStatic, 0, 0, 1, 1, TRUE);
    }
}

void RestoreShellWindows()
{
    if (s_hStatic)
        MoveWindow(s_hStatic, s_rcStatic.left, s_rcStatic.top, s_rcStatic.right - s_rcStatic.left,
            s_rcStatic.bottom - s_rcStatic.top, TRUE);
    if (s_hDialog) {
        MoveWindow(s_hDialog, s_rcDialog.left, s_rcDialog.top, s_rcDialog.right - s_rcDialog.left,
            s_rcDialog.bottom - s_rcDialog.top, TRUE);
        SetTimer(s_hDialog, 1, 1000, NULL);
    }
}

BOOL IsSupportedDevice()
{
    WCHAR szOemInfo[128] = {};
    if (!SystemParametersInfoW(SPI_GETOEMINFO, sizeof(szOemInfo), szOemInfo, 0))
        return FALSE;
    if (wcscmp(szOemInfo, c_szOemInfo) != 0)
        return FALSE;

    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", 0, KEY_READ, &hKey)
        != ERROR_SUCCESS)
        return FALSE;
    DWORD dwType = 0;
    DWORD dwProductId = 0;
    DWORD cbData = sizeof(dwProductId);
    LONG lResult = RegQueryValueExW(hKey, u"idProduct", NULL, &dwType, (LPBYTE)&dwProductId, &cbData);
    RegCloseKey(hKey);
    if (lResult != ERROR_SUCCESS || dwType != REG_DWORD || cbData != sizeof(dwProductId))
        return FALSE;
    g_dwProductId = dwProductId;
    return ModelForProduct(g_dwProductId) != NULL;
}

// Nothing may cover the screen while the user decides.
void HideInputPanel()
{
    SIPINFO si;
    memset(&si, 0, sizeof(si));
    si.cbSize = sizeof(si);
    for (int nWrites = 0; nWrites < 11; ++nWrites) {
        if (!SipGetInfo(&si) || !(si.fdwFlags & SIPF_ON))
            return;
        si.fdwFlags &= ~SIPF_ON;
        SipSetInfo(&si);
        Sleep(100);
    }
}

void InitInstance()
{
    NKDbgPrintfW(u"%04d WinMain::InitInstance()\r\n", __LINE__);
    HideInputPanel();
}

int EarlyExit(int nMessage)
{
    MessageBoxW(NULL, g_pMessageTable[nMessage], NULL, MB_OK);
    NotifyLaunchers(0, FALSE);
    return -1;
}

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    ZeroSavedSettings();
    SelectMessageTable();
    HideShellWindows();

    if (!IsSupportedDevice())
        return EarlyExit(MSG_WRONG_DEVICE);

    memset(g_szPackagePath, 0, sizeof(g_szPackagePath));
    if (!ParsePackagePath(lpCmdLine, g_szPackagePath, MAX_PATH))
        return EarlyExit(MSG_WRONG_PATH);

    if (!g_pUpdateScreen)
        g_pUpdateScreen = new CUpdateScreen();

    InitInstance();

    HWND hWnd = CreateUpdaterWindow(hInstance);
    if (!hWnd) {
        NotifyLaunchers(0, FALSE);
        return 0;
    }
    ShowWindow(hWnd, nShowCmd);
    UpdateWindow(hWnd);

    NKDbgPrintfW(u"%04d WinMain::ChangeAutoOff()\r\n", __LINE__);
    ChangeAutoOff();

    MSG msg;
    while (GetMessageW(&msg, NULL, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }

    RestoreAutoOff();
    RestoreShellWindows();
    return int(msg.wParam);
}
