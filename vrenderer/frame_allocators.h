// The renderer's two allocators of display-device memory and their samples. VideoAllocator is lent to
// the decoder: the codec writes pictures into its block and the decoder describes each one on a
// DecodedFrameSample (devmem/). LCDImageAllocator holds the two display buffers the scaler writes and the LCD
// controller scans out.
#pragma once

#include <new>

#include "decoded_frame_sample.h"
#include "output_geometry.h"
#include "physmem_allocator.h"
#include "picture_descriptor.h"

// The display device's memory pools.
constexpr DWORD DISPLAY_POOL_PICTURES = 0;
constexpr DWORD DISPLAY_POOL_SCREEN = 1;

// What the renderer reads of a decoded-picture sample: the addresses, size and scan mode as described
// and, of the crop, the amounts cut away on the right and at the bottom.
FrameDescriptor DescriptorOf(const DecodedFrameSample& sample);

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
