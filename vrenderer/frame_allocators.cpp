/*
 * Turns a decoded sample's picture into the renderer's FrameDescriptor and builds the
 * display-buffer samples.
 */
#include "frame_allocators.h"

FrameDescriptor DescriptorOf(const DecodedFrameSample& sample)
{
    const DecodedPicture& picture = sample.Picture();
    // Filled by position: the order must match FrameDescriptor's members.
    return { picture.dwY, picture.dwU, picture.dwV, picture.dwWidth, picture.dwHeight, picture.dwScanMode, DWORD(picture.rcCrop.right),
        DWORD(picture.rcCrop.bottom) };
}

LCDImageSample::LCDImageSample(PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical)
    : PhysMemSample(nullptr, pAllocator, phr, pBuffer, length, physical)
{
}
