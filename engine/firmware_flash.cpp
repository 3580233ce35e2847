// Boot loader and system image: written to the NAND disk driver "DSK1:". The boot loader is staged
// as a file the driver programs the boot area from; the system image goes to the driver block by
// block, straight from the package.
#include "engine/firmware.h"

#include <cstring>

#include "engine/message_catalogue.h"

// Requests of the NAND disk driver.
#define IOCTL_DISK_WRITE_BOOTLOADER 0x0022280C // in: 32-bit address of a wide file path, 0
#define IOCTL_DISK_WRITE_PAGES 0x00222804      // in: page address, page count, 32-bit address of the data

#define NAND_PAGES_PER_BLOCK 8
// The system image starts behind the first eight pages.
#define NAND_IMAGE_FIRST_PAGE 8

// The driver takes the file name from our memory: it stays in static storage, which lies below 4 GiB.
static const WCHAR s_szEbootFile[] = u"\\NAND\\EBOOT.rom";

struct BootLoaderRequest {
    DWORD dwPathAddress;
    DWORD dwReserved;
};

struct PageWriteRequest {
    DWORD dwPageAddress;
    DWORD dwPageCount;
    DWORD dwDataAddress;
};

static_assert(sizeof(BootLoaderRequest) == 8 && sizeof(PageWriteRequest) == 12, "driver request layout");

// Requests carry 32-bit addresses; memory from LocalAlloc and static data fit, anything else is
// refused rather than cut.
static BOOL ToDeviceAddress(const void* pData, DWORD* pdwAddress)
{
    UINT_PTR uAddress = (UINT_PTR)pData;
    if (uAddress > 0xFFFFFFFFu)
        return FALSE;
    *pdwAddress = (DWORD)uAddress;
    return TRUE;
}

static HANDLE OpenDisk()
{
    return CreateFileW(u"DSK1:", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
        FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, NULL);
}

