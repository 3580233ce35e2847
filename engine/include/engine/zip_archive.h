// The archive reader the installation steps unpack with: a zip archive read through the platform's
// own file calls (so the device's fault points apply to it), from an open package handle, from a
// file, or from a block of memory. Entries are addressed by index in central-directory order and
// extracted in chunks into the caller's 16 KiB buffer.
#pragma once

#include "windows.h"

#define ZIP_CHUNK_SIZE 16384

// ExtractChunk results. Errors are negative: the zip library's own codes (-3 corrupt data, -105
// checksum mismatch, ...) or ZIP_ERROR_TRUNCATED when the data ends before the entry's size.
#define ZIP_CHUNK_DONE 0   // this call delivered the entry's last part
#define ZIP_CHUNK_MORE 1   // the buffer is full and more follows
#define ZIP_ERROR_TRUNCATED (-200)
#define ZIP_ERROR_NO_ENTRY (-201)

struct ZipEntryInfo {
    WCHAR szName[MAX_PATH + 1]; // cleaned entry name (drive prefixes, leading separators, traversal removed)
    BOOL bNameTooLong;          // the name does not fit MAX_PATH characters; szName is then empty
    BOOL bDirectory;
    DWORD dwSize;               // uncompressed size
};

class ZipArchive {
public:
    // Every open yields a reader (nullptr only when no memory is left); an archive that cannot be
    // read behaves as one without entries.
    //
    // From the package: the archive starts at the handle's current position and ends with the file;
    // offsets inside it count from its first byte. The handle stays the caller's.
    static ZipArchive* OpenFromHandle(HANDLE hFile);
    // Opens the file for reading (others may read it too) and closes it when the reader closes.
    static ZipArchive* OpenFromFile(LPCWSTR pszFile);
    // A block that holds the whole archive; it must outlive the reader.
    static ZipArchive* OpenFromMemory(const void* pData, DWORD cbData);
    ~ZipArchive();

    // FALSE when the bytes given are no readable archive (the reader then has no entries).
    BOOL IsOpen() const { return m_hZip != NULL || m_bEmpty; }
    DWORD GetEntryCount() const { return m_dwCount; }
    // FALSE when the entry cannot be read; pInfo then holds an empty name and size 0.
    BOOL GetEntryInfo(DWORD dwIndex, ZipEntryInfo* pInfo);
    // Delivers the next part of entry dwIndex's data into pBuffer (ZIP_CHUNK_SIZE bytes). Asking for
    // another entry abandons the one being read. The data delivered over all calls is exactly the
    // entry's size; *pcbChunk is the length of this part.
    int ExtractChunk(DWORD dwIndex, BYTE* pBuffer, DWORD* pcbChunk);

    struct Stream;

private:
    ZipArchive();
    bool OpenArchive(const void* pOpenName);
    static bool IsEmptyArchive(const void* pOpenName, void* pFunctions);
    bool GoToEntry(DWORD dwIndex);
    void CloseEntry();

    Stream* m_pStream;
    void* m_hZip;
    DWORD m_dwCount;
    LONGLONG m_nCurrent;      // entry the library is positioned at, -1 for none
    LONGLONG m_nOpenEntry;    // entry being extracted, -1 for none
    ULONGLONG m_ullEntrySize;
    ULONGLONG m_ullDelivered;
    bool m_bEmpty;            // a readable archive of no entries, which the zip library does not open
};

// General-purpose flag bit 11 of an entry: its name (and comment) are UTF-8.
#define ZIP_FLAG_UTF8_NAME 0x0800

// Turns an entry's 8-bit name (in uCodePage: CP_UTF8 for a name flagged as UTF-8, else CP_OEMCP)
// into the name it is unpacked under: drive prefixes, leading separators and everything up to a
// "..\"-style step are dropped until none is left. FALSE when the name does not fit cchName - 1
// characters (pszName is then empty).
BOOL ConvertEntryName(LPCSTR pszZipName, int cbZipName, UINT uCodePage, LPWSTR pszName, int cchName);
