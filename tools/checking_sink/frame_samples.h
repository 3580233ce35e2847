// What the checking sink lends a hardware decoder: an allocator of device memory from the display
// device's pool 0 (where the renderer's decoded pictures live too) whose samples answer
// IDecodedFrame, as the renderer's will. Test equipment: it reads the described picture back out of
// the block to checksum it, which no filter under test ever does.
#pragma once

#include <cstdint>

#include "decoded_frame.h"
#include "physmem_allocator.h"

class CheckedFrameSample final : public PhysMemSample, public IDecodedFrame {
public:
    CheckedFrameSample(PhysMemAllocator* allocator, HRESULT* phr, LPBYTE buffer, LONG length, DWORD physical);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
    // The last release hands the frame buffer back through the decoder's callback first.
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetFrameAddresses(DWORD y, DWORD u, DWORD v) override;
    STDMETHODIMP SetFrameSize(DWORD width, DWORD height) override;
    STDMETHODIMP SetScanMode(DWORD mode) override;
    STDMETHODIMP SetCropRect(const RECT* rect) override;
    STDMETHODIMP SetReleaseCallback(FRAME_RELEASE_CALLBACK callback, DWORD context1, DWORD context2) override;

    DWORD m_dwY {}, m_dwU {}, m_dwV {};
    DWORD m_dwWidth {}, m_dwHeight {};
    DWORD m_dwScanMode {};
    RECT m_rcCrop {};

private:
    FRAME_RELEASE_CALLBACK m_pfnRelease {};
    DWORD m_dwContext1 {}, m_dwContext2 {};
};

class CheckedFrameAllocator final : public PhysMemAllocator {
public:
    explicit CheckedFrameAllocator(HRESULT* phr);
    ~CheckedFrameAllocator() override;

    struct Picture {
        bool readable;
        uint32_t size;    // bytes of the cropped NV12 picture
        uint32_t adler32; // as framecrc computes it
        DWORD width, height;
    };
    // Checksums the cropped picture a sample describes, read from this allocator's block.
    Picture Checksum(const CheckedFrameSample& sample);

protected:
    DWORD AllocateBlock(DWORD size, DWORD* pdwVirtual) override;
    void FreeBlock(DWORD physical, DWORD virtualAddress) override;
    PhysMemSample* CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical) override;

private:
    HANDLE m_hDisplay;
};
