#include "engine/zip_archive.h"

#include <cstring>
#include <new>

#include <minizip/unzip.h>

// ---- input functions ------------------------------------------------------------------------------
// The zip library reads through these, so every read and seek is a platform file call on the device
// path (or a copy out of memory).

enum StreamKind {
    STREAM_HANDLE,  // the caller's handle; the archive starts at m_ullBase
    STREAM_FILE,    // a file the reader opened itself
    STREAM_MEMORY,
};

struct ZipArchive::Stream {
    StreamKind kind;
    HANDLE hFile;
    ULONGLONG ullBase;
    const BYTE* pData;
    ULONGLONG cbData;
    ULONGLONG ullPos;
    int nError;
};

static bool SeekAbsolute(HANDLE hFile, ULONGLONG ullPos)
{
    LONG lHigh = (LONG)(ullPos >> 32);
    DWORD dwLow = SetFilePointer(hFile, (LONG)(DWORD)ullPos, &lHigh, FILE_BEGIN);
    return !(dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR);
}

static bool QueryPosition(HANDLE hFile, DWORD dwMethod, ULONGLONG* pullPos)
{
    LONG lHigh = 0;
    SetLastError(NO_ERROR);
    DWORD dwLow = SetFilePointer(hFile, 0, &lHigh, dwMethod);
    if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return false;
    *pullPos = ((ULONGLONG)(DWORD)lHigh << 32) | dwLow;
    return true;
}

static voidpf ZCALLBACK StreamOpen(voidpf opaque, const void* filename, int mode)
{
    ZipArchive::Stream* pStream = (ZipArchive::Stream*)opaque;
    if (pStream->kind == STREAM_FILE) {
        pStream->hFile = CreateFileW((LPCWSTR)filename, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, NULL);
        if (pStream->hFile == INVALID_HANDLE_VALUE)
            return NULL;
    }
    return pStream;
}

static uLong ZCALLBACK StreamRead(voidpf opaque, voidpf stream, void* buf, uLong size)
{
    ZipArchive::Stream* pStream = (ZipArchive::Stream*)stream;
    if (pStream->kind == STREAM_MEMORY) {
        ULONGLONG ullLeft = pStream->cbData - pStream->ullPos;
        uLong cb = size < ullLeft ? size : (uLong)ullLeft;
        memcpy(buf, pStream->pData + pStream->ullPos, cb);
        pStream->ullPos += cb;
        return cb;
    }
    DWORD dwRead = 0;
    if (size > 0xFFFFFFFFu || !ReadFile(pStream->hFile, buf, (DWORD)size, &dwRead, NULL)) {
        pStream->nError = 1;
        return 0;
    }
    return dwRead;
}

static uLong ZCALLBACK StreamWrite(voidpf opaque, voidpf stream, const void* buf, uLong size)
{
    return 0; // the reader never writes
}

static ZPOS64_T ZCALLBACK StreamTell(voidpf opaque, voidpf stream)
{
    ZipArchive::Stream* pStream = (ZipArchive::Stream*)stream;
    if (pStream->kind == STREAM_MEMORY)
        return pStream->ullPos;
    ULONGLONG ullPos = 0;
    if (!QueryPosition(pStream->hFile, FILE_CURRENT, &ullPos) || ullPos < pStream->ullBase) {
        pStream->nError = 1;
        return (ZPOS64_T)-1;
    }
    return ullPos - pStream->ullBase;
}

static long ZCALLBACK StreamSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin)
{
    ZipArchive::Stream* pStream = (ZipArchive::Stream*)stream;
    ULONGLONG ullTarget = 0;
    if (pStream->kind == STREAM_MEMORY) {
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: ullTarget = offset; break;
        case ZLIB_FILEFUNC_SEEK_CUR: ullTarget = pStream->ullPos + offset; break;
        case ZLIB_FILEFUNC_SEEK_END: ullTarget = pStream->cbData + offset; break;
        default: return -1;
        }
        if (ullTarget > pStream->cbData)
            return -1;
        pStream->ullPos = ullTarget;
        return 0;
    }
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        ullTarget = pStream->ullBase + offset;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        if (!QueryPosition(pStream->hFile, FILE_CURRENT, &ullTarget))
            return -1;
        ullTarget += offset;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        // The archive ends with the file.
        if (!QueryPosition(pStream->hFile, FILE_END, &ullTarget))
            return -1;
        ullTarget += offset;
        break;
    default:
        return -1;
    }
    if (!SeekAbsolute(pStream->hFile, ullTarget)) {
        pStream->nError = 1;
        return -1;
    }
    return 0;
}

