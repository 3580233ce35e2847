// What the checking sink lends a hardware decoder: an allocator of device memory from the display
// device's pool 0 (where the renderer's decoded pictures live too) whose samples are the renderer's
// kind, DecodedFrameSample. Test equipment: it reads the described picture back out of
// the block to checksum it, which no filter under test ever does.
#pragma once

#include <cstdint>

#include "decoded_frame_sample.h"
#include "physmem_allocator.h"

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
    Picture Checksum(const DecodedFrameSample& sample);

protected:
    DWORD AllocateBlock(DWORD size, DWORD* pdwVirtual) override;
    void FreeBlock(DWORD physical, DWORD virtualAddress) override;
    PhysMemSample* CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical) override;

private:
    HANDLE m_hDisplay;
};
