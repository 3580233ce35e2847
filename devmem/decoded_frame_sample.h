// The sample that carries a decoded picture: it lies in an allocator of device memory lent to the
// decoder, which describes through IDecodedFrame the picture the codec wrote into the frame buffer,
// and gives that frame buffer back to the codec, through the decoder's callback, when its last
// reference goes. The renderer's VideoAllocator makes these samples, and so does the test equipment
// that stands in for the renderer.
#pragma once

#include "decoded_frame.h"
#include "physmem_allocator.h"

// The picture as the decoder last described it.
struct DecodedPicture {
    DWORD dwY, dwU, dwV; // physical addresses; equal chroma addresses mean interleaved Cb/Cr
    DWORD dwWidth;       // also the luma line stride
    DWORD dwHeight;
    DWORD dwScanMode;
    RECT rcCrop; // right and bottom are the amounts cut away, not coordinates
};

class DecodedFrameSample final : public PhysMemSample, public IDecodedFrame {
public:
    DecodedFrameSample(PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    // The last release hands the frame buffer back through the decoder's callback first.
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetFrameAddresses(DWORD y, DWORD u, DWORD v) override;
    STDMETHODIMP SetFrameSize(DWORD width, DWORD height) override;
    STDMETHODIMP SetScanMode(DWORD mode) override;
    STDMETHODIMP SetCropRect(const RECT* rect) override;
    STDMETHODIMP SetReleaseCallback(FRAME_RELEASE_CALLBACK callback, DWORD context1, DWORD context2) override;

    // Kept across reuse: each picture's values stay until the next description overwrites them.
    const DecodedPicture& Picture() const { return m_Picture; }

private:
    DecodedPicture m_Picture {};
    DWORD m_dwContext1 {}, m_dwContext2 {};
    FRAME_RELEASE_CALLBACK m_pfnRelease {};
};