static int ZCALLBACK StreamClose(voidpf opaque, voidpf stream)
{
    ZipArchive::Stream* pStream = (ZipArchive::Stream*)stream;
    if (pStream->kind == STREAM_FILE && pStream->hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(pStream->hFile);
        pStream->hFile = INVALID_HANDLE_VALUE;
    }
    return 0;
}

static int ZCALLBACK StreamError(voidpf opaque, voidpf stream)
{
    return ((ZipArchive::Stream*)stream)->nError;
}

// ---- the reader -----------------------------------------------------------------------------------

ZipArchive::ZipArchive()
    : m_pStream(NULL)
    , m_hZip(NULL)
    , m_dwCount(0)
    , m_nCurrent(-1)
    , m_nOpenEntry(-1)
    , m_ullEntrySize(0)
    , m_ullDelivered(0)
    , m_bEmpty(false)
{
}

ZipArchive::~ZipArchive()
{
    if (m_hZip) {
        CloseEntry();
        unzClose(m_hZip);
    }
    delete m_pStream;
}

bool ZipArchive::OpenArchive(const void* pOpenName)
{
    zlib_filefunc64_def functions;
    functions.zopen64_file = StreamOpen;
    functions.zread_file = StreamRead;
    functions.zwrite_file = StreamWrite;
    functions.ztell64_file = StreamTell;
    functions.zseek64_file = StreamSeek;
    functions.zclose_file = StreamClose;
    functions.zerror_file = StreamError;
    functions.opaque = m_pStream;

    m_hZip = unzOpen2_64(pOpenName, &functions);
    if (!m_hZip) {
        m_bEmpty = IsEmptyArchive(pOpenName, &functions);
        return m_bEmpty;
    }
    unz_global_info64 info;
    if (unzGetGlobalInfo64(m_hZip, &info) != UNZ_OK) {
        unzClose(m_hZip);
        m_hZip = NULL;
        return false;
    }
    m_dwCount = info.number_entry > 0xFFFFFFFFu ? 0xFFFFFFFFu : (DWORD)info.number_entry;
    return true;
}

// The zip library finds no archive in one that is nothing but its end record (its search takes a
// record at offset 0 for none found). Such an archive is readable and holds no entries: an end
// record at the start, no entries, no central directory, and only its comment behind it.
bool ZipArchive::IsEmptyArchive(const void* pOpenName, void* pFunctions)
{
    zlib_filefunc64_def* functions = (zlib_filefunc64_def*)pFunctions;
    voidpf stream = functions->zopen64_file(functions->opaque, pOpenName, ZLIB_FILEFUNC_MODE_READ);
    if (!stream)
        return false;
    BYTE record[22];
    bool empty = false;
    if (functions->zseek64_file(functions->opaque, stream, 0, ZLIB_FILEFUNC_SEEK_END) == 0) {
        ZPOS64_T size = functions->ztell64_file(functions->opaque, stream);
        if (size != (ZPOS64_T)-1 && size >= sizeof(record)
            && functions->zseek64_file(functions->opaque, stream, 0, ZLIB_FILEFUNC_SEEK_SET) == 0
            && functions->zread_file(functions->opaque, stream, record, sizeof(record)) == sizeof(record)) {
            static const BYTE s_empty[20] = { 'P', 'K', 5, 6 };
            DWORD cbComment = record[20] | (record[21] << 8);
            empty = memcmp(record, s_empty, sizeof(s_empty)) == 0 && size == sizeof(record) + cbComment;
        }
    }
    functions->zclose_file(functions->opaque, stream);
    return empty;
}

ZipArchive* ZipArchive::OpenFromHandle(HANDLE hFile)
{
    ZipArchive* pArchive = new (std::nothrow) ZipArchive();
    if (!pArchive)
        return NULL;
    pArchive->m_pStream = new (std::nothrow) Stream { STREAM_HANDLE, hFile, 0, NULL, 0, 0, 0 };
    if (!pArchive->m_pStream) {
        delete pArchive;
        return NULL;
    }
    if (QueryPosition(hFile, FILE_CURRENT, &pArchive->m_pStream->ullBase))
        pArchive->OpenArchive(pArchive->m_pStream);
    return pArchive;
}

