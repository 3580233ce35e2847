/*
 * Draws into a 32-bit surface: fills, copies, scaled copies, blended coverage masks and lines. The
 * constructor cuts the clip to the surface bounds, and each drawing method cuts its area to that
 * clip before it touches pixels, so the row pointers need no further bounds checks on the
 * destination. blit() and stretch() combine source, destination and pattern through apply_rop(),
 * while line() is built on set_pixel() and fill(). Rectangles are half-open: right and bottom lie
 * just outside.
 */
#include "gdi/painter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host::gdi {

RECT intersect(const RECT& a, const RECT& b)
{
    RECT result { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
    // Disjoint inputs give crossed edges; they become one plain empty rectangle, so loops over the
    // result do not run.
    if (is_empty(result))
        return { 0, 0, 0, 0 };
    return result;
}

bool is_empty(const RECT& rect) { return rect.right <= rect.left || rect.bottom <= rect.top; }

RECT offset(const RECT& rect, int dx, int dy)
{
    return { rect.left + dx, rect.top + dy, rect.right + dx, rect.bottom + dy };
}

RECT unite(const RECT& a, const RECT& b)
{
    // An empty rectangle adds nothing. Without this, uniting {0,0,0,0} with {10,10,20,20} would
    // stretch the result to the origin.
    if (is_empty(a))
        return b;
    if (is_empty(b))
        return a;
    return { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
        std::max(a.bottom, b.bottom) };
}

bool contains(const RECT& rect, int x, int y)
{
    return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
}

uint32_t apply_rop(uint8_t rop_index, uint32_t destination, uint32_t source, uint32_t pattern)
{
    // Shortcuts for results that need no per-bit work. Source and pattern come back with their top
    // byte untouched, while the general path below clears it.
    switch (rop_index) {
    case 0xCC: return source;
    case 0xF0: return pattern;
    case 0x00: return 0;
    case 0xFF: return 0x00FFFFFF;
    default: break;
    }
    // Bit i of the index is the result for pattern/source/destination bits (i>>2, i>>1, i) & 1.
    uint32_t result = 0;
    // Each set bit adds the pixels' bits that match its combination. Index 0x66 has bits 1, 2, 5
    // and 6 set, the cases where source and destination differ, so it yields source XOR
    // destination.
    for (int i = 0; i < 8; ++i) {
        if (!(rop_index & (1 << i)))
            continue;
        uint32_t p = (i & 4) ? pattern : ~pattern;
        uint32_t s = (i & 2) ? source : ~source;
        uint32_t d = (i & 1) ? destination : ~destination;
        result |= p & s & d;
    }
    return result & 0x00FFFFFF;
}

Painter::Painter(const Surface& surface, const RECT& clip)
    : m_surface(surface)
    , m_clip(intersect(clip, surface.bounds()))
{
}

void Painter::fill(const RECT& rect, uint32_t pixel)
{
    RECT area = intersect(rect, m_clip);
    for (int y = area.top; y < area.bottom; ++y)
        std::fill(m_surface.row(y) + area.left, m_surface.row(y) + area.right, pixel);
}

void Painter::set_pixel(int x, int y, uint32_t pixel)
{
    if (contains(m_clip, x, y))
        m_surface.at(x, y) = pixel;
}

void Painter::blit(const RECT& destination, const Surface& source, POINT source_point, uint8_t rop_index,
    uint32_t pattern)
{
    // Only the part whose source pixels exist is drawn.
    RECT source_area = offset(source.bounds(), destination.left - source_point.x, destination.top - source_point.y);
    RECT area = intersect(intersect(destination, m_clip), source_area);
    if (is_empty(area))
        return;
    // Added to a destination coordinate, these give the source coordinate: with destination.left
    // 10 and source_point.x 3, dx is -7 and column 12 reads source column 5.
    int dx = source_point.x - destination.left;
    int dy = source_point.y - destination.top;
    int width = area.right - area.left;
    // Copy row by row in the order that keeps an overlapping copy within one surface correct.
    bool bottom_up = source.pixels == m_surface.pixels && dy < 0;
    // With dy = -1 row 5 reads row 4, so row 5 must be written before row 4 is overwritten; hence
    // the walk from the bottom.
    for (int i = 0; i < area.bottom - area.top; ++i) {
        int y = bottom_up ? area.bottom - 1 - i : area.top + i;
        uint32_t* out = m_surface.row(y) + area.left;
        const uint32_t* in = source.row(y + dy) + area.left + dx;
        if (rop_index == 0xCC) {
            // memmove, since the two spans may overlap within one row.
            std::memmove(out, in, static_cast<size_t>(width) * 4);
            continue;
        }
        // Within one surface, writing out[x] could change a source pixel that is read later in the
        // same row, so the row is copied first.
        if (source.pixels == m_surface.pixels) {
            std::vector<uint32_t> copy(in, in + width);
            for (int x = 0; x < width; ++x)
                out[x] = apply_rop(rop_index, out[x], copy[x], pattern);
        } else {
            for (int x = 0; x < width; ++x)
                out[x] = apply_rop(rop_index, out[x], in[x], pattern);
        }
    }
}

void Painter::stretch(int dx, int dy, int dw, int dh, const Surface& source, int sx, int sy, int sw, int sh,
    uint8_t rop_index, uint32_t pattern)
{
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0)
        return;
    // Mirroring on the destination side is the same as mirroring the source.
    if (dw < 0) {
        // The left edge moves to the smaller coordinate and the source is flipped. dx 10, dw -4,
        // sx 0, sw 4 become dx 6, dw 4, sx 4, sw -4, which reads columns 3 down to 0. If both
        // widths were negative, the flips cancel.
        dx += dw;
        dw = -dw;
        sx += sw;
        sw = -sw;
    }
    if (dh < 0) {
        dy += dh;
        dh = -dh;
        sy += sh;
        sh = -sh;
    }
    // A mirrored source rectangle (sw < 0) runs from sx - 1 down to sx + sw.
    RECT area = intersect(RECT { dx, dy, dx + dw, dy + dh }, m_clip);
    if (is_empty(area))
        return;
    bool same = source.pixels == m_surface.pixels;
    std::vector<uint32_t> copy;
    Surface from = source;
    if (same) {
        // Reading and writing one surface: sample from a snapshot.
        copy.resize(static_cast<size_t>(source.width) * source.height);
        // The snapshot is packed top-down whatever the source stride, so source coordinates stay
        // the same.
        for (int y = 0; y < source.height; ++y)
            std::memcpy(&copy[static_cast<size_t>(y) * source.width], source.row(y), static_cast<size_t>(source.width) * 4);
        from = { copy.data(), source.width, source.height, source.width };
    }
    // Shrinking 10 pixels to 4 picks offsets 1, 3, 6 and 8; enlarging 2 to 4 picks 0, 0, 1, 1. The
    // product is 64-bit so that large sizes do not overflow int.
    auto sample = [](int d, int start, int size, int out_size) {
        // Centre of destination pixel d, mapped into the source and rounded down.
        int64_t numerator = (2 * static_cast<int64_t>(d) + 1) * std::abs(size);
        int64_t step = numerator / (2 * static_cast<int64_t>(out_size));
        return size > 0 ? start + static_cast<int>(step) : start - 1 - static_cast<int>(step);
    };
    for (int y = area.top; y < area.bottom; ++y) {
        // Measured from the unclipped destination edge, so clipping does not shift the sampling.
        // Positions outside the source leave the destination unchanged.
        int source_y = sample(y - dy, sy, sh, dh);
        if (source_y < 0 || source_y >= from.height)
            continue;
        uint32_t* out = m_surface.row(y);
        const uint32_t* in = from.row(source_y);
        for (int x = area.left; x < area.right; ++x) {
            int source_x = sample(x - dx, sx, sw, dw);
            if (source_x < 0 || source_x >= from.width)
                continue;
            out[x] = apply_rop(rop_index, out[x], in[source_x], pattern);
        }
    }
}

