// The application archive: unpacked in place from the package (type 7), or from a copy in memory or
// in a temporary file (type 6, which skips entries whose files cannot be made).
#include "engine/firmware.h"

#include <cmath>

#include "engine/zip_archive.h"
#include "engine/message_catalogue.h"

static const WCHAR s_szTempArchive[] = u"\\NAND\\TEMP12345678.zip";

BOOL CFirmware::Firm_Application(DWORD size)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_Application()\r\n"), __LINE__));
    // The archive starts right here and ends with the package. Bytes that are no readable archive
    // cannot be installed: that fails the step, only a section with no byte at all is empty. (Asked
    // before opening: the reader moves the file pointer.)
    BOOL bEmpty = !PackageHolds(1);
    ZipArchive* pArchive = ZipArchive::OpenFromHandle(m_hFile);
    BOOL bOk = pArchive && (pArchive->IsOpen() || bEmpty)
        && ExtractArchive(pArchive, u"", &CFirmware::ExtractProgress, FALSE);
    delete pArchive;
    if (!bOk) {
        ReportLongCode(u"(APP-0001)", MSG_LONG_CODE);
        return FALSE;
    }
    m_nProgressBase = m_nProgress;
    return TRUE;
}

BOOL CFirmware::Firm_ApplicationCopy(DWORD size)
{
    DWORD cbBuffer = size < FW_BLOCK_SIZE ? size : FW_BLOCK_SIZE;
    BYTE* pBuffer = (BYTE*)LocalAlloc(LPTR, cbBuffer);
    if (!pBuffer) {
        ReportLongCode(u"(ETC-0001)", MSG_LONG_CODE);
        return FALSE;
    }

    ZipArchive* pArchive = NULL;
    if (size <= FW_BLOCK_SIZE) {
        DWORD dwRead = 0;
        if (!ReadFile(m_hFile, pBuffer, size, &dwRead, NULL)) {
            ReportLongCode(u"(ETC-0002)", MSG_LONG_CODE);
            LocalFree(pBuffer);
            return FALSE;
        }
        if (dwRead < size) {
            ReportLongCode(u"(ETC-0003)", MSG_LONG_CODE);
            LocalFree(pBuffer);
            return FALSE;
        }
        pArchive = ZipArchive::OpenFromMemory(pBuffer, size);
    } else {
        // Too big to hold: copied through the buffer into a temporary file. A copy that fails leaves
        // the temporary file in place.
        HANDLE hTemp = CreateFileW(s_szTempArchive, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        if (hTemp == INVALID_HANDLE_VALUE) {
            ReportLongCode(u"(ETC-0004)", MSG_LONG_CODE);
            LocalFree(pBuffer);
            return FALSE;
        }
        for (DWORD dwCopied = 0; dwCopied < size;) {
            DWORD dwWant = size - dwCopied < FW_BLOCK_SIZE ? size - dwCopied : FW_BLOCK_SIZE;
            DWORD dwRead = 0;
            LPCWSTR pszCode = NULL;
            int nMessage = MSG_LONG_CODE;
            if (!ReadFile(m_hFile, pBuffer, dwWant, &dwRead, NULL)) {
                pszCode = u"(ETC-0005)";
            } else if (dwRead < dwWant) {
                pszCode = u"(ETC-0006)";
            } else {
                DWORD dwWritten = 0;
                if (!WriteFile(hTemp, pBuffer, dwRead, &dwWritten, NULL)) {
                    pszCode = u"(ETC-0007)";
                    nMessage = MSG_NOT_ENOUGH_MEMORY;
                } else if (dwWritten < dwRead) {
                    pszCode = u"(ETC-0008)";
                }
            }
            if (pszCode) {
                ReportLongCode(pszCode, nMessage);
                CloseHandle(hTemp);
                // A part of an archive is of no use to anyone and takes the storage a retry needs.
                DeleteFileW(s_szTempArchive);
                LocalFree(pBuffer);
                return FALSE;
            }
            dwCopied += dwRead;
        }
        CloseHandle(hTemp);
        pArchive = ZipArchive::OpenFromFile(s_szTempArchive);
    }

    // A section with bytes that are no readable archive installs nothing: a failure, not an empty list.
    BOOL bOk = pArchive && (pArchive->IsOpen() || size == 0)
        && ExtractArchive(pArchive, u"", &CFirmware::ExtractProgress, TRUE);
    if (!bOk)
        ReportLongCode(u"(ETC-0009)", MSG_LONG_CODE);

    delete pArchive;
    LocalFree(pBuffer);
    if (GetFileAttributesW(s_szTempArchive) != INVALID_FILE_ATTRIBUTES)
        DeleteFileW(s_szTempArchive);
    m_nProgressBase = m_nProgress;
    return bOk;
}

// Drops a partly written file: what the archive holds must never be installed cut short.
static void DiscardFile(HANDLE hFile, LPCWSTR pszPath)
{
    CloseHandle(hFile);
    DeleteFileW(pszPath);
}

BOOL CFirmware::ExtractArchive(ZipArchive* pArchive, LPCWSTR pszRoot,
    void (CFirmware::*pfnProgress)(ULONGLONG, ULONGLONG), BOOL bTolerant)
{
    DWORD dwCount = pArchive->GetEntryCount();
    ZipEntryInfo info;
    ULONGLONG ullTotal = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        // Once one entry cannot be read, none after it can: the total is complete.
        if (!pArchive->GetEntryInfo(i, &info))
            break;
        ullTotal += info.dwSize;
    }

    BYTE* pChunk = (BYTE*)LocalAlloc(LPTR, ZIP_CHUNK_SIZE);
    if (!pChunk) {
        RETAILMSG(1, (TEXT("%04d Can't allocate a memory.\r\n"), __LINE__));
        return FALSE;
    }

    ULONGLONG ullWritten = 0;
    WCHAR szPath[MAX_PATH];
    for (DWORD i = 0; i < dwCount; ++i) {
        if (!pArchive->GetEntryInfo(i, &info)) {
            RETAILMSG(1, (TEXT("Zip file is broken\r\n")));
            LocalFree(pChunk);
            return FALSE;
        }

        // A name that does not fit the path buffer is refused whole, like a path the file system
        // refuses: cutting it would name some other file.
        int cchBuilt = _snwprintf(szPath, MAX_PATH, u"%s\\%s", pszRoot, info.szName);
        bool bTooLong = info.bNameTooLong || cchBuilt < 0;
        for (WCHAR* p = szPath; *p; ++p) {
            if (*p == u'/')
                *p = u'\\';
        }
        size_t cchPath = wcslen(szPath);
        if (cchPath > 0 && szPath[cchPath - 1] == u'\\')
            szPath[cchPath - 1] = 0;

        if (info.bDirectory) {
            if (!bTooLong) {
                if (CreateDirectoryW(szPath, NULL) || GetLastError() == ERROR_ALREADY_EXISTS)
                    continue;
                if (CreateFolderUsingFilePath(szPath)
                    && (CreateDirectoryW(szPath, NULL) || GetLastError() == ERROR_ALREADY_EXISTS))
                    continue;
            }
            RETAILMSG(1, (TEXT("Don't Create Folder %s\r\n"), szPath));
            LocalFree(pChunk);
            return FALSE;
        }

        HANDLE hFile = INVALID_HANDLE_VALUE;
        if (bTooLong) {
            RETAILMSG(1, (TEXT("%u Don't Create File 2 %s\r\n"), (DWORD)ERROR_FILENAME_EXCED_RANGE, szPath));
        } else {
            if (GetFileAttributesW(szPath) != INVALID_FILE_ATTRIBUTES)
                SetFileAttributesW(szPath, FILE_ATTRIBUTE_NORMAL);
            hFile = CreateFileW(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
            if (hFile == INVALID_HANDLE_VALUE) {
                DWORD dwError = GetLastError();
                if (dwError == ERROR_PATH_NOT_FOUND || dwError == ERROR_INVALID_DATA) {
                    if (!CreateFolderUsingFilePath(szPath)) {
                        RETAILMSG(1, (TEXT("%u Don't Create Folder for %s\r\n"), GetLastError(), szPath));
                        LocalFree(pChunk);
                        return FALSE;
                    }
                    hFile = CreateFileW(szPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
                    if (hFile == INVALID_HANDLE_VALUE)
                        RETAILMSG(1, (TEXT("%u Don't Create File 1 %s\r\n"), GetLastError(), szPath));
                } else {
                    RETAILMSG(1, (TEXT("%u Don't Create File 2 %s\r\n"), dwError, szPath));
                }
            }
        }
        if (hFile == INVALID_HANDLE_VALUE) {
            if (bTolerant)
                continue;
            LocalFree(pChunk);
            return FALSE;
        }

        if (info.dwSize == 0)
            RETAILMSG(1, (TEXT("Zero size File %s\r\n"), szPath));

        // Tolerance is for files that cannot be created. A damaged entry (bad data, a CRC that does
        // not match, data that ends before its size) or a write that fails (a full disk) would leave
        // a file that looks installed and is not: the file goes and the extraction fails, tolerant or
        // not. An empty entry is read too, so that its CRC is checked.
        DWORD dwEntryWritten = 0;
        int nStatus = ZIP_CHUNK_MORE;
        do {
            DWORD cbDelivered = 0;
            nStatus = pArchive->ExtractChunk(i, pChunk, &cbDelivered);
            DWORD cbChunk = 0;
            if (nStatus == ZIP_CHUNK_DONE)
                cbChunk = info.dwSize - dwEntryWritten;
            else if (nStatus == ZIP_CHUNK_MORE)
                cbChunk = ZIP_CHUNK_SIZE;
            if ((nStatus != ZIP_CHUNK_DONE && nStatus != ZIP_CHUNK_MORE) || cbChunk != cbDelivered) {
                RETAILMSG(1, (TEXT("Don't unzip File %s %u\r\n"), szPath, (DWORD)-nStatus));
                DiscardFile(hFile, szPath);
                LocalFree(pChunk);
                return FALSE;
            }
            if (cbChunk == 0)
                break;
            DWORD dwWritten = 0;
            if (!WriteFile(hFile, pChunk, cbChunk, &dwWritten, NULL) || dwWritten != cbChunk) {
                RETAILMSG(1, (TEXT("%u Don't Write File %s\r\n"), GetLastError(), szPath));
                DiscardFile(hFile, szPath);
                LocalFree(pChunk);
                return FALSE;
            }
            dwEntryWritten += cbChunk;
            ullWritten += cbChunk;
            (this->*pfnProgress)(ullWritten, ullTotal);
        } while (nStatus == ZIP_CHUNK_MORE);
        CloseHandle(hFile);
    }
    LocalFree(pChunk);
    return TRUE;
}

void CFirmware::ExtractProgress(ULONGLONG ullWritten, ULONGLONG ullTotal)
{
    if (m_Header.dataLength == 0 || ullTotal == 0)
        return;
    double dPercent = ((double)m_dwSectionSize / (double)m_Header.dataLength) * 95.0
        * ((double)ullWritten / (double)ullTotal);
    SendProgress(m_nProgressBase + (int)std::trunc(dPercent));
}

BOOL CFirmware::CreateFolderUsingFilePath(LPCWSTR pszPath)
{
    if (!pszPath)
        return FALSE;
    size_t cchPath = wcslen(pszPath);
    WCHAR* pszCopy = (WCHAR*)LocalAlloc(LPTR, (cchPath + 1) * sizeof(WCHAR));
    if (!pszCopy)
        return FALSE;
    wcscpy(pszCopy, pszPath);
    RETAILMSG(1, (TEXT("CreateFolderUsingFilePath %s\r\n"), pszPath));

    // Index 0 is the root's backslash: there is nothing above it to create.
    WCHAR* pszCut = NULL;
    for (size_t i = cchPath; i > 1; --i) {
        if (pszCopy[i - 1] == u'\\') {
            pszCut = pszCopy + i - 1;
            break;
        }
    }
    if (!pszCut) {
        RETAILMSG(1, (TEXT("CreateFolderUsingFilePath Fail %s\r\n"), pszPath));
        LocalFree(pszCopy);
        return FALSE;
    }
    *pszCut = 0;

    BOOL bOk = FALSE;
    if (CreateDirectoryW(pszCopy, NULL) || GetLastError() == ERROR_ALREADY_EXISTS) {
        bOk = TRUE;
    } else if (!CreateFolderUsingFilePath(pszCopy)) {
        RETAILMSG(1, (TEXT("CreateFolderUsingFilePath Fail %s\r\n"), pszPath));
    } else if (CreateDirectoryW(pszCopy, NULL)) {
        bOk = TRUE;
    } else {
        RETAILMSG(1, (TEXT("CreateFolderUsingFilePath Fail %s\r\n"), pszPath));
    }
    LocalFree(pszCopy);
    return bOk;
}
