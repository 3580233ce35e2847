// Opening and checking a package: size, model, acceptance bits, and the checksum over everything
// behind the header.
#include "engine/firmware.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "updater/message_catalogue.h"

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

// Adds the bytes of one block to the checksum. Packages run to hundreds of MiB, so this must keep up
// with reading them. The 32-bit total wraps exactly as a byte-by-byte sum would: the partial sums
// below are wider and only their low 32 bits are kept.
#if defined(__x86_64__)
// PSADBW against zero adds each 8 bytes into a 64-bit lane: one instruction per 16 (or 32) bytes.
__attribute__((target("avx2"))) static DWORD SumBytesAvx2(const BYTE* pData, DWORD cbData)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero, acc1 = zero;
    DWORD i = 0;
    for (; i + 128 <= cbData; i += 128) {
        __m256i a = _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(pData + i)), zero);
        __m256i b = _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(pData + i + 32)), zero);
        __m256i c = _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(pData + i + 64)), zero);
        __m256i d = _mm256_sad_epu8(_mm256_loadu_si256((const __m256i*)(pData + i + 96)), zero);
        acc0 = _mm256_add_epi64(acc0, _mm256_add_epi64(a, b));
        acc1 = _mm256_add_epi64(acc1, _mm256_add_epi64(c, d));
    }
    __m256i acc = _mm256_add_epi64(acc0, acc1);
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    ULONGLONG ullSum = (ULONGLONG)_mm_cvtsi128_si64(half) + (ULONGLONG)_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half));
    for (; i < cbData; ++i)
        ullSum += pData[i];
    return (DWORD)ullSum;
}

static DWORD SumBytesSse2(const BYTE* pData, DWORD cbData)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero;
    DWORD i = 0;
    for (; i + 64 <= cbData; i += 64) {
        __m128i a = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i)), zero);
        __m128i b = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 16)), zero);
        __m128i c = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 32)), zero);
        __m128i d = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 48)), zero);
        acc0 = _mm_add_epi64(acc0, _mm_add_epi64(a, b));
        acc1 = _mm_add_epi64(acc1, _mm_add_epi64(c, d));
    }
    __m128i acc = _mm_add_epi64(acc0, acc1);
    ULONGLONG ullSum = (ULONGLONG)_mm_cvtsi128_si64(acc) + (ULONGLONG)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
    for (; i < cbData; ++i)
        ullSum += pData[i];
    return (DWORD)ullSum;
}

static DWORD SumBytes(const BYTE* pData, DWORD cbData)
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2 ? SumBytesAvx2(pData, cbData) : SumBytesSse2(pData, cbData);
}
#else
// Runs of 256 bytes, whose sum fits 16 bits (256 * 255 < 65536): a loop of known length over
// 16-bit lanes that the compiler turns into vector adds.
static DWORD SumBytes(const BYTE* pData, DWORD cbData)
{
    DWORD dwSum = 0;
    DWORD cbRuns = cbData & ~(DWORD)255;
    for (DWORD i = 0; i < cbRuns; i += 256) {
        WORD wRun = 0;
        for (DWORD j = 0; j < 256; ++j)
            wRun += pData[i + j];
        dwSum += wRun;
    }
    for (DWORD i = cbRuns; i < cbData; ++i)
        dwSum += pData[i];
    return dwSum;
}
#endif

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
        dwSum += SumBytes(pBuffer, dwRead);
        dwTotal += dwRead;
        ReportProgress(5, dwTotal);
    }

    RETAILMSG(1, (TEXT("%04d Read \"%s\" File Done.()\r\n"), __LINE__, m_strFile.c_str()));
    LocalFree(pBuffer);
    return dwSum == m_Header.checksum;
}