void Painter::blend_mask(int x, int y, const uint8_t* coverage, int width, int height, int pitch, uint32_t color)
{
    RECT area = intersect(RECT { x, y, x + width, y + height }, m_clip);
    // Red is in bits 16 to 23 here, unlike a COLORREF, which keeps it in the low byte.
    uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    for (int row = area.top; row < area.bottom; ++row) {
        // Biased by -x so that the mask is indexed by surface column: with x = 10, column 12 reads
        // byte 2 of the mask row.
        const uint8_t* mask = coverage + static_cast<ptrdiff_t>(row - y) * pitch - x;
        uint32_t* out = m_surface.row(row);
        for (int column = area.left; column < area.right; ++column) {
            uint32_t a = mask[column];
            if (a == 0)
                continue;
            if (a == 255) {
                out[column] = color & 0x00FFFFFF;
                continue;
            }
            uint32_t d = out[column];
            // Adding 127 rounds to the nearest value. Colour 200 over 100 at coverage 128 gives
            // (25600 + 12700 + 127) / 255 = 150.
            uint32_t r = (cr * a + ((d >> 16) & 0xFF) * (255 - a) + 127) / 255;
            uint32_t g = (cg * a + ((d >> 8) & 0xFF) * (255 - a) + 127) / 255;
            uint32_t b = (cb * a + (d & 0xFF) * (255 - a) + 127) / 255;
            out[column] = (r << 16) | (g << 8) | b;
        }
    }
}

// Bresenham's line. The end point is not drawn, so equal end points draw nothing: (0,0) to (4,2)
// sets (0,0), (1,1), (2,1) and (3,2).
void Painter::line(int x0, int y0, int x1, int y1, uint32_t pixel, int width)
{
    int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int error = dx + dy;
    // A wide line stamps a square at each step. Width 3 covers x-1 to x+1; an even width such as 4
    // reaches one further right and down, x-1 to x+2.
    int half = (std::max(width, 1) - 1) / 2;
    while (x0 != x1 || y0 != y1) {
        if (width <= 1)
            set_pixel(x0, y0, pixel);
        else
            fill(RECT { x0 - half, y0 - half, x0 - half + width, y0 - half + width }, pixel);
        // Taken once, because both tests must see the error from before either step; when both
        // pass, the move is diagonal.
        int twice = 2 * error;
        if (twice >= dy) {
            error += dy;
            x0 += sx;
        }
        if (twice <= dx) {
            error += dx;
            y0 += sy;
        }
    }
}

} // namespace host::gdi