ZipArchive* ZipArchive::OpenFromFile(LPCWSTR pszFile)
{
    ZipArchive* pArchive = new (std::nothrow) ZipArchive();
    if (!pArchive)
        return NULL;
    pArchive->m_pStream = new (std::nothrow) Stream { STREAM_FILE, INVALID_HANDLE_VALUE, 0, NULL, 0, 0, 0 };
    if (!pArchive->m_pStream) {
        delete pArchive;
        return NULL;
    }
    pArchive->OpenArchive(pszFile);
    return pArchive;
}

ZipArchive* ZipArchive::OpenFromMemory(const void* pData, DWORD cbData)
{
    ZipArchive* pArchive = new (std::nothrow) ZipArchive();
    if (!pArchive)
        return NULL;
    pArchive->m_pStream = new (std::nothrow) Stream { STREAM_MEMORY, INVALID_HANDLE_VALUE, 0, (const BYTE*)pData, cbData, 0, 0 };
    if (!pArchive->m_pStream) {
        delete pArchive;
        return NULL;
    }
    pArchive->OpenArchive(pArchive->m_pStream);
    return pArchive;
}

bool ZipArchive::GoToEntry(DWORD dwIndex)
{
    if (!m_hZip || dwIndex >= m_dwCount)
        return false;
    if (m_nCurrent == (LONGLONG)dwIndex)
        return true;
    // The library walks the central directory forwards only.
    if (m_nCurrent < 0 || m_nCurrent > (LONGLONG)dwIndex) {
        if (unzGoToFirstFile(m_hZip) != UNZ_OK) {
            m_nCurrent = -1;
            return false;
        }
        m_nCurrent = 0;
    }
    while (m_nCurrent < (LONGLONG)dwIndex) {
        if (unzGoToNextFile(m_hZip) != UNZ_OK) {
            m_nCurrent = -1;
            return false;
        }
        ++m_nCurrent;
    }
    return true;
}

void ZipArchive::CloseEntry()
{
    if (m_nOpenEntry >= 0) {
        unzCloseCurrentFile(m_hZip);
        m_nOpenEntry = -1;
    }
}

BOOL ZipArchive::GetEntryInfo(DWORD dwIndex, ZipEntryInfo* pInfo)
{
    pInfo->szName[0] = 0;
    pInfo->bNameTooLong = FALSE;
    pInfo->bDirectory = FALSE;
    pInfo->dwSize = 0;

    CloseEntry();
    if (!GoToEntry(dwIndex))
        return FALSE;
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(m_hZip, &info, NULL, 0, NULL, 0, NULL, 0) != UNZ_OK)
        return FALSE;
    // Files on the device are at most 4 GiB - 1 bytes long.
    if (info.uncompressed_size > 0xFFFFFFFFu)
        return FALSE;
    char* pszZipName = new (std::nothrow) char[info.size_filename + 1];
    if (!pszZipName)
        return FALSE;
    if (unzGetCurrentFileInfo64(m_hZip, &info, pszZipName, info.size_filename + 1, NULL, 0, NULL, 0) != UNZ_OK) {
        delete[] pszZipName;
        return FALSE;
    }
    pszZipName[info.size_filename] = 0;
    // Writers mark a name they stored in UTF-8 with general-purpose bit 11; unmarked names are in the
    // code page of the machine that wrote them, taken to be the device's OEM code page. Reading a
    // marked name in the OEM code page would unpack Korean or Japanese names as strings of symbols.
    UINT uCodePage = (info.flag & ZIP_FLAG_UTF8_NAME) ? CP_UTF8 : CP_OEMCP;
    pInfo->bNameTooLong = !ConvertEntryName(pszZipName, (int)strlen(pszZipName), uCodePage, pInfo->szName, MAX_PATH + 1);

    // Archives written on FAT- or NTFS-style hosts keep DOS attributes in the low byte; the others
    // keep a Unix mode in the upper half. A name that ends in a separator is a folder whatever its
    // attributes say (some writers set none): no file can have such a name.
    BYTE host = (BYTE)(info.version >> 8);
    if (host == 0 || host == 7 || host == 11 || host == 14)
        pInfo->bDirectory = (info.external_fa & 0x10) != 0;
    else
        pInfo->bDirectory = (info.external_fa & 0x40000000u) != 0;
    size_t cbZipName = strlen(pszZipName);
    if (cbZipName > 0 && (pszZipName[cbZipName - 1] == '/' || pszZipName[cbZipName - 1] == '\\'))
        pInfo->bDirectory = TRUE;
    delete[] pszZipName;
    pInfo->dwSize = (DWORD)info.uncompressed_size;
    return TRUE;
}

