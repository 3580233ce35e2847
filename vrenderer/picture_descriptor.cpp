/*
 * Unpacks the picture description at the start of a sample's buffer, field by field from fixed
 * byte offsets.
 */
#include "picture_descriptor.h"

#include <cstring>

BOOL ReadBufferDescriptor(const BYTE* buffer, LONG length, FrameDescriptor* descriptor)
{
    // Refused before any word is read, so on FALSE the descriptor stays untouched.
    if (!buffer || length < BUFFER_DESCRIPTOR_SIZE)
        return FALSE;
    // memcpy because the buffer need not be DWORD-aligned.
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
    // The words at 0x18 and 0x20 are skipped; the last read ends at byte 0x27.
    descriptor->dwCropRight = word(0x1C);
    descriptor->dwCropBottom = word(0x24);
    return TRUE;
}
