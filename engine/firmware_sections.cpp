// The worker: checksum, then the sections in file order, once more from the first section after a
// failure, and the clean-up after success.
#include "engine/firmware.h"

#include "engine/message_catalogue.h"

BOOL CFirmware::ReadFirstSection(SectionHeader& section)
{
    // Firm_Start made sure a whole header fits behind the program, so a first header that cannot be
    // read is a failed read like any later one, never an empty list: taking it for the end would
    // report success, delete the package and install nothing.
    section.size = 0;
    section.type = SECTION_END;
    ULONGLONG ullFirst = (ULONGLONG)PACKAGE_HEADER_SIZE + m_Header.programLength;
    LONG lHigh = (LONG)(ullFirst >> 32);
    SetLastError(NO_ERROR);
    DWORD dwLow = SetFilePointer(m_hFile, (LONG)(DWORD)ullFirst, &lHigh, FILE_BEGIN);
    if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return FALSE;
    DWORD dwRead = 0;
    return ReadFile(m_hFile, &section, sizeof(section), &dwRead, NULL) && dwRead == sizeof(section);
}

BOOL CFirmware::RunSection(const SectionHeader& section)
{
    switch (section.type) {
    case SECTION_DELETE_LIST:
        return Firm_DeleteFileFromList(section.size);
    case SECTION_NONE_1:
    case SECTION_NONE_4:
    case SECTION_NONE_5:
        return TRUE;
    case SECTION_BOOTLOADER:
        return Firm_Eboot_SPL(section.size);
    case SECTION_SYSTEM_IMAGE:
        return Firm_Kernel(section.size);
    case SECTION_ARCHIVE_COPY:
        return Firm_ApplicationCopy(section.size);
    case SECTION_ARCHIVE:
        return Firm_Application(section.size);
    default:
        // No package this device can install holds such a section: nothing of it is carried out and
        // it fails like any other section, so the list is retried and then given up.
        RETAILMSG(1, (TEXT("%04d Unknown section type %u.\r\n"), __LINE__, section.type));
        return FALSE;
    }
}

DWORD CFirmware::EndUnreadableHeader()
{
    ClosePackage();
    SendError(FW_ERROR_FATAL, MSG_TRY_AGAIN);
    return 0;
}

DWORD WINAPI CFirmware::Firm_Start(LPVOID pParam)
{
    CFirmware* pThis = g_pFirmware;
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_Start()\r\n"), __LINE__));
    DWORD dwCount = SectionCount(pThis->m_Header);
    if (pThis->m_hFile == INVALID_HANDLE_VALUE)
        return 0;

    if (!pThis->Firm_CheckSum()) {
        pThis->SendError(FW_ERROR_FATAL, MSG_FIRMWARE_DAMAGED);
        return 0;
    }

    // The section list starts behind the program with at least one whole header; a program that
    // leaves no room for it (or reaches past the end) is a package built wrong, which the checksum
    // cannot tell: it covers the header fields too.
    if (pThis->m_Header.dataLength < sizeof(SectionHeader)
        || pThis->m_Header.programLength > pThis->m_Header.dataLength - sizeof(SectionHeader)) {
        RETAILMSG(1, (TEXT("%04d No section list behind the program.\r\n"), __LINE__));
        pThis->ClosePackage();
        pThis->SendError(FW_ERROR_FATAL, MSG_FIRMWARE_DAMAGED);
        return 0;
    }

    pThis->m_nProgressBase = 5;
    SectionHeader section;
    if (!pThis->ReadFirstSection(section))
        return pThis->EndUnreadableHeader();
    bool bRestarted = false;
    DWORD dwDone = 0;

    while (section.type != SECTION_END) {
        pThis->m_dwSectionSize = section.size;
        if (pThis->RunSection(section)) {
            if (++dwDone == dwCount)
                break;
            DWORD dwRead = 0;
            if (!ReadFile(pThis->m_hFile, &section, sizeof(section), &dwRead, NULL) || dwRead != sizeof(section))
                return pThis->EndUnreadableHeader();
            continue;
        }
        if (bRestarted) {
            pThis->ClosePackage();
            pThis->SendError(FW_ERROR_FATAL, MSG_UPGRADE_FAILED);
            return 0;
        }
        pThis->SendError(FW_ERROR_RETRY, MSG_WILL_RESTART);
        bRestarted = true;
        pThis->m_nProgressBase = 5;
        dwDone = 0;
        if (!pThis->ReadFirstSection(section))
            return pThis->EndUnreadableHeader();
    }

    pThis->ClosePackage();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"TAVRO\\CONFIG");
    pThis->m_nProgress = 100;
    g_pfnFirmSend(pThis->m_hWnd, WM_FW_PROGRESS, 0, 100);
    if (!DeleteFileW(pThis->m_strFile.c_str()))
        pThis->SendError(FW_ERROR_NOTICE, MSG_FILES_NOT_DELETED);
    g_pfnFirmPost(pThis->m_hWnd, WM_FW_DONE, 0, 0);
    return 1;
}
