// The backlight and the power manager read their time-outs from the registry and reread them when
// their events are set; the updater holds them off while it runs and puts back exactly what it
// found.
#include "updater/device_settings.h"

#include <cstring>

DWORD g_dwSavedBacklight[SAVED_BACKLIGHT_COUNT];
DWORD g_dwSavedPower[SAVED_POWER_COUNT];

namespace {

const WCHAR c_szPioKey[] = u"Drivers\\Builtin\\Pio";

#define IOCTL_SPK_POWEROFF 0x80002004

} // namespace

void ZeroSavedSettings()
{
    memset(g_dwSavedBacklight, 0, sizeof(g_dwSavedBacklight));
    memset(g_dwSavedPower, 0, sizeof(g_dwSavedPower));
}

void ChangeAutoOff()
{
    // The twelve values are kept in the record from the moment they are switched off until they are
    // written back: after a cut the live values are the ones switched off here, and the record has
    // the user's.
    SavedSettings settings;
    if (!LoadSavedSettings(&settings)) {
        ReadLiveSettings(&settings);
        StoreSavedSettings(&settings);
    }
    memcpy(g_dwSavedBacklight, settings.adwBacklight, sizeof(g_dwSavedBacklight));
    memcpy(g_dwSavedPower, settings.adwPower, sizeof(g_dwSavedPower));
    SwitchOffAutoOff();
}

void RestoreAutoOff()
{
    SavedSettings settings;
    memcpy(settings.adwBacklight, g_dwSavedBacklight, sizeof(settings.adwBacklight));
    memcpy(settings.adwPower, g_dwSavedPower, sizeof(settings.adwPower));
    WriteSettingsBack(&settings);
    // Only once they are back: a cut before this still finds them at the next boot.
    ForgetSavedSettings();
}

void PreparePowerOff()
{
    // The boot loader reads how the device went down.
    WriteRegistryDword(HKEY_LOCAL_MACHINE, c_szPioKey, u"OffType", 1);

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
