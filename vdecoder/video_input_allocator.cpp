/*
 * Gets one block of device memory that holds the sample slots and then the codec's reserve, and
 * answers address questions about it under the allocator's lock. The device handle must be set
 * before the block is allocated.
 */
#include "video_input_allocator.h"

VideoInputAllocator::VideoInputAllocator(HRESULT* phr)
    : PhysMemAllocator(u"VideoInputAllocator", nullptr, phr)
    , m_hDevice(0)
{
}

// The block goes back to the codec here too: an allocator dropped while still committed would
// otherwise keep its device memory until the program ends.
VideoInputAllocator::~VideoInputAllocator() { ReleaseBlock(); }

STDMETHODIMP VideoInputAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest)
        return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pRequest;
    // Overrides the prefix in a copy, so the caller's request stays as it was.
    request.cbPrefix = SAMPLE_PREFIX;
    return PhysMemAllocator::SetProperties(&request, pActual);
}

DWORD VideoInputAllocator::AllocateBlock(DWORD size, DWORD* pdwVirtual)
{
    // Adding the reserve would wrap past 32 bits and ask for a tiny block.
    if (size > 0xFFFFFFFF - CODEC_RESERVE)
        return 0;
    return RequestDeviceMemory(m_hDevice, 0, size + CODEC_RESERVE, pdwVirtual);
}

void VideoInputAllocator::FreeBlock(DWORD physical, DWORD virtualAddress) { ReturnDeviceMemory(m_hDevice, 0, physical, virtualAddress); }

DWORD VideoInputAllocator::GetReserveAddress()
{
    CAutoLock lock(&m_cs);
    if (!m_dwPhysicalBase)
        return 0;
    return m_dwPhysicalBase + DWORD(m_lAllocated) * DWORD(AlignedSampleSize());
}

BOOL VideoInputAllocator::OwnsRange(DWORD physical, LONG length)
{
    CAutoLock lock(&m_cs);
    if (!m_dwPhysicalBase || length < 0 || physical < m_dwPhysicalBase)
        return FALSE;
    LONG aligned = AlignedSampleSize();
    DWORD offset = physical - m_dwPhysicalBase;
    if (aligned <= 0 || offset >= DWORD(m_lAllocated) * DWORD(aligned))
        return FALSE;
    // With slots of 0x1000, offset 0x1800 gives an end of 0x2000: a length of 0x800 fits, 0x801
    // does not.
    DWORD slot_end = (offset / DWORD(aligned) + 1) * DWORD(aligned);
    return ULONGLONG(offset) + ULONGLONG(length) <= slot_end;
}
