// ExtractUpdater: writes the upgrade program carried by a firmware package out to its own file.
#pragma once

#include "windows.h"

// Result codes.
#define EXTRACT_OK 1
#define EXTRACT_CANNOT_OPEN 0       // the package cannot be opened
#define EXTRACT_BAD_SIZE (-1)       // shorter than a header, or not header + dataLength
#define EXTRACT_CANNOT_READ_HEADER (-2)
#define EXTRACT_WRONG_MODEL (-3)
#define EXTRACT_NO_MEMORY (-4)
#define EXTRACT_CANNOT_READ_PROGRAM (-5)
#define EXTRACT_CANNOT_CREATE (-6)
#define EXTRACT_CANNOT_WRITE (-7)
#define EXTRACT_MISSING_ARGUMENT (-8)

// Reads the package's header, checks its size and model text (exact, case-sensitive) and writes the
// programLength bytes behind the header to pszProgramPath. EXTRACT_OK on success; on any failure no
// program file is left behind by this call.
int ExtractUpdater(LPCWSTR pszPackagePath, LPCWSTR pszProgramPath, LPCWSTR pszModel);
