// The soft input panel (the on-screen keyboard).
#pragma once

#include "windef.h"

#define SIPF_OFF 0x00000000
#define SIPF_ON 0x00000001
#define SIPF_DOCKED 0x00000002
#define SIPF_LOCKED 0x00000004

// The panel's state record. It keeps the device's 48-byte layout: the input method's data travels
// as a 32-bit address, as every address in a device request does.
typedef struct tagSIPINFO {
    DWORD cbSize;             // sizeof(SIPINFO), set by the caller
    DWORD fdwFlags;           // SIPF_*: bit 0 set while the panel is shown
    RECT rcVisibleDesktop;    // the part of the screen the panel leaves free
    RECT rcSipRect;           // where the panel is (or would be) shown
    DWORD dwImDataSize;       // bytes of input-method data (none here)
    DWORD pvImData;           // 32-bit address of that data, 0 here
} SIPINFO, *PSIPINFO, *LPSIPINFO;
static_assert(sizeof(SIPINFO) == 48, "soft input panel record layout");

// The panel's state is the device setting "sip" (`devsim set sip on`, `devsim get sip`); it is a
// docked panel along the bottom of the screen. Both calls fail with ERROR_INVALID_PARAMETER for a
// null record or a cbSize other than sizeof(SIPINFO). SipSetInfo shows or hides the panel from
// bit 0 of fdwFlags; the rectangles and input-method data it is given are not kept (the panel has
// one fixed place).
BOOL SipGetInfo(SIPINFO* pSipInfo);
BOOL SipSetInfo(SIPINFO* pSipInfo);
