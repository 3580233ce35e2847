/*
 * Copies the package path out of the command line, dropping the quotes around it if there are any.
 */
#include "updater/command_line.h"

#include <cstring>

#include "updater/updater.h"

WCHAR g_szPackagePath[MAX_PATH];

// When this returns FALSE, pszPath is left as it was.
BOOL ParsePackagePath(LPCWSTR pszCmdLine, LPWSTR pszPath, size_t cchPath)
{
    if (!pszCmdLine || cchPath == 0)
        return FALSE;
    size_t length = wcslen(pszCmdLine);
    LPCWSTR pszStart = pszCmdLine;
    size_t cchTake = length;
    if (length > 0 && pszCmdLine[0] == u'"') {
        pszStart = pszCmdLine + 1;
        cchTake = length - 1;
        // The closing quote must be another character than the opening one.
        if (length >= 2 && pszCmdLine[length - 1] == u'"')
            cchTake = length - 2;
    } else if (length == 0 || pszCmdLine[0] != u'\\') {
        return FALSE;
    }
    // An equal length is already too long, since the terminator needs a place: 260 characters hold
    // a path of 259.
    if (cchTake >= cchPath)
        return FALSE;
    memcpy(pszPath, pszStart, cchTake * sizeof(WCHAR));
    pszPath[cchTake] = 0;
    return TRUE;
}
