// CFirmware's life cycle, the worker thread's handle and the reporting every step shares.
#include "engine/firmware.h"

#include <cmath>

#include "engine/message_catalogue.h"

CFirmware* g_pFirmware = NULL;
DWORD g_dwProductId = 0;

CFirmware::CFirmware()
    : m_hWnd(NULL)
    , m_hFile(INVALID_HANDLE_VALUE)
    , m_hThread(NULL)
    , m_nProgress(0)
    , m_nProgressBase(0)
    , m_Header {}
    , m_dwSectionSize(0)
    , m_hUpdateGuard(NULL)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::CFirmware()\r\n"), __LINE__));
}

CFirmware::~CFirmware()
{
    RETAILMSG(1, (TEXT("%04d CFirmware::~CFirmware()\r\n"), __LINE__));
    if (g_pFirmware) {
        Close();
        g_pFirmware = NULL;
    }
}

void CFirmware::Close()
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Close()\r\n"), __LINE__));
    if (m_hThread) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = NULL;
    }
    ClosePackage();
    if (m_hUpdateGuard) {
        CloseHandle(m_hUpdateGuard);
        m_hUpdateGuard = NULL;
    }
}

void CFirmware::ClosePackage()
{
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

BOOL CFirmware::StartThread()
{
    if (m_hFile == INVALID_HANDLE_VALUE)
        return FALSE;
    if (!m_hUpdateGuard) {
        HANDLE hGuard = CreateEventW(NULL, TRUE, FALSE, FW_UPDATE_GUARD);
        if (!hGuard)
            return FALSE;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            RETAILMSG(1, (TEXT("%04d Another update is in progress.\r\n"), __LINE__));
            CloseHandle(hGuard);
            SetLastError(ERROR_BUSY);
            return FALSE;
        }
        m_hUpdateGuard = hGuard;
    }
    m_hThread = CreateThread(NULL, 0, Firm_Start, this, 0, NULL);
    return m_hThread != NULL;
}

BOOL CFirmware::SuspendWorker()
{
    if (m_hThread && SuspendThread(m_hThread) == (DWORD)-1)
        return FALSE;
    return TRUE;
}

BOOL CFirmware::ResumeWorker()
{
    if (m_hThread && ResumeThread(m_hThread) == (DWORD)-1)
        return FALSE;
    return TRUE;
}

// ---- reporting ------------------------------------------------------------------------------------

void CFirmware::SendProgress(int nPercent)
{
    // The bar ends at 100 whatever the sections claim (an in-place archive's declared size is never
    // checked against the package).
    if (nPercent > 100)
        nPercent = 100;
    if (nPercent == m_nProgress)
        return;
    m_nProgress = nPercent;
    g_pfnFirmSend(m_hWnd, WM_FW_PROGRESS, 0, nPercent);
}

void CFirmware::ReportProgress(int nWeight, ULONGLONG ullDone)
{
    if (m_Header.dataLength == 0)
        return;
    // In double precision: weight times a byte count overflows 32 bits long before a package does.
    double dShare = (double)nWeight * (double)ullDone / (double)m_Header.dataLength;
    SendProgress(m_nProgressBase + (int)std::trunc(dShare));
}

BOOL CFirmware::PackageHolds(DWORD size)
{
    LONG lHigh = 0;
    SetLastError(NO_ERROR);
    DWORD dwLow = SetFilePointer(m_hFile, 0, &lHigh, FILE_CURRENT);
    if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return FALSE;
    ULONGLONG ullPosition = ((ULONGLONG)(DWORD)lHigh << 32) | dwLow;
    ULONGLONG ullEnd = (ULONGLONG)PACKAGE_HEADER_SIZE + m_Header.dataLength;
    return ullPosition <= ullEnd && size <= ullEnd - ullPosition;
}

void CFirmware::SendError(WPARAM kind, int nMessage)
{
    g_pfnFirmSend(m_hWnd, WM_FW_ERROR, kind, (LPARAM)g_pMessageTable[nMessage]);
}

void CFirmware::ReportLongCode(LPCWSTR pszCode, int nMessage)
{
    // The code, with its NUL, replaces the "(XXX-XXXX)" that ends entry 14; it stays there until the
    // next code is written.
    wcscpy(g_pMessageTable[MSG_LONG_CODE] + g_nLongCodeSlot, pszCode);
    SendError(FW_ERROR_NOTICE, nMessage);
}

void CFirmware::ReportShortCode(LPCWSTR pszCode)
{
    // Four digits and the NUL over "(XXXX)": the parentheses go as well.
    wcscpy(g_pMessageTable[MSG_SHORT_CODE] + g_nShortCodeSlot, pszCode);
    SendError(FW_ERROR_NOTICE, MSG_SHORT_CODE);
}
