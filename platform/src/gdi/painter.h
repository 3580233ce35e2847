// Painting into a surface, limited to a clip rectangle: the primitives every drawing call ends in.
// Coordinates here are surface coordinates; device contexts translate before they call in.
#pragma once

#include <cstdint>

#include "host/gdi.h"

namespace host::gdi {

RECT intersect(const RECT& a, const RECT& b);
bool is_empty(const RECT& rect);
RECT offset(const RECT& rect, int dx, int dy);
RECT unite(const RECT& a, const RECT& b);  // an empty rectangle counts as nothing
bool contains(const RECT& rect, int x, int y);

class Painter {
public:
    // The clip is narrowed to the surface.
    Painter(const Surface& surface, const RECT& clip);

    const Surface& surface() const { return m_surface; }
    const RECT& clip() const { return m_clip; }

    void fill(const RECT& rect, uint32_t pixel);
    void set_pixel(int x, int y, uint32_t pixel);

    // Combines destination, source and pattern with a ternary raster operation (the operation's
    // index, bits 16..23 of a ROP code). Destination pixels whose source lies outside `source` are
    // left alone. `source` may be the destination surface itself (overlapping copies work).
    void blit(const RECT& destination, const Surface& source, POINT source_point, uint8_t rop_index,
        uint32_t pattern);
    // Scales the source rectangle onto the destination rectangle, sampling the nearest source pixel
    // for each destination pixel's centre. A negative width or height on either side mirrors.
    void stretch(int dx, int dy, int dw, int dh, const Surface& source, int sx, int sy, int sw, int sh,
        uint8_t rop_index, uint32_t pattern);

    // Blends `color` over the destination by a coverage mask (0 = untouched, 255 = full colour).
    void blend_mask(int x, int y, const uint8_t* coverage, int width, int height, int pitch, uint32_t color);

    // A line of one-pixel width from (x0, y0) towards (x1, y1), without the end point.
    void line(int x0, int y0, int x1, int y1, uint32_t pixel, int width);

private:
    Surface m_surface;
    RECT m_clip;
};

// A raster operation on three pixels, as the ROP3 index defines it bit by bit.
uint32_t apply_rop(uint8_t rop_index, uint32_t destination, uint32_t source, uint32_t pattern);

} // namespace host::gdi
