// The device platform's umbrella header.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "winnls.h"
#include "winuser.h"
#include "winreg.h"
#include "winioctl.h"
#include "wingdi.h"
#include "pm.h"
#include "sipapi.h"
#include "tchar.h"
#include "stdio_ce.h"
