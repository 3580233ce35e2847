// The power manager: requests for a system power state.
#pragma once

#include "windef.h"

// The system power status (GetSystemPowerStatusEx, SYSTEM_POWER_STATUS_EX) is declared with the kernel
// services in winbase.h, as on the device; platform/src/power answers it from the setting "ac".

// ---- system power states ------------------------------------------------------------------------
#define POWER_STATE_ON 0x00010000u
#define POWER_STATE_OFF 0x00020000u
#define POWER_STATE_CRITICAL 0x00040000u
#define POWER_STATE_BOOT 0x00080000u
#define POWER_STATE_IDLE 0x00100000u
#define POWER_STATE_SUSPEND 0x00200000u
#define POWER_STATE_RESET 0x00800000u

#define POWER_FORCE 0x00001000u

// Asks the power manager for a system power state, by flags (pwsSystemState NULL) or by the
// state's name ("on", "off"; compared without regard to case). Returns ERROR_SUCCESS or an error
// code (not the last error). The device keeps its power state in the setting "power": a request
// for POWER_STATE_OFF sets it to "off" (`devsim get power`), POWER_STATE_ON to "on". Running
// programs go on running: what ends a program is its own exit, as after a real power-off the next
// boot starts afresh. Other states are ERROR_NOT_SUPPORTED.
DWORD SetSystemPowerState(LPCWSTR pwsSystemState, DWORD StateFlags, DWORD Options);