int ZipArchive::ExtractChunk(DWORD dwIndex, BYTE* pBuffer, DWORD* pcbChunk)
{
    *pcbChunk = 0;
    if (m_nOpenEntry != (LONGLONG)dwIndex) {
        CloseEntry();
        if (!GoToEntry(dwIndex))
            return ZIP_ERROR_NO_ENTRY;
        unz_file_info64 info;
        int nResult = unzGetCurrentFileInfo64(m_hZip, &info, NULL, 0, NULL, 0, NULL, 0);
        if (nResult != UNZ_OK)
            return nResult;
        nResult = unzOpenCurrentFile(m_hZip);
        if (nResult != UNZ_OK)
            return nResult;
        m_nOpenEntry = dwIndex;
        m_ullEntrySize = info.uncompressed_size;
        m_ullDelivered = 0;
    }

    // Never more than the entry's size, and exactly that much over all calls: the caller counts on it.
    DWORD cbFill = 0;
    while (cbFill < ZIP_CHUNK_SIZE && m_ullDelivered < m_ullEntrySize) {
        ULONGLONG ullLeft = m_ullEntrySize - m_ullDelivered;
        unsigned cbWant = ZIP_CHUNK_SIZE - cbFill;
        if (ullLeft < cbWant)
            cbWant = (unsigned)ullLeft;
        int nRead = unzReadCurrentFile(m_hZip, pBuffer + cbFill, cbWant);
        if (nRead <= 0) {
            CloseEntry();
            return nRead < 0 ? nRead : ZIP_ERROR_TRUNCATED;
        }
        cbFill += (DWORD)nRead;
        m_ullDelivered += (ULONGLONG)nRead;
    }
    *pcbChunk = cbFill;
    if (m_ullDelivered < m_ullEntrySize)
        return ZIP_CHUNK_MORE;
    // All of it is here; closing checks it against the entry's CRC.
    m_nOpenEntry = -1;
    int nResult = unzCloseCurrentFile(m_hZip);
    return nResult == UNZ_OK ? ZIP_CHUNK_DONE : nResult;
}

// ---- entry names ----------------------------------------------------------------------------------

static int FindTraversal(LPCWSTR pszName)
{
    // Searched for in this order; the first sequence found wins, wherever it is.
    static const WCHAR* const s_aSteps[] = { u"\\..\\", u"\\../", u"/../", u"/..\\" };
    for (LPCWSTR pszStep : s_aSteps) {
        LPCWSTR pszFound = wcsstr(pszName, pszStep);
        if (pszFound)
            return (int)(pszFound - pszName);
    }
    return -1;
}

BOOL ConvertEntryName(LPCSTR pszZipName, int cbZipName, UINT uCodePage, LPWSTR pszName, int cchName)
{
    pszName[0] = 0;
    if (cbZipName == 0)
        return TRUE;
    int cch = MultiByteToWideChar(uCodePage, 0, pszZipName, cbZipName, pszName, cchName - 1);
    if (cch <= 0) {
        // Too long for the path buffer: refused whole, never cut short into some other name.
        pszName[0] = 0;
        return FALSE;
    }
    pszName[cch] = 0;

    for (;;) {
        size_t cchLen = wcslen(pszName);
        size_t cchDrop = 0;
        if (cchLen >= 2 && pszName[1] == u':') {
            cchDrop = 2;
        } else if (pszName[0] == u'\\' || pszName[0] == u'/') {
            cchDrop = 1;
        } else {
            int nStep = FindTraversal(pszName);
            if (nStep < 0)
                break;
            cchDrop = (size_t)nStep + 4;
        }
        memmove(pszName, pszName + cchDrop, (cchLen - cchDrop + 1) * sizeof(WCHAR));
    }
    return TRUE;
}
