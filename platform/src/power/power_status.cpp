// GetSystemPowerStatusEx: external power from the device setting "ac"; the battery is not simulated.
#include "host/api.h"
#include "host/settings.h"
#include "pm.h"

// Fills the caller's structure from a local copy; fUpdate changes nothing, since each successful
// call asks the settings again.
BOOL GetSystemPowerStatusEx(PSYSTEM_POWER_STATUS_EX pstatus, BOOL fUpdate)
{
    API_ENTRY();
    if (!pstatus)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    // Zeroed first, so a field not assigned below reaches the caller as 0, not as stack garbage.
    SYSTEM_POWER_STATUS_EX status {};
    status.ACLineStatus = host::settings::get_bool("ac") ? AC_LINE_ONLINE : AC_LINE_OFFLINE;
    status.BatteryFlag = BATTERY_FLAG_UNKNOWN;
    // Left at 0, this would read as an empty battery.
    status.BatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    status.BatteryLifeTime = BATTERY_LIFE_UNKNOWN;
    status.BatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    status.BackupBatteryFlag = BATTERY_FLAG_UNKNOWN;
    status.BackupBatteryLifePercent = BATTERY_PERCENTAGE_UNKNOWN;
    status.BackupBatteryLifeTime = BATTERY_LIFE_UNKNOWN;
    status.BackupBatteryFullLifeTime = BATTERY_LIFE_UNKNOWN;
    *pstatus = status;
    return TRUE;
}
