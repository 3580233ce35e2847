// The LCD controller's scan-out.
//
// What it models: the register block at LCDC_PHYSICAL (LCDC_WINDOW_SIZE bytes, hw/lcdc.regs; every
// offset and bit in lcdc_registers.h) and the three overlay layer blocks in it (LayerBlock(n)): a
// layer with LAYER_CONTROL_ENABLE in its control word is fetched from base address 0 as RGB565,
// width × height pixels at the line offset's bytes per line, and shown at its position. The panel is
// the windows' graphics plane with the enabled layers over it, layer 0 first, so a higher layer
// covers a lower one.
//
// Why the layers lie over the windows: the player shows video full-screen while its own application
// window stays on the panel underneath, and nothing in the system paints a colour key into that
// window. Over the windows is the only order in which the renderer's picture is visible at all.
//
// What it does not model: pixel formats other than RGB565 (the low bits of the control word), the
// colour-key and blending words (layer 1's LAYER_KEY0 to LAYER_KEY2 and LAYER_CONTROL_KEY, the
// controller words LCDC_CONTROL and LCDC_START: kept as written, not acting), base addresses 1 and 2
// (planar formats), timing and tearing (a capture shows the registers and memory of one moment).
//
// What it assumes: a layer whose picture lies partly outside physical memory is not fetched at all
// (the controller would fetch garbage; a tool is better served by black). While the display driver's
// registry value "HDMISet" is nonzero (and "HDMIWidth" and "HDMIHeight" are readable), the output
// is the HDMI one at its size, showing the layers alone on black: the windows are drawn for the panel.
#include "lcdc/scanout.h"

#include <cstdio>
#include <cstring>

#include "display_config.h"
#include "host/physmem.h"
#include "host/registry.h"
#include "host/session.h"

namespace devices::lcdc {

std::string Layer::describe() const
{
    char text[200];
    snprintf(text, sizeof text,
        "layer=%d control=0x%08x position=0x%08x size=0x%08x base0=0x%08x base1=0x%08x base2=0x%08x offset=0x%08x", index,
        control, position, size, base0, base1, base2, line_offset);
    return text;
}

host::ErrorOr<std::vector<Layer>> read_layers()
{
    auto* registers = TRY(host::physmem::map(LCDC_PHYSICAL, LCDC_WINDOW_SIZE));
    auto word = [&](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, registers + offset, 4);
        return value;
    };
    std::vector<Layer> layers;
    for (int n = 0; n < int(LCDC_LAYERS); ++n) {
        uint32_t block = LayerBlock(uint32_t(n));
        layers.push_back(Layer { n, word(block + LAYER_CONTROL), word(block + LAYER_POSITION), word(block + LAYER_SIZE),
            word(block + LAYER_BASE0), word(block + LAYER_BASE1), word(block + LAYER_BASE2), word(block + LAYER_LINE_OFFSET) });
    }
    return layers;
}

std::optional<LayerMemory> layer_memory(const Layer& layer)
{
    if (!layer.enabled() || layer.width() == 0 || layer.height() == 0)
        return std::nullopt;
    uint32_t width = uint32_t(layer.width());
    uint32_t height = uint32_t(layer.height());
    uint32_t line = layer.line();
    if (line < width * 2)
        return std::nullopt;
    uint64_t size = uint64_t(line) * (height - 1) + uint64_t(width) * 2;
    if (size > UINT32_MAX)
        return std::nullopt;
    auto memory = host::physmem::map(layer.base0, uint32_t(size));
    if (memory.is_error())
        return std::nullopt;
    return LayerMemory { memory.value(), size_t(size) };
}

Fetched decode(const Layer& layer, const uint8_t* memory)
{
    uint32_t width = uint32_t(layer.width());
    uint32_t height = uint32_t(layer.height());
    uint32_t line = layer.line();
    Fetched fetched { layer, std::vector<uint32_t>(size_t(width) * height) };
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = memory + size_t(y) * line;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = uint32_t(row[2 * x]) | uint32_t(row[2 * x + 1]) << 8;
            uint32_t r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
            fetched.pixels[size_t(y) * width + x] = (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
        }
    }
    return fetched;
}

std::optional<Fetched> fetch(const Layer& layer)
{
    auto memory = layer_memory(layer);
    if (!memory)
        return std::nullopt;
    return decode(layer, memory->memory);
}

void compose(std::vector<uint32_t>& screen, int width, int height, const std::vector<Fetched>& layers)
{
    for (auto& fetched : layers) {
        int left = fetched.layer.left(), top = fetched.layer.top();
        int w = fetched.layer.width(), h = fetched.layer.height();
        for (int y = std::max(top, 0); y < std::min(top + h, height); ++y) {
            for (int x = std::max(left, 0); x < std::min(left + w, width); ++x)
                screen[size_t(y) * size_t(width) + size_t(x)] = fetched.pixels[size_t(y - top) * size_t(w) + size_t(x - left)];
        }
    }
}

Output current_output()
{
    const char* key = "HKLM\\" DISPLAY_DRIVER_KEY;
    auto set = host::registry::get_value(key, DISPLAY_HDMI_SET);
    auto width = host::registry::get_value(key, DISPLAY_HDMI_WIDTH);
    auto height = host::registry::get_value(key, DISPLAY_HDMI_HEIGHT);
    auto number = [](const host::registry::Value& value) {
        uint32_t n = 0;
        std::memcpy(&n, value.data.data(), std::min<size_t>(value.data.size(), 4));
        return n;
    };
    // As the renderer reads them: 32-bit numbers, the type not checked.
    if (!set.is_error() && !width.is_error() && !height.is_error() && number(set.value()) != 0) {
        uint32_t w = number(width.value()), h = number(height.value());
        if (w > 0 && h > 0 && w <= 4096 && h <= 4096)
            return { true, int(w), int(h) };
    }
    return { false, 0, 0 };
}

host::ErrorOr<Screen> capture_background()
{
    Screen screen;
    auto output = current_output();
    if (output.hdmi) {
        screen.width = output.width;
        screen.height = output.height;
        screen.pixels.assign(size_t(screen.width) * size_t(screen.height), 0);
    } else {
        auto windows = TRY(host::session::capture());
        screen.width = windows.width;
        screen.height = windows.height;
        screen.pixels = std::move(windows.pixels);
    }
    return screen;
}

host::ErrorOr<Screen> capture_output()
{
    Screen screen = TRY(capture_background());
    std::vector<Fetched> fetched;
    for (auto& layer : TRY(read_layers())) {
        if (auto picture = fetch(layer))
            fetched.push_back(std::move(*picture));
    }
    compose(screen.pixels, screen.width, screen.height, fetched);
    return screen;
}

} // namespace devices::lcdc
