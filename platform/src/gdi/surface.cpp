/*
 * Builds owned pixel buffers, converts between COLORREF and pixel values, and fills or copies
 * rectangles through a Painter clipped to the whole surface.
 */
#include "gdi/painter.h"
#include "host/gdi.h"

namespace host::gdi {

OwnedSurface::OwnedSurface(int width, int height, uint32_t fill)
    : m_pixels(static_cast<size_t>(width) * height, fill)
    , m_width(width)
    , m_height(height)
{
}

Surface OwnedSurface::surface() const { return { m_pixels.data(), m_width, m_height, m_width }; }

uint32_t pixel_from_colorref(COLORREF color)
{
    return (GetRValue(color) << 16) | (GetGValue(color) << 8) | GetBValue(color);
}

COLORREF colorref_from_pixel(uint32_t pixel)
{
    return RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
}

void fill_rect(const Surface& surface, const RECT& rect, COLORREF color)
{
    Painter(surface, surface.bounds()).fill(rect, pixel_from_colorref(color));
}

// The source is clipped first and the destination moves by the same amount: with source left -5
// and destination x 10, copying starts at source 0 and lands at 15.
void copy_rect(const Surface& destination, POINT destination_point, const Surface& source, const RECT& source_rect)
{
    RECT from = intersect(source_rect, source.bounds());
    RECT to = offset(from, destination_point.x - source_rect.left, destination_point.y - source_rect.top);
    Painter(destination, destination.bounds()).blit(to, source, { from.left, from.top }, 0xCC, 0);
}

} // namespace host::gdi
