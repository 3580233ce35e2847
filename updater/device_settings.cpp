// The backlight and the power manager read their time-outs from the registry and reread them when
// their events are set; the updater holds them off while it runs and puts back exactly what it
// found.
#include "updater/device_settings.h"

#include <cstring>

DWORD g_dwSavedBacklight[SAVED_BACKLIGHT_COUNT];
DWORD g_dwSavedPower[SAVED_POWER_COUNT];

namespace {

const WCHAR c_szBacklightKey[] = u"ControlPanel\\Backlight";
const WCHAR c_szPowerKey[] = u"System\\CurrentControlSet\\Control\\Power\\TimeOuts";
const WCHAR c_szPioKey[] = u"Drivers\\Builtin\\Pio";

// The two tables, in the order they are saved and written back. The first two of each are the
// ones switched off.
LPCWSTR const c_pszBacklightValues[SAVED_BACKLIGHT_COUNT] = {
    u"UseBattery", u"UseExt", u"BatteryTimeout", u"OldBatteryTimeout", u"ACTimeout", u"OldACTimeout",
};
LPCWSTR const c_pszPowerValues[SAVED_POWER_COUNT] = {
    u"BattUserIdle", u"ACUserIdle", u"BattSystemIdle", u"BattSuspend", u"ACSystemIdle", u"ACSuspend",
};

#define IOCTL_SPK_POWEROFF 0x80002004

void ReadDword(HKEY hRoot, LPCWSTR pszKey, LPCWSTR pszValue, DWORD* pdwData)
{
    HKEY hKey;
    if (RegOpenKeyExW(hRoot, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    DWORD dwType = 0;
    DWORD dwData = 0;
    DWORD cbData = sizeof(dwData);
    if (RegQueryValueExW(hKey, pszValue, NULL, &dwType, (LPBYTE)&dwData, &cbData) == ERROR_SUCCESS
        && dwType == REG_DWORD && cbData == sizeof(dwData))
        *pdwData = dwData;
    RegCloseKey(hKey);
}

void WriteDword(HKEY hRoot, LPCWSTR pszKey, LPCWSTR pszValue, DWORD dwData)
{
    HKEY hKey;
    DWORD dwDisposition;
    if (RegCreateKeyExW(hRoot, pszKey, 0, NULL, 0, KEY_WRITE, NULL, &hKey, &dwDisposition) != ERROR_SUCCESS)
        return;
    RegSetValueExW(hKey, pszValue, 0, REG_DWORD, (const BYTE*)&dwData, sizeof(dwData));
    RegCloseKey(hKey);
}

void SetNamedEvent(LPCWSTR pszName)
{
    HANDLE hEvent = CreateEventW(NULL, FALSE, FALSE, pszName);
    if (hEvent) {
        SetEvent(hEvent);
        CloseHandle(hEvent);
    }
}

// Makes the backlight driver and the power manager reread what was just written, and counts as
// user activity so that the idle timer starts from now.
void SignalSettingsChanged()
{
    SetNamedEvent(u"BackLightChangeEvent");
    SetNamedEvent(u"PowerManager/ReloadActivityTimeouts");
    HANDLE hEvent = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"PowerManager/ActivityTimer/UserActivity");
    if (hEvent) {
        SetEvent(hEvent);
        CloseHandle(hEvent);
    }
}

} // namespace

void ZeroSavedSettings()
{
    memset(g_dwSavedBacklight, 0, sizeof(g_dwSavedBacklight));
    memset(g_dwSavedPower, 0, sizeof(g_dwSavedPower));
}

void ChangeAutoOff()
{
    for (int i = 0; i < SAVED_BACKLIGHT_COUNT; ++i)
        ReadDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[i], &g_dwSavedBacklight[i]);
    for (int i = 0; i < SAVED_POWER_COUNT; ++i)
        ReadDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[i], &g_dwSavedPower[i]);

    WriteDword(HKEY_CURRENT_USER, c_szBacklightKey, u"UseBattery", 0);
    WriteDword(HKEY_CURRENT_USER, c_szBacklightKey, u"UseExt", 0);
    WriteDword(HKEY_LOCAL_MACHINE, c_szPowerKey, u"BattUserIdle", 0);
    WriteDword(HKEY_LOCAL_MACHINE, c_szPowerKey, u"ACUserIdle", 0);

    SignalSettingsChanged();
}

void RestoreAutoOff()
{
    for (int i = 0; i < SAVED_BACKLIGHT_COUNT; ++i)
        WriteDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[i], g_dwSavedBacklight[i]);
    for (int i = 0; i < SAVED_POWER_COUNT; ++i)
        WriteDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[i], g_dwSavedPower[i]);

    SignalSettingsChanged();
}

void PreparePowerOff()
{
    // The boot loader reads how the device went down.
    WriteDword(HKEY_LOCAL_MACHINE, c_szPioKey, u"OffType", 1);

    // The amplifier would click when the power drops under it.
    HANDLE hSpeaker = CreateFileW(u"SPK1:", 0, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (hSpeaker == INVALID_HANDLE_VALUE) {
        NKDbgPrintfW(u"Fail to Open SPK Handle.\r\n");
    } else {
        DWORD dwOff = 0;
        DWORD dwReturned = 0;
        if (!DeviceIoControl(hSpeaker, IOCTL_SPK_POWEROFF, &dwOff, sizeof(dwOff), NULL, 0, &dwReturned, NULL))
            NKDbgPrintfW(u"Error: IOCTL_SPK_POWEROFF is failed!!\r\n");
        CloseHandle(hSpeaker);
    }

    SetSystemPowerState(NULL, POWER_STATE_OFF, POWER_FORCE);
}
