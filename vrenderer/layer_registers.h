// The renderer's writes into the LCD controller's registers (lcdc_registers.h): a picture put on a
// layer, the setup that goes with the first picture, a layer switched off. `Registers` is anything
// with Read(offset) and Write(offset, value) over the register block: the mapped window in the filter
// (register_window.h), a recorder in tests.
#pragma once

#include "lcdc_registers.h"
#include "output_geometry.h"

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
    registers.Write(block + LAYER_POSITION, (DWORD(placement.left) & LAYER_LOW_HALF) | (DWORD(placement.top) << LAYER_HIGH_SHIFT));
    registers.Write(block + LAYER_SIZE, width | (height << LAYER_HIGH_SHIFT));
    registers.Write(block + LAYER_LINE_OFFSET, DISPLAY_BYTES_PER_PIXEL * width);
    registers.Write(block + LAYER_CONTROL, LAYER_SHOWN);
}

// The controller setup that goes with the first picture after each pause or run. Always layer 1's
// block, whatever layer shows the video.
template <class Registers>
void FirstPictureSetup(Registers& registers)
{
    registers.Write(LCDC_CONTROL, (registers.Read(LCDC_CONTROL) & ~LCDC_CONTROL_FIRST_PICTURE_MASK) | LCDC_CONTROL_FIRST_PICTURE);
    const DWORD block = LayerBlock(FIRST_PICTURE_LAYER);
    registers.Write(block + LAYER_KEY0, FIRST_PICTURE_KEY0);
    registers.Write(block + LAYER_KEY1, FIRST_PICTURE_KEY1);
    registers.Write(block + LAYER_KEY2, FIRST_PICTURE_KEY2);
    registers.Write(block + LAYER_CONTROL, registers.Read(block + LAYER_CONTROL) | LAYER_CONTROL_KEY);
    registers.Write(LCDC_START, LCDC_START_FIRST_PICTURE);
}

template <class Registers>
void SwitchLayerOff(Registers& registers, DWORD layer)
{
    registers.Write(LayerBlock(layer) + LAYER_CONTROL, 0);
}
