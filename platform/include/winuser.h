// The device's user interface: system parameters and metrics, the window system.
#pragma once

#include "windef.h"

// ==== System parameters and metrics ==============================================================
// Values describing the device, from its settings (`devsim set oem TEXT`, screen size).
//
// SystemParametersInfoW(SPI_GETOEMINFO or SPI_GETPLATFORMTYPE, uiParam, pvParam, 0) copies the
// device's OEM information string or platform type, NUL-terminated, into the WCHAR buffer pvParam.
// uiParam is the buffer's size in BYTES (so a WCHAR[128] is passed with sizeof, 256); a buffer that
// cannot hold the whole text and its NUL fails with ERROR_INSUFFICIENT_BUFFER and is left untouched.
// Unknown actions and a null buffer fail with ERROR_INVALID_PARAMETER.
#define SPI_GETPLATFORMTYPE 257
#define SPI_GETOEMINFO 258
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDCHANGE 0x0002
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
#define SystemParametersInfo SystemParametersInfoW

// GetSystemMetrics: the screen's size in pixels; 0 for an index the device does not have.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
int GetSystemMetrics(int nIndex);
// ==== End of system parameters and metrics =======================================================
