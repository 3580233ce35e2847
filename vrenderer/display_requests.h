// What the renderer sends to the display hardware: the scale-and-convert request of "MSC0:" and the
// LCD controller's register writes, and the window through which those registers are written.
#pragma once

#include "output_geometry.h"
#include "pkfuncs.h"
#include "windows.h"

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
// Set in the scaler's format word when the chroma is interleaved (U address = V address).
constexpr DWORD SOURCE_FORMAT_INTERLEAVED = 8;

// A descriptor at the start of a sample's buffer: the words at 0x18 and 0x20 are not read.
constexpr LONG BUFFER_DESCRIPTOR_SIZE = 0x28;
// Reads it; FALSE (nothing read) when the buffer is missing or shorter than a descriptor.
BOOL ReadBufferDescriptor(const BYTE* buffer, LONG length, FrameDescriptor* descriptor);

constexpr DWORD MSC_CONVERT_FRAME = 0x00223EA8;
struct MSC_CONVERT_FRAME_REQUEST {
    DWORD dwDestination[3];
    DWORD dwOutputWidth;
    DWORD dwOutputHeight;
    DWORD dwOutputLine;
    DWORD dwReserved[2];
    DWORD dwSourceY;
    DWORD dwSourceU;
    DWORD dwSourceV;
    DWORD dwSourceWidth;
    DWORD dwSourceHeight;
    DWORD dwLumaStride;
    DWORD dwChromaStride;
    DWORD dwSourceFormat;
    DWORD dwScanMode;
};
static_assert(sizeof(MSC_CONVERT_FRAME_REQUEST) == 68);

// The request that scales the visible part of `frame` into the display buffer at `displayBuffer`,
// at the placement's size.
MSC_CONVERT_FRAME_REQUEST FillConvertFrame(const FrameDescriptor& frame, DWORD visibleWidth, DWORD visibleHeight,
    DWORD sourceFormatCode, DWORD displayBuffer, const OutputRect& placement);

// The LCD controller's register block and the renderer's writes into it. `Registers` is anything with
// Read(offset) and Write(offset, value) over the block: the mapped window in the filter, a recorder
// in tests.
constexpr DWORD LCDC_PHYSICAL = 0xF0204000;
constexpr DWORD LCDC_WINDOW_SIZE = 0x124;
constexpr DWORD LCDC_CONTROL = 0x00;
constexpr DWORD LCDC_START = 0x04;
constexpr DWORD LCDC_LAYER_BLOCK = 0x78;
constexpr DWORD LCDC_LAYER_STRIDE = 0x38;
// The window holds three layer blocks; a higher index would address past its end.
constexpr DWORD LCDC_LAYERS = 3;
constexpr DWORD LAYER_CONTROL = 0x00;
constexpr DWORD LAYER_POSITION = 0x04;
constexpr DWORD LAYER_SIZE = 0x08;
constexpr DWORD LAYER_BASE0 = 0x0C;
constexpr DWORD LAYER_BASE1 = 0x14;
constexpr DWORD LAYER_BASE2 = 0x18;
constexpr DWORD LAYER_LINE_OFFSET = 0x1C;
constexpr DWORD LAYER_SHOWN = 0x1000811A;

constexpr DWORD LayerBlock(DWORD layer) { return LCDC_LAYER_BLOCK + LCDC_LAYER_STRIDE * layer; }

// One frame of the controller's fetch, in milliseconds: a buffer the layer registers stopped naming
// (pointed elsewhere or switched off) may still be read until the frame being scanned out ends, so it
// goes back to the allocator only after this long.
constexpr DWORD LCDC_FETCH_FRAME_MS = 12;

// Points `layer` at the display buffer, control word last so the layer never shows a half-set picture.
template <class Registers>
void PresentOnLayer(Registers& registers, DWORD layer, DWORD displayBuffer, const OutputRect& placement)
{
    const DWORD block = LayerBlock(layer);
    const DWORD width = DWORD(placement.width), height = DWORD(placement.height);
    const DWORD chroma = displayBuffer + width * height;
    registers.Write(block + LAYER_BASE0, displayBuffer);
    registers.Write(block + LAYER_BASE1, chroma);
    registers.Write(block + LAYER_BASE2, chroma);
    registers.Write(block + LAYER_POSITION, (DWORD(placement.left) & 0xFFFF) | (DWORD(placement.top) << 16));
    registers.Write(block + LAYER_SIZE, width | (height << 16));
    registers.Write(block + LAYER_LINE_OFFSET, DISPLAY_BYTES_PER_PIXEL * width);
    registers.Write(block + LAYER_CONTROL, LAYER_SHOWN);
}

// The controller setup that goes with the first picture after each pause or run. Always layer 1's
// block, whatever layer shows the video.
template <class Registers>
void FirstPictureSetup(Registers& registers)
{
    registers.Write(LCDC_CONTROL, (registers.Read(LCDC_CONTROL) & ~DWORD(0xE)) | 0xA);
    const DWORD layer1 = LayerBlock(1);
    registers.Write(layer1 + 0x28, 0x00FF0010);
    registers.Write(layer1 + 0x2C, 0x00FF0000);
    registers.Write(layer1 + 0x30, 0x00FF0010);
    registers.Write(layer1 + LAYER_CONTROL, registers.Read(layer1 + LAYER_CONTROL) | 0x20000000);
    registers.Write(LCDC_START, 0x80000000);
}

template <class Registers>
void SwitchLayerOff(Registers& registers, DWORD layer)
{
    registers.Write(LayerBlock(layer) + LAYER_CONTROL, 0);
}

constexpr DWORD KERNEL_MAP_PHYSICAL = IOCTL_MAP_PHYSICAL;

// A window of this program's address space onto physical memory.
class cPhysicalAddress {
public:
    cPhysicalAddress(DWORD physical = 0, DWORD size = 0) : m_dwPhysical(physical), m_dwSize(size), m_dwVirtual(0) {}
    ~cPhysicalAddress() { Close(); }
    cPhysicalAddress(const cPhysicalAddress&) = delete;
    cPhysicalAddress& operator=(const cPhysicalAddress&) = delete;

    void Set(DWORD physical, DWORD size) { m_dwPhysical = physical; m_dwSize = size; }
    BOOL Open();
    BOOL Close();
    DWORD GetVirtual() const { return m_dwVirtual; }

    // The register view of the window; only offsets inside it are written.
    DWORD Read(DWORD offset) const;
    void Write(DWORD offset, DWORD value);

private:
    DWORD m_dwPhysical;
    DWORD m_dwSize;
    DWORD m_dwVirtual;
};
