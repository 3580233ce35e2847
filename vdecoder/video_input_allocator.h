// The decoder's input allocator: compressed samples straight in the codec's memory, each with room
// in front and, behind the last sample, the codec's own work areas. Lent by the decoder's input pin
// to the upstream filter; no other library uses it.
#pragma once

#include "physmem_allocator.h"

class VideoInputAllocator : public PhysMemAllocator {
public:
    // Room in front of every sample's buffer: the codec wrapper writes headers there in place.
    static constexpr LONG SAMPLE_PREFIX = 8;
    // Bytes behind the last sample for the codec's work areas (the decoder checks they fit).
    static constexpr DWORD CODEC_RESERVE = 0xC0000;

    VideoInputAllocator(HRESULT* phr);
    ~VideoInputAllocator() override;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

    void SetDeviceHandle(HANDLE hDevice) { m_hDevice = hDevice; }
    // The physical address of the codec's reserve behind the samples; 0 without a block.
    DWORD GetReserveAddress();
    // Whether [physical, physical + length) lies inside one sample's slot of the present block.
    BOOL OwnsRange(DWORD physical, LONG length);

protected:
    DWORD AllocateBlock(DWORD size, DWORD* pdwVirtual) override;
    void FreeBlock(DWORD physical, DWORD virtualAddress) override;

private:
    HANDLE m_hDevice;
};
