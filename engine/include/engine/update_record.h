// What the player keeps about an update through a power cut, in HKLM "TAVRO\UPDATER":
// - "SavedSettings" (REG_BINARY, twelve DWORDs): the backlight and idle time-outs the upgrade program
//   found before it switched them off, there from that moment until they are written back;
// - "Package" (REG_SZ): the path of a package whose update the user started; written before the
//   update changes anything on the device and removed once the update has ended (success, or a
//   failure that left the old firmware whole).
// Both are flushed when written, so they are on the flash when the call returns. The upgrade program
// writes them; the launcher reads them at boot: with "Package" there and its file present the update
// is resumed, otherwise saved settings still there are written back.
#pragma once

#include "windows.h"

#define UPDATE_RECORD_KEY u"TAVRO\\UPDATER"

#define SAVED_BACKLIGHT_COUNT 6
#define SAVED_POWER_COUNT 6

struct SavedSettings {
    DWORD adwBacklight[SAVED_BACKLIGHT_COUNT]; // HKCU "ControlPanel\Backlight", in the table's order
    DWORD adwPower[SAVED_POWER_COUNT];         // HKLM "System\CurrentControlSet\Control\Power\TimeOuts"
};

// The twelve values as the device has them now; one missing, or not a 4-byte REG_DWORD, is 0.
void ReadLiveSettings(SavedSettings* pSettings);
// Writes all twelve back, in the table's order, then tells the backlight driver and the power
// manager to reread them.
void WriteSettingsBack(const SavedSettings* pSettings);
// The settings switched off by the two values each table starts with.
void SwitchOffAutoOff();

// The saved settings of the record; FALSE when there are none.
BOOL LoadSavedSettings(SavedSettings* pSettings);
void StoreSavedSettings(const SavedSettings* pSettings);
void ForgetSavedSettings();

// The package of an update in progress, into cchPackage characters; FALSE when there is none (or its
// path does not fit).
BOOL ReadUpdateInProgress(LPWSTR pszPackage, DWORD cchPackage);
// FALSE when it could not be written: the update must not start then.
BOOL RecordUpdateInProgress(LPCWSTR pszPackage);
void ForgetUpdateInProgress();

// A DWORD value, its key created when needed; failures are ignored.
void WriteRegistryDword(HKEY hRoot, LPCWSTR pszKey, LPCWSTR pszValue, DWORD dwData);
