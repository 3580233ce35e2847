#include "decoded_frame_sample.h"

DecodedFrameSample::DecodedFrameSample(PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical)
    : PhysMemSample(nullptr, pAllocator, phr, pBuffer, length, physical)
{
}

STDMETHODIMP DecodedFrameSample::QueryInterface(REFIID riid, void** ppv)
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
STDMETHODIMP_(ULONG) DecodedFrameSample::Release()
{
    const LONG count = InterlockedDecrement(&m_cRef);
    if (count != 0)
        return ULONG(count);
    if (m_pfnRelease)
        m_pfnRelease(m_dwContext1, m_dwContext2);
    InterlockedIncrement(&m_cRef);
    return CMediaSample::Release();
}

STDMETHODIMP DecodedFrameSample::SetFrameAddresses(DWORD y, DWORD u, DWORD v)
{
    m_Picture.dwY = y;
    m_Picture.dwU = u;
    m_Picture.dwV = v;
    m_dwPhysical = y;
    return S_OK;
}

STDMETHODIMP DecodedFrameSample::SetFrameSize(DWORD width, DWORD height)
{
    m_Picture.dwWidth = width;
    m_Picture.dwHeight = height;
    return S_OK;
}

STDMETHODIMP DecodedFrameSample::SetScanMode(DWORD mode)
{
    m_Picture.dwScanMode = mode;
    return S_OK;
}

STDMETHODIMP DecodedFrameSample::SetCropRect(const RECT* rect)
{
    if (!rect)
        return E_FAIL;
    m_Picture.rcCrop = *rect;
    return S_OK;
}

STDMETHODIMP DecodedFrameSample::SetReleaseCallback(FRAME_RELEASE_CALLBACK callback, DWORD context1, DWORD context2)
{
    m_pfnRelease = callback;
    m_dwContext1 = context1;
    m_dwContext2 = context2;
    return S_OK;
}
