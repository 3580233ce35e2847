// The LCD controller's scan-out: what its overlay layers put on the panel (or on the HDMI output),
// read from its register block and from physical memory the way the controller fetches them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/error.h"
#include "lcdc_registers.h"

namespace devices::lcdc {

// A layer block's registers as read (lcdc_registers.h names each one and its bits).
struct Layer {
    int index;
    uint32_t control;     // LAYER_CONTROL; LAYER_CONTROL_ENABLE shows the layer
    uint32_t position;    // LAYER_POSITION
    uint32_t size;        // LAYER_SIZE
    uint32_t base0;       // LAYER_BASE0: the RGB565 picture
    uint32_t base1;       // LAYER_BASE1
    uint32_t base2;       // LAYER_BASE2
    uint32_t line_offset; // LAYER_LINE_OFFSET

    bool enabled() const { return control & LAYER_CONTROL_ENABLE; }
    int left() const { return int(position & LAYER_LOW_HALF); }
    int top() const { return int(position >> LAYER_HIGH_SHIFT); }
    int width() const { return int(size & LAYER_LOW_HALF); }
    int height() const { return int(size >> LAYER_HIGH_SHIFT); }
    uint32_t line() const { return line_offset & LAYER_LOW_HALF; }
    // "layer=0 control=0x1000811a position=... " for logs and the record index.
    std::string describe() const;
    bool operator==(const Layer&) const = default;
};

// The registers as they are now.
host::ErrorOr<std::vector<Layer>> read_layers();

// One layer's picture as fetched now: width x height XRGB pixels, or nothing when the layer is off,
// empty, or names memory outside physical memory.
struct Fetched {
    Layer layer;
    std::vector<uint32_t> pixels;
};
std::optional<Fetched> fetch(const Layer& layer);

// Where a layer's picture lies in this program's view of physical memory: `size` bytes from
// `memory`, RGB565 at the layer's line offset; nothing when fetch() would show nothing. A copy of
// those bytes, taken while the registers stay as they are, is the picture as the layer shows it.
struct LayerMemory {
    const uint8_t* memory;
    size_t size;
};
std::optional<LayerMemory> layer_memory(const Layer& layer);
// The picture of `layer` from bytes laid out as layer_memory() names them (its copy, or memory).
Fetched decode(const Layer& layer, const uint8_t* memory);

// Puts fetched pictures onto a screen of XRGB pixels, lowest layer first, clipped to the screen.
void compose(std::vector<uint32_t>& screen, int width, int height, const std::vector<Fetched>& layers);

// The output the controller drives: the panel, or the HDMI output at its size while the display
// driver's "HDMISet" is nonzero.
struct Output {
    bool hdmi;
    int width;
    int height;
};
Output current_output();

struct Screen {
    int width { 0 };
    int height { 0 };
    std::vector<uint32_t> pixels;
};
// The picture on the output now: on the panel the windows with the enabled layers over them, on HDMI
// the layers alone on black.
host::ErrorOr<Screen> capture_output();
// What lies under the layers on the output now: the windows on the panel, black on HDMI.
host::ErrorOr<Screen> capture_background();

} // namespace devices::lcdc
