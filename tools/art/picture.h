// Pictures drawn at build time by the programs' art steps (updater/art, launcher/art): a plain RGB
// canvas with smoothed shapes, written as the uncompressed 24-bit BMP files that tavro_add_bitmaps
// embeds. Host code, never part of a device program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace art {

struct Colour {
    int r, g, b;
};

// t is limited to 0..1, so 0 gives a and 1 gives b. Channels are rounded, halves away from zero:
// from 10 to 20 with t 0.25 is 12.5, which becomes 13.
inline Colour mix(Colour a, Colour b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return { int(std::lround(a.r + (b.r - a.r) * t)), int(std::lround(a.g + (b.g - a.g) * t)),
        int(std::lround(a.b + (b.b - a.b) * t)) };
}

class Picture {
public:
    Picture(int width, int height, Colour fill)
        : m_width(width)
        , m_height(height)
        , m_pixels(size_t(width) * height, fill)
    {
    }
    int width() const { return m_width; }
    int height() const { return m_height; }

    // Points off the canvas are ignored, so callers may draw shapes that reach past its edges.
    // Coverage above 1 counts as 1, through the limit in mix().
    void blend(int x, int y, Colour c, double coverage)
    {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height || coverage <= 0)
            return;
        auto& p = m_pixels[size_t(y) * m_width + x];
        p = mix(p, c, coverage);
    }

    // Fills the region inside(x, y) with colour(x, y), its edges smoothed by 4x4 samples per pixel.
    void shape(int x0, int y0, int x1, int y1, const std::function<bool(double, double)>& inside,
        const std::function<Colour(double, double)>& colour)
    {
        // x1 and y1 are exclusive, and parts of the region outside the box are not drawn. Samples
        // lie at 0.125, 0.375, 0.625 and 0.875 of a pixel in each direction; 4 hits of 16 blend a
        // quarter of the colour.
        for (int y = std::max(0, y0); y < std::min(m_height, y1); ++y) {
            for (int x = std::max(0, x0); x < std::min(m_width, x1); ++x) {
                int hits = 0;
                for (int sy = 0; sy < 4; ++sy)
                    for (int sx = 0; sx < 4; ++sx)
                        hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
                if (hits)
                    blend(x, y, colour(x + 0.5, y + 0.5), hits / 16.0);
            }
        }
    }

    void rect(int x, int y, int w, int h, Colour c)
    {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                blend(xx, yy, c, 1);
    }

    bool write_bmp(const std::string& path) const
    {
        // BMP rows are padded to a multiple of 4 bytes: width 5 needs 15 bytes and takes (15 + 3)
        // & ~3 = 16.
        int row_bytes = (m_width * 3 + 3) & ~3;
        uint32_t image_size = uint32_t(row_bytes) * m_height;
        // 54 is the 14-byte file header plus the 40-byte info header. Starting from zeros covers
        // the row padding and the header fields not set below, such as "no compression".
        std::vector<uint8_t> file(54 + image_size, 0);
        // Writes the low byte first, as BMP requires, whatever the byte order of the machine.
        auto put16 = [&](size_t at, uint32_t v) { file[at] = v & 0xFF, file[at + 1] = (v >> 8) & 0xFF; };
        auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
        file[0] = 'B';
        file[1] = 'M';
        put32(2, uint32_t(file.size()));
        put32(10, 54);
        put32(14, 40);
        put32(18, uint32_t(m_width));
        put32(22, uint32_t(m_height)); // bottom-up rows
        put16(26, 1);
        put16(28, 24);
        put32(34, image_size);
        put32(38, 2835); // 72 dpi
        put32(42, 2835);
        for (int y = 0; y < m_height; ++y) {
            // A positive height means the bottom row comes first in the file, so with height 3 the
            // top row (y = 0) goes into place 2.
            uint8_t* row = file.data() + 54 + size_t(m_height - 1 - y) * row_bytes;
            for (int x = 0; x < m_width; ++x) {
                const Colour& c = m_pixels[size_t(y) * m_width + x];
                // BMP stores blue, green, red. Channels must be within 0..255, since the cast
                // keeps only the low 8 bits.
                row[3 * x] = uint8_t(c.b);
                row[3 * x + 1] = uint8_t(c.g);
                row[3 * x + 2] = uint8_t(c.r);
            }
        }
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        return bool(out);
    }

private:
    int m_width;
    int m_height;
    std::vector<Colour> m_pixels;
};

inline bool in_rounded_rect(double x, double y, double left, double top, double right, double bottom, double radius)
{
    if (x < left || x > right || y < top || y > bottom)
        return false;
    // Moves the point to the nearest place in the rectangle shrunk by the radius and measures the
    // distance. For a 10 by 10 square with radius 2, (0, 0) is at squared distance 8, over 4 and
    // outside; (5, 0) is at exactly 4 and inside. The radius may be at most half the shorter side,
    // or std::clamp gets reversed limits.
    double cx = std::clamp(x, left + radius, right - radius);
    double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

inline bool in_circle(double x, double y, double cx, double cy, double r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

} // namespace art
