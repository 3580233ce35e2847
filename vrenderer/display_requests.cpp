/*
 * Turns a picture's description into a scaler request and gives register access through a mapped
 * window of physical memory. What ReadBufferDescriptor extracts is what FillConvertFrame takes,
 * once the caller has worked out a visible size and a placement. The window has to be opened
 * before use: until then reads give 0 and writes do nothing.
 */
#include "display_requests.h"

#include <cstring>

#include "pkfuncs.h"

BOOL ReadBufferDescriptor(const BYTE* buffer, LONG length, FrameDescriptor* descriptor)
{
    if (!buffer || length < BUFFER_DESCRIPTOR_SIZE)
        return FALSE;
    // Copying bytes keeps each read valid whatever the buffer's alignment; the last word, at 0x24,
    // ends exactly at BUFFER_DESCRIPTOR_SIZE.
    auto word = [buffer](int offset) {
        DWORD value;
        std::memcpy(&value, buffer + offset, sizeof value);
        return value;
    };
    descriptor->dwYAddress = word(0x00);
    descriptor->dwUAddress = word(0x04);
    descriptor->dwVAddress = word(0x08);
    descriptor->dwWidth = word(0x0C);
    descriptor->dwHeight = word(0x10);
    descriptor->dwScanMode = word(0x14);
    descriptor->dwCropRight = word(0x1C);
    descriptor->dwCropBottom = word(0x24);
    return TRUE;
}

MSC_CONVERT_FRAME_REQUEST FillConvertFrame(const FrameDescriptor& frame, DWORD visibleWidth, DWORD visibleHeight,
    DWORD sourceFormatCode, DWORD displayBuffer, const OutputRect& placement)
{
    const DWORD width = DWORD(placement.width), height = DWORD(placement.height);
    const bool interleaved = frame.dwUAddress == frame.dwVAddress;
    MSC_CONVERT_FRAME_REQUEST request {};
    request.dwDestination[0] = displayBuffer;
    request.dwDestination[1] = displayBuffer + width * height;
    request.dwDestination[2] = displayBuffer + width * height;
    request.dwOutputWidth = width;
    request.dwOutputHeight = height;
    request.dwOutputLine = DISPLAY_BYTES_PER_PIXEL * width;
    request.dwSourceY = frame.dwYAddress;
    request.dwSourceU = frame.dwUAddress;
    request.dwSourceV = frame.dwVAddress;
    request.dwSourceWidth = visibleWidth;
    request.dwSourceHeight = visibleHeight;
    request.dwLumaStride = frame.dwWidth;
    // Interleaved Cb and Cr share a line as long as a luma line, separate planes have half of it:
    // a width of 1280 gives 1280 or 640.
    request.dwChromaStride = interleaved ? frame.dwWidth : frame.dwWidth / 2;
    // Bit 31 only tells where the descriptor was, so it is dropped: PNL4's 3 goes out as 0xB with
    // interleaved chroma, YV12's code as 8, or 0 when planar.
    request.dwSourceFormat = (sourceFormatCode & ~SOURCE_FORMAT_SAMPLE_HELD) | (interleaved ? SOURCE_FORMAT_INTERLEAVED : 0);
    request.dwScanMode = frame.dwScanMode;
    return request;
}

BOOL cPhysicalAddress::Open()
{
    if (m_dwVirtual) {
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Already Open %x\r\n", m_dwPhysical));
        return FALSE;
    }
    void* reserved = VirtualAlloc(nullptr, m_dwSize, MEM_RESERVE, PAGE_NOACCESS);
    if (!reserved) {
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Open\r\n"));
        return FALSE;
    }
    // The physical address is passed in units of 256 bytes: 0xF0204000 becomes 0xF02040.
    DWORD map[3] = { m_dwPhysical >> 8, DWORD(uintptr_t(reserved)), m_dwSize };
    // A reservation the kernel did not back would fault at the first register write.
    if (!KernelIoControl(KERNEL_MAP_PHYSICAL, map, sizeof map, nullptr, 0, nullptr)) {
        VirtualFree(reserved, 0, MEM_RELEASE);
        RETAILMSG(1, (u"[arc][FAIL]cPhysicalAddress::Open\r\n"));
        return FALSE;
    }
    m_dwVirtual = DWORD(uintptr_t(reserved));
    return TRUE;
}

BOOL cPhysicalAddress::Close()
{
    if (!m_dwVirtual)
        return FALSE;
    BOOL released = VirtualFree(reinterpret_cast<void*>(uintptr_t(m_dwVirtual)), 0, MEM_RELEASE);
    m_dwVirtual = 0;
    return released;
}

DWORD cPhysicalAddress::Read(DWORD offset) const
{
    // For a size under 4 the subtraction wraps to a huge value, which the third test catches. A
    // window of 0x124 bytes accepts offsets up to 0x120.
    if (!m_dwVirtual || offset > m_dwSize - 4 || m_dwSize < 4)
        return 0;
    return *reinterpret_cast<volatile DWORD*>(uintptr_t(m_dwVirtual) + offset);
}

void cPhysicalAddress::Write(DWORD offset, DWORD value)
{
    if (!m_dwVirtual || offset > m_dwSize - 4 || m_dwSize < 4)
        return;
    *reinterpret_cast<volatile DWORD*>(uintptr_t(m_dwVirtual) + offset) = value;
}
