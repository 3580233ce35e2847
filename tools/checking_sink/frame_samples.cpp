#include "frame_samples.h"

#include <zlib.h>

#include <new>

CheckedFrameSample::CheckedFrameSample(PhysMemAllocator* allocator, HRESULT* phr, LPBYTE buffer, LONG length, DWORD physical)
    : PhysMemSample(nullptr, allocator, phr, buffer, length, physical)
{
}

STDMETHODIMP CheckedFrameSample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IDecodedFrame)
        return GetInterface(static_cast<IDecodedFrame*>(this), ppv);
    return PhysMemSample::QueryInterface(riid, ppv);
}

// The decision rests on this call's own decrement: two references dropped at once from 2 would both
// read 2 beforehand, and the codec would never get its frame buffer back. The one that reaches 0 owns
// the sample: it hands the frame back, then lets the platform's release (from a count of 1 again,
// which nobody else can see) put the sample on its allocator's free list.
STDMETHODIMP_(ULONG) CheckedFrameSample::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0)
        return ULONG(count);
    if (m_pfnRelease)
        m_pfnRelease(m_dwContext1, m_dwContext2);
    InterlockedIncrement(&m_cRef);
    return CMediaSample::Release();
}

STDMETHODIMP CheckedFrameSample::SetFrameAddresses(DWORD y, DWORD u, DWORD v)
{
    m_dwY = y;
    m_dwU = u;
    m_dwV = v;
    m_dwPhysical = y;
    return S_OK;
}

STDMETHODIMP CheckedFrameSample::SetFrameSize(DWORD width, DWORD height)
{
    m_dwWidth = width;
    m_dwHeight = height;
    return S_OK;
}

STDMETHODIMP CheckedFrameSample::SetScanMode(DWORD mode)
{
    m_dwScanMode = mode;
    return S_OK;
}

STDMETHODIMP CheckedFrameSample::SetCropRect(const RECT* rect)
{
    if (!rect)
        return E_FAIL;
    m_rcCrop = *rect;
    return S_OK;
}

STDMETHODIMP CheckedFrameSample::SetReleaseCallback(FRAME_RELEASE_CALLBACK callback, DWORD context1, DWORD context2)
{
    m_pfnRelease = callback;
    m_dwContext1 = context1;
    m_dwContext2 = context2;
    return S_OK;
}

CheckedFrameAllocator::CheckedFrameAllocator(HRESULT* phr)
    : PhysMemAllocator(u"CheckedFrameAllocator", nullptr, phr)
    , m_hDisplay(CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
{
    if (m_hDisplay == INVALID_HANDLE_VALUE && phr)
        *phr = E_FAIL;
}

CheckedFrameAllocator::~CheckedFrameAllocator()
{
    ReleaseBlock();
    if (m_hDisplay != INVALID_HANDLE_VALUE)
        CloseHandle(m_hDisplay);
}

DWORD CheckedFrameAllocator::AllocateBlock(DWORD size, DWORD* pdwVirtual) { return RequestDeviceMemory(m_hDisplay, 0, size, pdwVirtual); }

void CheckedFrameAllocator::FreeBlock(DWORD physical, DWORD virtualAddress) { ReturnDeviceMemory(m_hDisplay, 0, physical, virtualAddress); }

PhysMemSample* CheckedFrameAllocator::CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical)
{
    auto* sample = new (std::nothrow) CheckedFrameSample(this, phr, reinterpret_cast<LPBYTE>(uintptr_t(virtualAddress)), length, physical);
    if (sample && FAILED(*phr)) {
        delete sample;
        return nullptr;
    }
    return sample;
}

CheckedFrameAllocator::Picture CheckedFrameAllocator::Checksum(const CheckedFrameSample& sample)
{
    Picture picture {};
    CAutoLock lock(&m_cs);
    const RECT& crop = sample.m_rcCrop;
    LONGLONG width = LONGLONG(sample.m_dwWidth) - crop.left - crop.right;
    LONGLONG height = LONGLONG(sample.m_dwHeight) - crop.top - crop.bottom;
    if (!m_dwPhysicalBase || width <= 0 || height <= 0 || crop.left < 0 || crop.top < 0 || crop.right < 0 || crop.bottom < 0)
        return picture;
    DWORD stride = sample.m_dwWidth;
    DWORD chroma_rows = DWORD(height + 1) / 2;
    // Both planes must lie inside the block before a byte is read.
    auto inside = [&](DWORD physical, ULONGLONG bytes) {
        return physical >= m_dwPhysicalBase && ULONGLONG(physical - m_dwPhysicalBase) + bytes <= m_dwBlockSize;
    };
    ULONGLONG luma_bytes = ULONGLONG(stride) * ULONGLONG(crop.top + height);
    ULONGLONG chroma_bytes = ULONGLONG(stride) * ULONGLONG(crop.top / 2 + chroma_rows);
    if (!inside(sample.m_dwY, luma_bytes) || !inside(sample.m_dwU, chroma_bytes))
        return picture;
    auto at = [&](DWORD physical) { return reinterpret_cast<const Bytef*>(uintptr_t(m_dwVirtualBase + (physical - m_dwPhysicalBase))); };
    uLong sum = 0;
    const Bytef* luma = at(sample.m_dwY) + size_t(crop.top) * stride + crop.left;
    for (LONGLONG row = 0; row < height; ++row)
        sum = adler32(sum, luma + row * stride, uInt(width));
    uInt chroma_width = uInt((width + 1) / 2 * 2);
    const Bytef* chroma = at(sample.m_dwU) + size_t(crop.top / 2) * stride + (crop.left & ~1);
    for (DWORD row = 0; row < chroma_rows; ++row)
        sum = adler32(sum, chroma + size_t(row) * stride, chroma_width);
    picture.readable = true;
    picture.adler32 = uint32_t(sum);
    picture.size = uint32_t(width * height + chroma_width * chroma_rows);
    picture.width = DWORD(width);
    picture.height = DWORD(height);
    return picture;
}