BOOL CFirmware::Firm_Eboot_SPL(DWORD size)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_Eboot_SPL()\r\n"), __LINE__));
    // Bytes the package does not hold would be programmed as zeros or as the next section's bytes:
    // a boot loader that cannot be read whole is a failed read.
    if (!PackageHolds(size)) {
        RETAILMSG(1, (TEXT("%04d ReadFile Erorr.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0003)", MSG_LONG_CODE);
        return FALSE;
    }
    BYTE* pBuffer = (BYTE*)LocalAlloc(LPTR, size);
    if (!pBuffer) {
        RETAILMSG(1, (TEXT("%04d Can't allocate a memory.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0002)", MSG_LONG_CODE);
        return FALSE;
    }
    DWORD dwRead = 0;
    // Bounded above, so a short read here means the file changed under us.
    if (!ReadFile(m_hFile, pBuffer, size, &dwRead, NULL) || dwRead != size) {
        RETAILMSG(1, (TEXT("%04d ReadFile Erorr.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0003)", MSG_LONG_CODE);
        LocalFree(pBuffer);
        return FALSE;
    }

    // Replaced whole: a longer file left by an interrupted run must not leave its tail behind the new
    // boot loader, where the driver would program it too.
    HANDLE hEboot = CreateFileW(s_szEbootFile, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (hEboot == INVALID_HANDLE_VALUE) {
        RETAILMSG(1, (TEXT("%04d Don't Extract Eboot.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0004)", MSG_LONG_CODE);
        LocalFree(pBuffer);
        return FALSE;
    }
    // A short write (a full disk) would stage a truncated boot loader: it fails like a failed write.
    DWORD dwWritten = 0;
    if (!WriteFile(hEboot, pBuffer, size, &dwWritten, NULL) || dwWritten != size) {
        RETAILMSG(1, (TEXT("%04d Don't Extract Eboot.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0005)", MSG_NOT_ENOUGH_MEMORY);
        LocalFree(pBuffer);
        CloseHandle(hEboot);
        DeleteFileW(s_szEbootFile);
        return FALSE;
    }
    LocalFree(pBuffer);
    CloseHandle(hEboot);

    HANDLE hDisk = OpenDisk();
    if (hDisk == INVALID_HANDLE_VALUE) {
        RETAILMSG(1, (TEXT("%04d Don't Extract Eboot.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0006)", MSG_LONG_CODE);
        DeleteFileW(s_szEbootFile);
        return FALSE;
    }
    BootLoaderRequest request = { 0, 0 };
    DWORD dwReturned = 0;
    BOOL bOk = ToDeviceAddress(s_szEbootFile, &request.dwPathAddress)
        && DeviceIoControl(hDisk, IOCTL_DISK_WRITE_BOOTLOADER, &request, sizeof(request), NULL, 0, &dwReturned, NULL);
    CloseHandle(hDisk);
    if (!bOk) {
        RETAILMSG(1, (TEXT("%04d DeviceIoControl Erorr.\r\n"), __LINE__));
        ReportLongCode(u"(SPL-0007)", MSG_LONG_CODE);
        DeleteFileW(s_szEbootFile);
        return FALSE;
    }

    RETAILMSG(1, (TEXT("%04d EBOOT SPL Write Done.\r\n"), __LINE__));
    DeleteFileW(s_szEbootFile);
    ReportProgress(95, size);
    m_nProgressBase = m_nProgress;
    return TRUE;
}

BOOL CFirmware::Firm_Kernel(DWORD size)
{
    RETAILMSG(1, (TEXT("%04d CFirmware::Firm_Kernel()\r\n"), __LINE__));
    // The driver reads the block from our memory by a 32-bit address, hence LocalAlloc.
    BYTE* pBlock = (BYTE*)LocalAlloc(LPTR, SYSTEM_IMAGE_BLOCK);
    if (!pBlock) {
        // FIXME: the system image step has no code of its own for this; it fails without one and
        // the list is retried.
        RETAILMSG(1, (TEXT("%04d Can't allocate a memory.\r\n"), __LINE__));
        return FALSE;
    }

    HANDLE hDisk = OpenDisk();
    if (hDisk == INVALID_HANDLE_VALUE) {
        RETAILMSG(1, (TEXT("%04d DSK1 not open.\r\n"), __LINE__));
        ReportLongCode(u"(KER-0001)", MSG_LONG_CODE);
        LocalFree(pBlock);
        return FALSE;
    }

    ULONGLONG ullBlocks = ((ULONGLONG)size + SYSTEM_IMAGE_BLOCK - 1) / SYSTEM_IMAGE_BLOCK;
    for (ULONGLONG i = 0; i < ullBlocks; ++i) {
        DWORD dwRead = 0;
        // Every byte of the image up to its declared size must come from this read: a read that
        // brings fewer would shift the rest of the image (and the section headers behind it) by the
        // missing bytes. Only the padding behind the declared size may be missing, where the package
        // ends without it.
        ULONGLONG ullLeft = (ULONGLONG)size - i * SYSTEM_IMAGE_BLOCK;
        DWORD dwNeeded = ullLeft < SYSTEM_IMAGE_BLOCK ? (DWORD)ullLeft : SYSTEM_IMAGE_BLOCK;
        if (!ReadFile(m_hFile, pBlock, SYSTEM_IMAGE_BLOCK, &dwRead, NULL) || dwRead < dwNeeded) {
            RETAILMSG(1, (TEXT("%04d Error File Read.\r\n"), __LINE__));
            ReportLongCode(u"(KER-0004)", MSG_LONG_CODE);
            CloseHandle(hDisk);
            LocalFree(pBlock);
            return FALSE;
        }
        // Where the package ends inside the padding the rest of the block is blank, never the previous
        // block's bytes.
        if (dwRead < SYSTEM_IMAGE_BLOCK)
            memset(pBlock + dwRead, 0, SYSTEM_IMAGE_BLOCK - dwRead);

        PageWriteRequest request;
        request.dwPageAddress = (DWORD)(NAND_IMAGE_FIRST_PAGE + NAND_PAGES_PER_BLOCK * i);
        request.dwPageCount = NAND_PAGES_PER_BLOCK;
        request.dwDataAddress = 0;
        DWORD dwReturned = 0;
        BOOL bOk = ToDeviceAddress(pBlock, &request.dwDataAddress)
            && DeviceIoControl(hDisk, IOCTL_DISK_WRITE_PAGES, &request, sizeof(request), NULL, sizeof(DWORD), &dwReturned, NULL);
        if (!bOk) {
            RETAILMSG(1, (TEXT("%04d Error  : Nand_HDWritePage Error : pageaddr:%x, buf:%x\r\n"), __LINE__,
                request.dwPageAddress, request.dwDataAddress));
            ReportLongCode(u"(KER-0005)", MSG_LONG_CODE);
            CloseHandle(hDisk);
            LocalFree(pBlock);
            return FALSE;
        }
        ReportProgress(95, SYSTEM_IMAGE_BLOCK * i);
    }

    ReportProgress(95, size);
    CloseHandle(hDisk);
    LocalFree(pBlock);
    m_nProgressBase = m_nProgress;
    RETAILMSG(1, (TEXT("%04d Kernel Write Done.\r\n"), __LINE__));
    return TRUE;
}
