#include "engine/package_checksum.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Packages run to hundreds of MiB, so the sum must keep up with reading them. The 32-bit total wraps exactly as a byte-by-byte sum would: the partial sums
// below are wider and only their low 32 bits are kept.
#if defined(__x86_64__)
// PSADBW against zero adds each 8 bytes into a 64-bit lane: one instruction per 16 (or 32) bytes.
__attribute__((target("avx2"))) static uint32_t SumBytesAvx2(const uint8_t* pData, size_t cbData)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc0 = zero, acc1 = zero;
    size_t i = 0;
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
    uint64_t ullSum = (uint64_t)_mm_cvtsi128_si64(half) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half));
    for (; i < cbData; ++i)
        ullSum += pData[i];
    return (uint32_t)ullSum;
}

static uint32_t SumBytesSse2(const uint8_t* pData, size_t cbData)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i acc0 = zero, acc1 = zero;
    size_t i = 0;
    for (; i + 64 <= cbData; i += 64) {
        __m128i a = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i)), zero);
        __m128i b = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 16)), zero);
        __m128i c = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 32)), zero);
        __m128i d = _mm_sad_epu8(_mm_loadu_si128((const __m128i*)(pData + i + 48)), zero);
        acc0 = _mm_add_epi64(acc0, _mm_add_epi64(a, b));
        acc1 = _mm_add_epi64(acc1, _mm_add_epi64(c, d));
    }
    __m128i acc = _mm_add_epi64(acc0, acc1);
    uint64_t ullSum = (uint64_t)_mm_cvtsi128_si64(acc) + (uint64_t)_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc));
    for (; i < cbData; ++i)
        ullSum += pData[i];
    return (uint32_t)ullSum;
}

static uint32_t SumBytes(const uint8_t* pData, size_t cbData)
{
    static const bool s_bAvx2 = __builtin_cpu_supports("avx2");
    return s_bAvx2 ? SumBytesAvx2(pData, cbData) : SumBytesSse2(pData, cbData);
}
#else
// Runs of 256 bytes, whose sum fits 16 bits (256 * 255 < 65536): a loop of known length over
// 16-bit lanes that the compiler turns into vector adds.
static uint32_t SumBytes(const uint8_t* pData, size_t cbData)
{
    uint32_t dwSum = 0;
    size_t cbRuns = cbData & ~(size_t)255;
    for (size_t i = 0; i < cbRuns; i += 256) {
        uint16_t wRun = 0;
        for (size_t j = 0; j < 256; ++j)
            wRun += pData[i + j];
        dwSum += wRun;
    }
    for (size_t i = cbRuns; i < cbData; ++i)
        dwSum += pData[i];
    return dwSum;
}
#endif

uint32_t PackageChecksumAdd(uint32_t sum, const uint8_t* data, size_t size)
{
    return sum + SumBytes(data, size);
}
