// What fwupgrader changes on the device around an update: the backlight and idle time-outs it holds
// off while it runs, and the power-off at the end.
#pragma once

#include "engine/update_record.h"
#include "windows.h"

// The values ChangeAutoOff found, in the order of their tables; 0 for a value that was missing.
extern DWORD g_dwSavedBacklight[SAVED_BACKLIGHT_COUNT];
extern DWORD g_dwSavedPower[SAVED_POWER_COUNT];

void ZeroSavedSettings();
// Saves the twelve values, then switches the backlight dimming and the user-idle time-outs off.
void ChangeAutoOff();
// Writes all twelve saved values back, also those that were 0 or missing.
void RestoreAutoOff();
// "OffType" 1, the speaker off, then the system power-off request.
void PreparePowerOff();
