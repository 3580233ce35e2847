// The renderer's two allocators of display-device memory and their samples. VideoAllocator is lent to
// the decoder: the codec writes pictures into its block and the decoder describes each one on a
// DecodedFrameSample. LCDImageAllocator holds the two display buffers the scaler writes and the LCD
// controller scans out.
#pragma once

#include <new>

#include "decoded_frame.h"
#include "output_geometry.h"
#include "physmem_allocator.h"
#include "picture_descriptor.h"

// The display device's memory pools.
constexpr DWORD DISPLAY_POOL_PICTURES = 0;
constexpr DWORD DISPLAY_POOL_SCREEN = 1;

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

    // The picture as last described; kept across reuse until the next description overwrites it.
    FrameDescriptor Descriptor() const;
    RECT CropRect() const { return m_rcCrop; }

private:
    DWORD m_dwY {}, m_dwU {}, m_dwV {};
    DWORD m_dwWidth {}, m_dwHeight {};
    DWORD m_dwScanMode {};
    RECT m_rcCrop {};
    DWORD m_dwContext1 {}, m_dwContext2 {};
    FRAME_RELEASE_CALLBACK m_pfnRelease {};
};

// Where the scaler put the picture on the screen, written by Receive and read at presentation.
class LCDImageSample final : public PhysMemSample {
public:
    LCDImageSample(PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical);

    void SetPlacement(const OutputRect& placement) { m_Placement = placement; }
    OutputRect Placement() const { return m_Placement; }

private:
    OutputRect m_Placement {};
};

// A PhysMemAllocator whose block comes from one pool of "MSC0:" and whose samples are of class S.
template <class S, DWORD Pool>
class DisplayPoolAllocator : public PhysMemAllocator {
public:
    DisplayPoolAllocator(LPCWSTR pName, HRESULT* phr, HANDLE hDevice) : PhysMemAllocator(pName, nullptr, phr), m_hDevice(hDevice) {}
    // A block still held at destruction goes back to the device, which would otherwise keep it
    // until the program ends.
    ~DisplayPoolAllocator() override { ReleaseBlock(); }

    void SetDeviceHandle(HANDLE hDevice) { m_hDevice = hDevice; }

protected:
    DWORD AllocateBlock(DWORD size, DWORD* pdwVirtual) override { return RequestDeviceMemory(m_hDevice, Pool, size, pdwVirtual); }
    void FreeBlock(DWORD physical, DWORD virtualAddress) override { ReturnDeviceMemory(m_hDevice, Pool, physical, virtualAddress); }
    PhysMemSample* CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical) override
    {
        auto* sample = new (std::nothrow) S(this, phr, reinterpret_cast<LPBYTE>(uintptr_t(virtualAddress)), length, physical);
        if (sample && FAILED(*phr)) {
            delete sample;
            return nullptr;
        }
        return sample;
    }

private:
    HANDLE m_hDevice;
};

// Decoded pictures: lent to the decoder; the device handle comes with NotifyAllocator.
class VideoAllocator final : public DisplayPoolAllocator<DecodedFrameSample, DISPLAY_POOL_PICTURES> {
public:
    explicit VideoAllocator(HRESULT* phr) : DisplayPoolAllocator(u"VideoAllocator", phr, nullptr) {}
};

// Display buffers: two of 2 MiB while the renderer is not stopped.
class LCDImageAllocator final : public DisplayPoolAllocator<LCDImageSample, DISPLAY_POOL_SCREEN> {
public:
    static constexpr LONG BUFFERS = 2;
    LCDImageAllocator(HRESULT* phr, HANDLE hDevice) : DisplayPoolAllocator(u"LCDImageAllocator", phr, hDevice) {}
};
