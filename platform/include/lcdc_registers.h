// The LCD controller's register block: where it lies, its controller words, its three overlay layer
// blocks and the bits and values written into them. The renderer (vrenderer/) maps the block and
// writes it; the scan-out model (devices/lcdc/), the device's physical memory (host/physmem.h) and the
// screen recorder (tools/devsim/) read it. Every offset and bit is taken from here. All registers are
// little-endian 32-bit words; offsets are in bytes from the start of the block.
//
// | offset        | register                                                                   |
// |---------------|----------------------------------------------------------------------------|
// | 0x00          | LCDC_CONTROL: the controller's control word                                |
// | 0x04          | LCDC_START: the controller word the first-picture setup ends with          |
// | 0x78 + 0x38·n | layer n's block, n = 0, 1, 2 (LayerBlock(n)); the block ends at 0x124      |
//
// Layer block (0x38 bytes, offsets from the block's start):
//
// | offset      | register                                                                     |
// |-------------|------------------------------------------------------------------------------|
// | 0x00        | LAYER_CONTROL: LAYER_SHOWN shows the layer, 0 switches it off                 |
// | 0x04        | LAYER_POSITION: left in bits 0-15, top in bits 16-31, in pixels                |
// | 0x08        | LAYER_SIZE: width in bits 0-15, height in bits 16-31, in pixels                |
// | 0x0C        | LAYER_BASE0: physical address of the picture (RGB565)                          |
// | 0x10        | not used                                                                       |
// | 0x14, 0x18  | LAYER_BASE1, LAYER_BASE2: physical addresses of planes 2 and 3 (planar formats) |
// | 0x1C        | LAYER_LINE_OFFSET: bytes per line in bits 0-15                                  |
// | 0x28 - 0x30 | LAYER_KEY0 to LAYER_KEY2: colour-key words (written on layer 1 only)            |
//
// What the bits and values mean beyond what is named here belongs to the hardware; the values and
// the order in which the renderer writes them are what it expects.
#pragma once

#include "windef.h"

// ---- the block ----------------------------------------------------------------------------------
constexpr DWORD LCDC_PHYSICAL = 0xF0204000; // physical address of the register block
constexpr DWORD LCDC_WINDOW_SIZE = 0x124;   // bytes of the block: the controller words and three layer blocks

// ---- controller words ---------------------------------------------------------------------------
constexpr DWORD LCDC_CONTROL = 0x00;
constexpr DWORD LCDC_START = 0x04;

// ---- layer blocks -------------------------------------------------------------------------------
constexpr DWORD LCDC_LAYER_BLOCK = 0x78;  // offset of layer 0's block
constexpr DWORD LCDC_LAYER_STRIDE = 0x38; // bytes from one layer's block to the next
// The block holds three layer blocks; a higher index would address past its end.
constexpr DWORD LCDC_LAYERS = 3;

// Offset of layer `layer`'s block in the register block.
constexpr DWORD LayerBlock(DWORD layer) { return LCDC_LAYER_BLOCK + LCDC_LAYER_STRIDE * layer; }

// Registers of a layer block, as offsets from the block's start.
constexpr DWORD LAYER_CONTROL = 0x00;
constexpr DWORD LAYER_POSITION = 0x04;    // left | top << LAYER_HIGH_SHIFT, pixels on the output
constexpr DWORD LAYER_SIZE = 0x08;        // width | height << LAYER_HIGH_SHIFT, pixels
constexpr DWORD LAYER_BASE0 = 0x0C;       // physical address of the picture (its first plane)
constexpr DWORD LAYER_BASE1 = 0x14;       // physical address of the second plane (planar formats)
constexpr DWORD LAYER_BASE2 = 0x18;       // physical address of the third plane (planar formats)
constexpr DWORD LAYER_LINE_OFFSET = 0x1C; // bytes from one line of the picture to the next, bits 0-15
// Colour-key words: each an upper bound in bits 16-23 and a lower one in bits 0-7, one per colour
// component as far as the values written show.
constexpr DWORD LAYER_KEY0 = 0x28;
constexpr DWORD LAYER_KEY1 = 0x2C;
constexpr DWORD LAYER_KEY2 = 0x30;

// LAYER_POSITION and LAYER_SIZE hold two halves; LAYER_LINE_OFFSET its bytes per line in the low one.
constexpr DWORD LAYER_LOW_HALF = 0x0000FFFF; // left, width, bytes per line
constexpr DWORD LAYER_HIGH_SHIFT = 16;       // top, height

// ---- LAYER_CONTROL bits -------------------------------------------------------------------------
constexpr DWORD LAYER_CONTROL_ENABLE = 0x10000000;   // bit 28: the layer is fetched and shown
constexpr DWORD LAYER_CONTROL_KEY = 0x20000000;      // bit 29: the colour key (LAYER_KEY0 to 2) applies
constexpr DWORD LAYER_CONTROL_FIXED = 0x00008100;    // bits 8 and 15, set with every picture shown
constexpr DWORD LAYER_CONTROL_FORMAT_RGB565 = 0x1A; // the low bits: the picture's pixel format, RGB565
// The control word of a layer showing an RGB565 picture (0x1000811A).
constexpr DWORD LAYER_SHOWN = LAYER_CONTROL_ENABLE | LAYER_CONTROL_FIXED | LAYER_CONTROL_FORMAT_RGB565;

// ---- the first-picture setup ----------------------------------------------------------------------
// What the renderer writes with its first picture after each pause or run, in this order: the
// LCDC_CONTROL bits, the key words, the key bit, LCDC_START.
// LCDC_CONTROL: bits 1 to 3 are set together, the other bits kept...
constexpr DWORD LCDC_CONTROL_FIRST_PICTURE_MASK = 0x0000000E;
// ...to this: bits 3 and 1 set, bit 2 clear.
constexpr DWORD LCDC_CONTROL_FIRST_PICTURE = 0x0000000A;
// LCDC_START: bit 31 alone, the setup's last write.
constexpr DWORD LCDC_START_FIRST_PICTURE = 0x80000000;
// The layer whose block the setup writes, whatever layer shows the video: its LAYER_KEY0 to
// LAYER_KEY2 get these, and its control word LAYER_CONTROL_KEY besides the bits it has.
constexpr DWORD FIRST_PICTURE_LAYER = 1;
constexpr DWORD FIRST_PICTURE_KEY0 = 0x00FF0010;
constexpr DWORD FIRST_PICTURE_KEY1 = 0x00FF0000;
constexpr DWORD FIRST_PICTURE_KEY2 = 0x00FF0010;
