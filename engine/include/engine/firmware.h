// CFirmware: the update engine of fwupgrader. The window thread opens and checks a package
// (Initialize, GetHeader) and starts the worker (StartThread); the worker (Firm_Start) verifies the
// checksum and carries out the package's sections in file order, retrying the whole section list
// once after a failure. The worker reports only through notifications to m_hWnd.
#pragma once

#include <string>

#include "windows.h"

#include "engine/firmware_notify.h"
#include "engine/firmware_package.h"

// Notifications to the window. Progress and errors are sent (the worker waits for the window),
// WM_FW_DONE is posted.
#define WM_FW_PROGRESS 3826 // wParam 0, lParam percent 0..100
#define WM_FW_DONE 3827     // wParam 0, lParam 0
#define WM_FW_ERROR 3925    // wParam kind, lParam the message table entry shown

// Kinds of WM_FW_ERROR.
#define FW_ERROR_NOTICE 1  // acknowledge, then the worker carries on
#define FW_ERROR_FATAL 2   // the update has ended in failure
#define FW_ERROR_RETRY 3   // acknowledge, then the section list runs again

// Initialize's answer when the package is ready: one past the last message index.
#define FW_PACKAGE_READY 19

// The package is read in blocks of this size for the checksum, and a copied archive of at most this
// size is unpacked from memory.
#define FW_BLOCK_SIZE 1048576

// The named event an engine holds while its update runs. Two updates at once would interleave two
// firmwares on one device, so a second engine refuses to start while another holds it; a process
// that ends, however it ends, lets go of it.
#define FW_UPDATE_GUARD u"TAVRO_FIRMWARE_UPDATE"

class ZipArchive;

class CFirmware {
public:
    CFirmware();
    virtual ~CFirmware();

    // Opens and checks the package; FW_PACKAGE_READY, or the message index the shell shows
    // (4 incorrect, 5 cannot open, 8 damaged).
    int Initialize(HWND hWnd, LPCWSTR pszFile);
    // The header, or nullptr when its acceptance bits make the package unusable.
    PackageHeader* GetHeader();
    // FALSE when the worker cannot be started; the last error is then ERROR_BUSY when another update
    // is in progress on the device.
    BOOL StartThread();
    BOOL SuspendWorker();
    BOOL ResumeWorker();
    void Close();

    // The worker. Works on g_pFirmware; returns 1 after success.
    static DWORD WINAPI Firm_Start(LPVOID pParam);

    BOOL Firm_CheckSum();
    BOOL Firm_DeleteFileFromList(DWORD size);
    BOOL Firm_Eboot_SPL(DWORD size);
    BOOL Firm_Kernel(DWORD size);
    BOOL Firm_ApplicationCopy(DWORD size);
    BOOL Firm_Application(DWORD size);

    // Unpacks every entry of an open archive below pszRoot. With bTolerant an entry whose file cannot
    // be created is skipped; without it the whole extraction fails. A damaged entry or a failed write
    // fails the extraction either way, and its partial file is removed.
    BOOL ExtractArchive(ZipArchive* pArchive, LPCWSTR pszRoot, void (CFirmware::*pfnProgress)(ULONGLONG, ULONGLONG),
        BOOL bTolerant);
    void ExtractProgress(ULONGLONG ullWritten, ULONGLONG ullTotal);
    static BOOL CreateFolderUsingFilePath(LPCWSTR pszPath);

    HWND m_hWnd;
    HANDLE m_hFile;
    HANDLE m_hThread;
    std::u16string m_strFile;
    int m_nProgress;
    int m_nProgressBase;
    PackageHeader m_Header;
    DWORD m_dwSectionSize;

private:
    // Held from StartThread until Close: the device-wide mark of an update in progress.
    HANDLE m_hUpdateGuard;

    // Carries out one section by its type; false when the section failed.
    BOOL RunSection(const SectionHeader& section);
    // Positions the package at the first SectionHeader and reads it; FALSE when it cannot be read whole.
    BOOL ReadFirstSection(SectionHeader& section);
    // A section header that cannot be read whole ends the update in failure, the package kept.
    DWORD EndUnreadableHeader();
    // Closes the package and marks it none.
    void ClosePackage();
    // True when the package still holds `size` bytes behind the current position. A section that
    // declares more than that was built wrong: its steps refuse it before allocating or writing.
    BOOL PackageHolds(DWORD size);

    // m_nProgressBase + trunc(weight * done / dataLength), sent when it changed.
    void ReportProgress(int nWeight, ULONGLONG ullDone);
    void SendProgress(int nPercent);
    // Copies a "(XXX-XXXX)" code over entry 14's placeholder and shows nMessage (14, or 7 for the two
    // write failures) for acknowledgement.
    void ReportLongCode(LPCWSTR pszCode, int nMessage);
    // Copies a four-digit code over entry 13's placeholder and shows entry 13.
    void ReportShortCode(LPCWSTR pszCode);
    void SendError(WPARAM kind, int nMessage);
};

extern CFirmware* g_pFirmware;
// The device's USB product identifier, read by the shell at start.
extern DWORD g_dwProductId;
