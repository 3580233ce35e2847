/*
 * Lends samples backed by display device memory and checksums the NV12 pictures their descriptors
 * name. The display handle opened by the constructor serves both allocating and freeing, so it
 * must outlive the block. Checksum translates physical plane addresses into the block's virtual
 * mapping, after checking that both planes lie within it.
 */
#include "frame_samples.h"

#include <zlib.h>

#include <new>

CheckedFrameAllocator::CheckedFrameAllocator(HRESULT* phr)
    : PhysMemAllocator(u"CheckedFrameAllocator", nullptr, phr)
    , m_hDisplay(CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (m_hDisplay == INVALID_HANDLE_VALUE && phr)
        *phr = E_FAIL;
}

CheckedFrameAllocator::~CheckedFrameAllocator()
{
    // Must run here, before the handle closes: FreeBlock needs m_hDisplay, and a base-class
    // destructor could no longer reach this override.
    ReleaseBlock();
    if (m_hDisplay != INVALID_HANDLE_VALUE)
        CloseHandle(m_hDisplay);
}

DWORD CheckedFrameAllocator::AllocateBlock(DWORD size, DWORD* pdwVirtual) { return RequestDeviceMemory(m_hDisplay, 0, size, pdwVirtual); }

void CheckedFrameAllocator::FreeBlock(DWORD physical, DWORD virtualAddress) { ReturnDeviceMemory(m_hDisplay, 0, physical, virtualAddress); }

PhysMemSample* CheckedFrameAllocator::CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical)
{
    auto* sample = new (std::nothrow) DecodedFrameSample(this, phr, reinterpret_cast<LPBYTE>(uintptr_t(virtualAddress)), length, physical);
    // The sample's constructor reports failure through phr, which must not be null.
    if (sample && FAILED(*phr)) {
        delete sample;
        return nullptr;
    }
    return sample;
}

CheckedFrameAllocator::Picture CheckedFrameAllocator::Checksum(const DecodedFrameSample& sample)
{
    Picture picture {};
    CAutoLock lock(&m_cs);
    const DecodedPicture& described = sample.Picture();
    const RECT& crop = described.rcCrop;
    LONGLONG width = LONGLONG(described.dwWidth) - crop.left - crop.right;
    LONGLONG height = LONGLONG(described.dwHeight) - crop.top - crop.bottom;
    // The crop fields are margins, not coordinates: height 1088 with bottom 8 leaves 1080. The
    // 64-bit arithmetic lets oversized margins come out negative and be refused here, with
    // readable still false.
    if (!m_dwPhysicalBase || width <= 0 || height <= 0 || crop.left < 0 || crop.top < 0 || crop.right < 0 || crop.bottom < 0)
        return picture;
    DWORD stride = described.dwWidth;
    DWORD chroma_rows = DWORD(height + 1) / 2;
    // Both planes must lie inside the block before a byte is read.
    auto inside = [&](DWORD physical, ULONGLONG bytes) {
        // The comparison comes first because the unsigned subtraction would wrap for an address
        // below the base.
        return physical >= m_dwPhysicalBase && ULONGLONG(physical - m_dwPhysicalBase) + bytes <= m_dwBlockSize;
    };
    ULONGLONG luma_bytes = ULONGLONG(stride) * ULONGLONG(crop.top + height);
    ULONGLONG chroma_bytes = ULONGLONG(stride) * ULONGLONG(crop.top / 2 + chroma_rows);
    if (!inside(described.dwY, luma_bytes) || !inside(described.dwU, chroma_bytes))
        return picture;
    auto at = [&](DWORD physical) { return reinterpret_cast<const Bytef*>(uintptr_t(m_dwVirtualBase + (physical - m_dwPhysicalBase))); };
    uLong sum = 0;
    const Bytef* luma = at(described.dwY) + size_t(crop.top) * stride + crop.left;
    // Carrying the sum from row to row gives the same value as one pass over the tightly packed
    // cropped picture.
    for (LONGLONG row = 0; row < height; ++row)
        sum = adler32(sum, luma + row * stride, uInt(width));
    // Chroma is interleaved in two-byte pairs, one per two pixels, so an odd width rounds up: 5
    // pixels need 6 bytes. The left margin rounds down to a pair's start, 3 becoming 2.
    uInt chroma_width = uInt((width + 1) / 2 * 2);
    const Bytef* chroma = at(described.dwU) + size_t(crop.top / 2) * stride + (crop.left & ~1);
    for (DWORD row = 0; row < chroma_rows; ++row)
        sum = adler32(sum, chroma + size_t(row) * stride, chroma_width);
    picture.readable = true;
    picture.adler32 = uint32_t(sum);
    // A 5 by 5 picture counts 25 luma bytes plus 6 * 3 chroma bytes, 43 in all.
    picture.size = uint32_t(width * height + chroma_width * chroma_rows);
    picture.width = DWORD(width);
    picture.height = DWORD(height);
    return picture;
}
