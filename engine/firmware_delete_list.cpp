// The deletion list: files the new firmware no longer wants. Forgiving by design: a name that is
// missing or cannot be deleted is logged and skipped.
#include "engine/firmware.h"

#include <cstring>

// Names written on the maker's Korean systems are tried in this code page when the device's own
// reading finds nothing.
#define CP_KOREAN 949

// Converts one line into the cleared path buffer (MAX_PATH characters with the NUL) and removes its
// last character, the CR of the line end. A line that does not fit converts to nothing.
static void ConvertLine(UINT uCodePage, LPCSTR pLine, int cbLine, LPWSTR pszPath)
{
    memset(pszPath, 0, MAX_PATH * sizeof(WCHAR));
    int cch = cbLine > 0 ? MultiByteToWideChar(uCodePage, 0, pLine, cbLine, pszPath, MAX_PATH) : 0;
    if (cch <= 0) {
        memset(pszPath, 0, MAX_PATH * sizeof(WCHAR));
        return;
    }
    pszPath[cch - 1] = 0;
}

BOOL CFirmware::Firm_DeleteFileFromList(DWORD size)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_DeleteFileFromList()\r\n"), __LINE__));
    // A list longer than the rest of the package cannot be read whole; nothing of it is carried out.
    if (!PackageHolds(size)) {
        RETAILMSG(1, (TEXT("%04d ReadFile Erorr.\r\n"), __LINE__));
        return FALSE;
    }
    char* pList = (char*)LocalAlloc(LPTR, size);
    if (!pList) {
        RETAILMSG(1, (TEXT("%04d Can't allocate a memory.\r\n"), __LINE__));
        return FALSE;
    }
    DWORD dwRead = 0;
    if (!ReadFile(m_hFile, pList, size, &dwRead, NULL)) {
        RETAILMSG(1, (TEXT("%04d ReadFile Erorr.\r\n"), __LINE__));
        LocalFree(pList);
        return FALSE;
    }

    // The list has no terminator of its own: it ends at `size` bytes, or earlier at a zero byte.
    const char* pEnd = (const char*)memchr(pList, 0, size);
    if (!pEnd)
        pEnd = pList + size;

    WCHAR szPath[MAX_PATH];
    for (const char* pLine = pList; pLine < pEnd;) {
        const char* pLf = (const char*)memchr(pLine, '\n', pEnd - pLine);
        const char* pLineEnd = pLf ? pLf : pEnd;
        int cbLine = (int)(pLineEnd - pLine);
        const char* pNext = pLf ? pLf + 1 : pEnd;
        if (cbLine == 0) {
            pLine = pNext; // an empty line (two LF in a row)
            continue;
        }

        UINT uCodePage = CP_ACP;
        ConvertLine(uCodePage, pLine, cbLine, szPath);
        if (!SetFileAttributesW(szPath, FILE_ATTRIBUTE_NORMAL)) {
            uCodePage = CP_KOREAN;
            ConvertLine(uCodePage, pLine, cbLine, szPath);
            if (!SetFileAttributesW(szPath, FILE_ATTRIBUTE_NORMAL)) {
                RETAILMSG(1, (TEXT("SETATTFAIL : %u %s\r\n"), GetLastError(), szPath));
                pLine = pNext;
                continue;
            }
        }
        if (!DeleteFileW(szPath)) {
            ConvertLine(uCodePage == CP_ACP ? CP_KOREAN : CP_ACP, pLine, cbLine, szPath);
            if (!DeleteFileW(szPath))
                RETAILMSG(1, (TEXT("DEL : %d %u %s\r\n"), 0, GetLastError(), szPath));
        }
        pLine = pNext;
    }

    LocalFree(pList);
    RETAILMSG(1, (TEXT("%04d DELETING FILE Done.\r\n"), __LINE__));
    ReportProgress(95, size);
    m_nProgressBase = m_nProgress;
    return TRUE;
}
