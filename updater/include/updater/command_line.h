// The package path on fwupgrader's command line.
#pragma once

#include "windows.h"

// Takes the package path out of the command line into pszPath (cchPath characters, terminator
// included). Accepted: a text starting with a double quote (the text between the quotes when it
// also ends with one, else everything after the opening quote) or with a backslash (taken whole).
// FALSE for anything else, an empty command line included, and for a path that does not fit
// pszPath: a cut path could name another file.
BOOL ParsePackagePath(LPCWSTR pszCmdLine, LPWSTR pszPath, size_t cchPath);
