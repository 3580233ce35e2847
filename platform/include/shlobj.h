// The shell's special folders.
#pragma once

#include "windef.h"

// Folders the device knows by number. Only the desktop exists on this device: "\Windows\Desktop".
#define CSIDL_DESKTOP 0x0000
#define CSIDL_DESKTOPDIRECTORY 0x0010

// Copies the folder's path (at most MAX_PATH characters with the NUL) into lpszPath. With fCreate
// the folder is made when it is missing. FALSE for a folder the device does not have
// (ERROR_INVALID_PARAMETER), for a missing folder without fCreate (ERROR_PATH_NOT_FOUND), and when
// it cannot be made (the creation's own error, or ERROR_ALREADY_EXISTS when a file holds its name).
BOOL SHGetSpecialFolderPath(HWND hwndOwner, LPWSTR lpszPath, int nFolder, BOOL fCreate);
