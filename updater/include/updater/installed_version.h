// The version of the software now on the device, shown on the confirmation screen beside the
// package's.
#pragma once

#include "windows.h"

// The installed version and build date, from the version record, else the registry, else
// "0.00" and "00000000".
#define VERSION_CCH 6
#define BUILD_DATE_CCH 10
void GetInstalledVersion(WCHAR szVersion[VERSION_CCH], WCHAR szBuildDate[BUILD_DATE_CCH]);
