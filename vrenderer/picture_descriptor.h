// Where a picture the renderer is given lies, and how it finds that out: the descriptor held by its
// own decoded-picture samples or written at the start of a sample's buffer, by input subtype.
#pragma once

#include "windef.h"

// Where the renderer's input says a picture is, whichever way it arrives.
struct FrameDescriptor {
    DWORD dwYAddress;
    DWORD dwUAddress;
    DWORD dwVAddress; // equal to the U address when Cb and Cr are interleaved
    DWORD dwWidth;    // also the luma line stride
    DWORD dwHeight;
    DWORD dwScanMode; // 0: not a picture to show
    DWORD dwCropRight;
    DWORD dwCropBottom;
};

// Source format codes, by input subtype. Bit 31: the descriptor is held by the sample object
// (IDecodedFrame); otherwise it lies at the start of the sample's buffer. Bits 0-30 go to the scaler.
constexpr DWORD SOURCE_FORMAT_YV12 = 0x80000000;
constexpr DWORD SOURCE_FORMAT_CODEC_FRAME = 0x8000000B;
constexpr DWORD SOURCE_FORMAT_PNL4 = 0x00000003;
constexpr DWORD SOURCE_FORMAT_BUFFER_FRAME = 0x00000002;
constexpr DWORD SOURCE_FORMAT_SAMPLE_HELD = 0x80000000;

// A descriptor at the start of a sample's buffer: the words at 0x18 and 0x20 are not read.
constexpr LONG BUFFER_DESCRIPTOR_SIZE = 0x28;
// Reads it; FALSE (nothing read) when the buffer is missing or shorter than a descriptor.
BOOL ReadBufferDescriptor(const BYTE* buffer, LONG length, FrameDescriptor* descriptor);
