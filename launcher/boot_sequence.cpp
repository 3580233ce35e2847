// The boot decision: the USB-connection program when the player booted attached to a computer, else
// the main application, else an upgrade out of a package in internal storage, else the memory-card
// test program, else the warning.
#include <cstring>

#include "engine/firmware_package.h"
#include "launcher/extract_updater.h"
#include "launcher/launcher.h"
#include "launcher/usb_mode.h"

namespace {

// Polls of the cable and the port right after boot, 50 ms apart.
#define USB_CHECK_TRIES 10

DWORD ReadProductId()
{
    DWORD dwProductId = 0x2201;
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", 0, KEY_READ, &hKey)
        != ERROR_SUCCESS)
        return dwProductId;
    DWORD dwType = 0;
    DWORD dwValue = 0;
    DWORD cbData = sizeof(dwValue);
    if (RegQueryValueExW(hKey, u"idProduct", NULL, &dwType, (LPBYTE)&dwValue, &cbData) == ERROR_SUCCESS
        && dwType == REG_DWORD && cbData == sizeof(dwValue))
        dwProductId = dwValue;
    RegCloseKey(hKey);
    return dwProductId;
}

// Only the device's own model's package is looked at: another model's package on the device is left
// alone.
const SupportedProduct* ChoosePackage(DWORD dwProductId)
{
    const SupportedProduct* pProduct = FindSupportedProduct(dwProductId);
    if (!pProduct || !FileExists(pProduct->packagePath))
        return NULL;
    return pProduct;
}

} // namespace

BOOL FileExists(LPCWSTR pszPath)
{
    HANDLE hFile = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(hFile);
    return TRUE;
}

BOOL StartProgram(LPCWSTR pszPath, LPCWSTR pszCmdLine)
{
    // The command line is handed over in a buffer of our own: the callee may write to it.
    WCHAR szCmdLine[MAX_PATH];
    memset(szCmdLine, 0, sizeof(szCmdLine));
    if (pszCmdLine)
        wcsncpy(szCmdLine, pszCmdLine, MAX_PATH - 1);
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof(pi));
    if (!CreateProcessW(pszPath, pszCmdLine ? szCmdLine : NULL, NULL, NULL, FALSE, 0, NULL, NULL, NULL, &pi)) {
        NKDbgPrintfW(u"%04d Launcher : cannot start %s (%u)\r\n", __LINE__, pszPath, GetLastError());
        return FALSE;
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return TRUE;
}

BOOL RunBootSequence(HWND hWnd)
{
    Sleep(300);
    for (int nTry = 0; nTry < USB_CHECK_TRIES; ++nTry) {
        if (IsUsbHostMode()) {
            StartProgram(USB_PROGRAM_PATH, USB_PROGRAM_ARGS);
            return FALSE;
        }
        Sleep(50);
    }

    if (FileExists(MAINAPP_PATH) && StartProgram(MAINAPP_PATH, NULL))
        return FALSE;

    PrepareUsb();
    // A folder that is there already fails harmlessly; one that cannot be made fails the extraction.
    CreateDirectoryW(PROGRAM_FILES_DIR, NULL);
    CreateDirectoryW(TAVROAPP_DIR, NULL);

    const SupportedProduct* pPackage = ChoosePackage(ReadProductId());
    if (pPackage) {
        int nResult = ExtractUpdater(pPackage->packagePath, UPDATER_PATH, pPackage->model);
        NKDbgPrintfW(u"%04d Launcher : ExtractUpdater(%s) = %d\r\n", __LINE__, pPackage->packagePath, nResult);
        // Whether or not the upgrade program starts, the launcher waits for it invisibly.
        if (nResult == EXTRACT_OK)
            StartProgram(UPDATER_PATH, pPackage->packagePath);
        return TRUE;
    }

    if (StartProgram(TESTAPP_PATH, NULL))
        return FALSE;
    ShowWarning(hWnd);
    return TRUE;
}
