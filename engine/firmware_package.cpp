// Opening and checking a package: size, model, acceptance bits, and the checksum over everything
// behind the header.
#include "engine/firmware.h"

#include "engine/package_checksum.h"
#include "engine/message_catalogue.h"

int CFirmware::Initialize(HWND hWnd, LPCWSTR pszFile)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Initialize()\r\n"), __LINE__));
    m_hWnd = hWnd;
    m_strFile = pszFile ? pszFile : u"";
    m_nProgress = 0;
    m_nProgressBase = 0;

    m_hFile = CreateFileW(m_strFile.c_str(), GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return MSG_CANNOT_OPEN_FIRMWARE;

    DWORD dwSizeHigh = 0;
    SetLastError(NO_ERROR);
    DWORD dwSizeLow = GetFileSize(m_hFile, &dwSizeHigh);
    if (dwSizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        ClosePackage();
        return MSG_FIRMWARE_DAMAGED;
    }
    ULONGLONG ullSize = ((ULONGLONG)dwSizeHigh << 32) | dwSizeLow;
    if (ullSize <= PACKAGE_HEADER_SIZE) {
        ClosePackage();
        return MSG_FIRMWARE_DAMAGED;
    }

    // A header read short is as unusable as one not read at all.
    DWORD dwRead = 0;
    if (!ReadFile(m_hFile, &m_Header, PACKAGE_HEADER_SIZE, &dwRead, NULL) || dwRead != PACKAGE_HEADER_SIZE) {
        ClosePackage();
        return MSG_FIRMWARE_DAMAGED;
    }
    if (ullSize != (ULONGLONG)m_Header.dataLength + PACKAGE_HEADER_SIZE) {
        ClosePackage();
        return MSG_INCORRECT_FIRMWARE;
    }
    if (!IsModelAccepted(m_Header, g_dwProductId)) {
        ClosePackage();
        return MSG_INCORRECT_FIRMWARE;
    }
    return FW_PACKAGE_READY;
}

PackageHeader* CFirmware::GetHeader()
{
    RETAILMSG(1, (TEXT("%04d CFirmware::GetHeader()\r\n"), __LINE__));
    if (!IsAcceptanceUsable(m_Header.sectionInfo))
        return NULL;
    return &m_Header;
}

BOOL CFirmware::Firm_CheckSum()
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_CheckSum()\r\n"), __LINE__));
    if (SetFilePointer(m_hFile, PACKAGE_HEADER_SIZE, NULL, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        ReportShortCode(u"0001");
        return FALSE;
    }

    // Without its buffer the package cannot be verified, so it counts as not intact.
    BYTE* pBuffer = (BYTE*)LocalAlloc(LPTR, FW_BLOCK_SIZE);
    if (!pBuffer) {
        RETAILMSG(1, (TEXT("%04d Can't allocate a memory.\r\n"), __LINE__));
        return FALSE;
    }

    DWORD dwSum = 0;
    DWORD dwTotal = 0;
    // Only the dwRead bytes a read brought are summed, so the buffer is not cleared between blocks.
    while (dwTotal < m_Header.dataLength) {
        DWORD dwWant = m_Header.dataLength - dwTotal;
        if (dwWant > FW_BLOCK_SIZE)
            dwWant = FW_BLOCK_SIZE;
        DWORD dwRead = 0;
        // A read that brings nothing before dataLength is reached can never finish the sum: the file
        // ended under us, which is a failed read as well.
        if (!ReadFile(m_hFile, pBuffer, dwWant, &dwRead, NULL) || dwRead == 0) {
            ReportShortCode(u"0002");
            LocalFree(pBuffer);
            return FALSE;
        }
        dwSum = PackageChecksumAdd(dwSum, pBuffer, dwRead);
        dwTotal += dwRead;
        ReportProgress(5, dwTotal);
    }

    RETAILMSG(1, (TEXT("%04d Read \"%s\" File Done.()\r\n"), __LINE__, m_strFile.c_str()));
    LocalFree(pBuffer);
    return dwSum == m_Header.checksum;
}
