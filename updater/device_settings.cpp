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

// The twelve saved values, kept in the registry from the moment they are switched off until they
// are written back: a power cut while the updater runs would otherwise lose the user's values, and
// the next run would save (and at its end restore) the updater's own zeros instead.
const WCHAR c_szSavedKey[] = u"TAVRO\\UPDATER";
const WCHAR c_szSavedValue[] = u"SavedSettings";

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

// The values a run that was cut short saved; false when there was none (the last run ended).
bool LoadSavedRecord()
{
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, c_szSavedKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return false;
    DWORD adwRecord[SAVED_BACKLIGHT_COUNT + SAVED_POWER_COUNT];
    DWORD dwType = 0;
    DWORD cbData = sizeof(adwRecord);
    bool bFound = RegQueryValueExW(hKey, c_szSavedValue, NULL, &dwType, (LPBYTE)adwRecord, &cbData) == ERROR_SUCCESS
        && dwType == REG_BINARY && cbData == sizeof(adwRecord);
    RegCloseKey(hKey);
    if (bFound) {
        memcpy(g_dwSavedBacklight, adwRecord, sizeof(g_dwSavedBacklight));
        memcpy(g_dwSavedPower, adwRecord + SAVED_BACKLIGHT_COUNT, sizeof(g_dwSavedPower));
    }
    return bFound;
}

void StoreSavedRecord()
{
    DWORD adwRecord[SAVED_BACKLIGHT_COUNT + SAVED_POWER_COUNT];
    memcpy(adwRecord, g_dwSavedBacklight, sizeof(g_dwSavedBacklight));
    memcpy(adwRecord + SAVED_BACKLIGHT_COUNT, g_dwSavedPower, sizeof(g_dwSavedPower));
    HKEY hKey;
    DWORD dwDisposition;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, c_szSavedKey, 0, NULL, 0, KEY_WRITE, NULL, &hKey, &dwDisposition) != ERROR_SUCCESS)
        return;
    RegSetValueExW(hKey, c_szSavedValue, 0, REG_BINARY, (const BYTE*)adwRecord, sizeof(adwRecord));
    // On the device the registry reaches the flash only when flushed.
    RegFlushKey(hKey);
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
    // After a cut the live values are the ones switched off here: the record has the user's.
    if (!LoadSavedRecord()) {
        for (int i = 0; i < SAVED_BACKLIGHT_COUNT; ++i)
            ReadDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[i], &g_dwSavedBacklight[i]);
        for (int i = 0; i < SAVED_POWER_COUNT; ++i)
            ReadDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[i], &g_dwSavedPower[i]);
        StoreSavedRecord();
    }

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
    // Only once they are back: a cut before this still finds them at the next run.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, c_szSavedKey);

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
