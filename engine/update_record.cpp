// The record of an update in progress and of the settings the upgrade program switched off
// (engine/update_record.h). Shared by the upgrade program, which writes it, and the launcher, which
// acts on it at boot.
#include "engine/update_record.h"

#include <cstring>

namespace {

const WCHAR c_szBacklightKey[] = u"ControlPanel\\Backlight";
const WCHAR c_szPowerKey[] = u"System\\CurrentControlSet\\Control\\Power\\TimeOuts";
const WCHAR c_szSettingsValue[] = u"SavedSettings";
const WCHAR c_szPackageValue[] = u"Package";

// The two tables, in the order they are saved and written back. The first two of each are the
// ones switched off.
LPCWSTR const c_pszBacklightValues[SAVED_BACKLIGHT_COUNT] = {
    u"UseBattery", u"UseExt", u"BatteryTimeout", u"OldBatteryTimeout", u"ACTimeout", u"OldACTimeout",
};
LPCWSTR const c_pszPowerValues[SAVED_POWER_COUNT] = {
    u"BattUserIdle", u"ACUserIdle", u"BattSystemIdle", u"BattSuspend", u"ACSystemIdle", u"ACSuspend",
};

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

// On the device the registry reaches the flash only when flushed.
BOOL WriteRecordValue(LPCWSTR pszValue, DWORD dwType, const BYTE* pData, DWORD cbData)
{
    HKEY hKey;
    DWORD dwDisposition;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, UPDATE_RECORD_KEY, 0, NULL, 0, KEY_WRITE, NULL, &hKey, &dwDisposition)
        != ERROR_SUCCESS)
        return FALSE;
    BOOL bWritten = RegSetValueExW(hKey, pszValue, 0, dwType, pData, cbData) == ERROR_SUCCESS
        && RegFlushKey(hKey) == ERROR_SUCCESS;
    RegCloseKey(hKey);
    return bWritten;
}

// The value goes; the key with it once it holds nothing else, so a player that ended every update
// has no trace of them.
void ForgetRecordValue(LPCWSTR pszValue)
{
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UPDATE_RECORD_KEY, 0, KEY_READ | KEY_WRITE, &hKey) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(hKey, pszValue);
    DWORD dwValues = 0;
    DWORD dwSubKeys = 0;
    BOOL bEmpty = RegQueryInfoKeyW(hKey, NULL, NULL, NULL, &dwSubKeys, NULL, NULL, &dwValues, NULL, NULL, NULL, NULL)
            == ERROR_SUCCESS
        && dwValues == 0 && dwSubKeys == 0;
    RegFlushKey(hKey);
    RegCloseKey(hKey);
    if (bEmpty)
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, UPDATE_RECORD_KEY);
}

} // namespace

void WriteRegistryDword(HKEY hRoot, LPCWSTR pszKey, LPCWSTR pszValue, DWORD dwData)
{
    HKEY hKey;
    DWORD dwDisposition;
    if (RegCreateKeyExW(hRoot, pszKey, 0, NULL, 0, KEY_WRITE, NULL, &hKey, &dwDisposition) != ERROR_SUCCESS)
        return;
    RegSetValueExW(hKey, pszValue, 0, REG_DWORD, (const BYTE*)&dwData, sizeof(dwData));
    RegCloseKey(hKey);
}

void ReadLiveSettings(SavedSettings* pSettings)
{
    memset(pSettings, 0, sizeof(*pSettings));
    for (int i = 0; i < SAVED_BACKLIGHT_COUNT; ++i)
        ReadDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[i], &pSettings->adwBacklight[i]);
    for (int i = 0; i < SAVED_POWER_COUNT; ++i)
        ReadDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[i], &pSettings->adwPower[i]);
}

void WriteSettingsBack(const SavedSettings* pSettings)
{
    for (int i = 0; i < SAVED_BACKLIGHT_COUNT; ++i)
        WriteRegistryDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[i], pSettings->adwBacklight[i]);
    for (int i = 0; i < SAVED_POWER_COUNT; ++i)
        WriteRegistryDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[i], pSettings->adwPower[i]);
    SignalSettingsChanged();
}

void SwitchOffAutoOff()
{
    WriteRegistryDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[0], 0);
    WriteRegistryDword(HKEY_CURRENT_USER, c_szBacklightKey, c_pszBacklightValues[1], 0);
    WriteRegistryDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[0], 0);
    WriteRegistryDword(HKEY_LOCAL_MACHINE, c_szPowerKey, c_pszPowerValues[1], 0);
    SignalSettingsChanged();
}

BOOL LoadSavedSettings(SavedSettings* pSettings)
{
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UPDATE_RECORD_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    SavedSettings record;
    DWORD dwType = 0;
    DWORD cbData = sizeof(record);
    BOOL bFound = RegQueryValueExW(hKey, c_szSettingsValue, NULL, &dwType, (LPBYTE)&record, &cbData) == ERROR_SUCCESS
        && dwType == REG_BINARY && cbData == sizeof(record);
    RegCloseKey(hKey);
    if (bFound)
        *pSettings = record;
    return bFound;
}

void StoreSavedSettings(const SavedSettings* pSettings)
{
    WriteRecordValue(c_szSettingsValue, REG_BINARY, (const BYTE*)pSettings, sizeof(*pSettings));
}

void ForgetSavedSettings() { ForgetRecordValue(c_szSettingsValue); }

BOOL ReadUpdateInProgress(LPWSTR pszPackage, DWORD cchPackage)
{
    HKEY hKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, UPDATE_RECORD_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return FALSE;
    memset(pszPackage, 0, cchPackage * sizeof(WCHAR));
    DWORD dwType = 0;
    // One character kept for the terminator: a value stored without one still ends inside the buffer.
    DWORD cbData = (cchPackage - 1) * sizeof(WCHAR);
    BOOL bFound = RegQueryValueExW(hKey, c_szPackageValue, NULL, &dwType, (LPBYTE)pszPackage, &cbData) == ERROR_SUCCESS
        && dwType == REG_SZ && pszPackage[0] != 0;
    RegCloseKey(hKey);
    return bFound;
}

BOOL RecordUpdateInProgress(LPCWSTR pszPackage)
{
    return WriteRecordValue(c_szPackageValue, REG_SZ, (const BYTE*)pszPackage, DWORD((wcslen(pszPackage) + 1) * sizeof(WCHAR)));
}

void ForgetUpdateInProgress() { ForgetRecordValue(c_szPackageValue); }
