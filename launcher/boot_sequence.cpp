// The boot decision: the USB-connection program when the player booted attached to a computer, else
// the main application, else an upgrade out of a package in internal storage, else the memory-card
// test program, else the warning.
#include <cstring>

#include "engine/firmware_package.h"
#include "engine/update_record.h"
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

// Steps 5 to 7 of the boot, before a package is looked at: the USB port put back to its first client,
// the folders the upgrade program is written to, the product identifier.
DWORD PrepareForPackage()
{
    PrepareUsb();
    // A folder that is there already fails harmlessly; one that cannot be made fails the extraction.
    CreateDirectoryW(PROGRAM_FILES_DIR, NULL);
    CreateDirectoryW(TAVROAPP_DIR, NULL);
    return ReadProductId();
}

// Writes the upgrade program out of the package and starts it with the package's path; FALSE when
// it could not be written.
BOOL StartUpdater(LPCWSTR pszPackage, LPCWSTR pszModel)
{
    int nResult = ExtractUpdater(pszPackage, UPDATER_PATH, pszModel);
    NKDbgPrintfW(u"%04d Launcher : ExtractUpdater(%s) = %d\r\n", __LINE__, pszPackage, nResult);
    if (nResult != EXTRACT_OK)
        return FALSE;
    StartProgram(UPDATER_PATH, pszPackage);
    return TRUE;
}

// An update that a power cut interrupted is finished before anything else of the player runs: its
// files may be half installed, and a main application that happens to be whole already would
// otherwise start at every boot and the update never end. TRUE when it is resumed (the launcher
// then waits for the upgrade program, or shows the warning when it cannot be written out).
BOOL ResumeInterruptedUpdate(HWND hWnd)
{
    WCHAR szPackage[MAX_PATH];
    if (ReadUpdateInProgress(szPackage, MAX_PATH) && FileExists(szPackage)) {
        NKDbgPrintfW(u"%04d Launcher : resuming the update of %s\r\n", __LINE__, szPackage);
        g_bResumingUpdate = TRUE;
        const SupportedProduct* pProduct = FindSupportedProduct(PrepareForPackage());
        if (!StartUpdater(szPackage, pProduct ? pProduct->model : NULL))
            ShowWarning(hWnd);
        return TRUE;
    }
    // No update to resume. Settings an upgrade program switched off and never wrote back (its last
    // OK, or its Cancel, did not come) are the user's: they go back before anything else runs.
    SavedSettings settings;
    if (LoadSavedSettings(&settings)) {
        NKDbgPrintfW(u"%04d Launcher : saved settings written back\r\n", __LINE__);
        WriteSettingsBack(&settings);
    }
    // An update that ended after its package was deleted, or whose package was removed by hand.
    if (ReadUpdateInProgress(szPackage, MAX_PATH))
        NKDbgPrintfW(u"%04d Launcher : the update of %s has no package left\r\n", __LINE__, szPackage);
    // Called whether or not the values were there: a cut between the last value's deletion and the
    // key's leaves the key empty, and it goes too. On a player without the key they do nothing.
    ForgetSavedSettings();
    ForgetUpdateInProgress();
    return FALSE;
}

} // namespace

BOOL g_bResumingUpdate = FALSE;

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

    if (ResumeInterruptedUpdate(hWnd))
        return TRUE;

    if (FileExists(MAINAPP_PATH) && StartProgram(MAINAPP_PATH, NULL))
        return FALSE;

    const SupportedProduct* pPackage = ChoosePackage(PrepareForPackage());
    if (pPackage) {
        // Whether or not the upgrade program starts, the launcher waits for it invisibly.
        StartUpdater(pPackage->packagePath, pPackage->model);
        return TRUE;
    }

    if (StartProgram(TESTAPP_PATH, NULL))
        return FALSE;
    ShowWarning(hWnd);
    return TRUE;
}
