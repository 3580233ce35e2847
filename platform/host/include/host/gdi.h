// The drawing library as the window system and the tools use it: surfaces in window memory, device
// contexts that draw into them, a record of every text drawn, plain painting for composing the
// screen, PNG files, and the bitmaps a program carries as resources.
//
// Pixels are 32-bit XRGB (0x00RRGGBB); COLORREFs (0x00BBGGRR) are converted at every edge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "host/error.h"
#include "windef.h"

namespace host::gdi {

// A picture the drawing code paints into; it does not own its pixels (window memory, a bitmap).
// Rows are stride_pixels apart, which is negative for a bottom-up picture.
struct Surface {
    uint32_t* pixels { nullptr };
    int width { 0 };
    int height { 0 };
    int stride_pixels { 0 };

    uint32_t* row(int y) const { return pixels + static_cast<ptrdiff_t>(y) * stride_pixels; }
    uint32_t& at(int x, int y) const { return row(y)[x]; }
    RECT bounds() const { return { 0, 0, width, height }; }
};

// A surface that owns its pixels: screenshots, tests.
class OwnedSurface {
public:
    OwnedSurface() = default;
    OwnedSurface(int width, int height, uint32_t fill = 0);
    Surface surface() const;
    int width() const { return m_width; }
    int height() const { return m_height; }
    uint32_t pixel(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

private:
    mutable std::vector<uint32_t> m_pixels;
    int m_width { 0 };
    int m_height { 0 };
};

uint32_t pixel_from_colorref(COLORREF color);
COLORREF colorref_from_pixel(uint32_t pixel);

// Told about every text a device context draws (DrawTextW, ExtTextOutW), so the screen can be read
// the way a person reads it. surface_rect is the rectangle the text occupies, in surface coordinates
// and not clipped; text is as the program gave it (logical order, line feeds kept, "&" prefixes of
// DrawTextW removed). DT_CALCRECT and empty texts are not reported.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void text_drawn(const RECT& surface_rect, std::u16string_view text) = 0;
};

// A device context drawing into `surface` (a window's memory, typically). DC coordinate (0, 0) is
// surface point `origin` (a window's client area inside its surface); nothing is drawn outside
// `clip`, given in DC coordinates (the client rectangle for GetDC, the update rectangle for
// BeginPaint), nor outside the surface. `sink` may be null. The surface must outlive the DC.
HDC create_surface_dc(const Surface& surface, POINT origin, const RECT& clip, TextSink* sink);
// Narrows or widens later drawing to `clip` (DC coordinates). False for a handle that is not a
// surface DC.
bool set_surface_dc_clip(HDC hdc, const RECT& clip);
// Ends a surface DC; the objects selected into it are released. False for a handle that is not a
// surface DC (memory DCs end with DeleteDC).
bool delete_surface_dc(HDC hdc);
bool is_surface_dc(HDC hdc);

// Plain painting, for composing the screen out of window surfaces. Both clip to the surfaces.
void fill_rect(const Surface& surface, const RECT& rect, COLORREF color);
void copy_rect(const Surface& destination, POINT destination_point, const Surface& source, const RECT& source_rect);

// 8-bit RGB PNG files (screenshots). read_png accepts any PNG libpng reads and drops its alpha.
ErrorOr<void> write_png(const std::filesystem::path& path, const Surface& surface);
ErrorOr<OwnedSurface> read_png(const std::filesystem::path& path);
// The same file's bytes, in memory (a picture served over the network).
ErrorOr<std::vector<uint8_t>> encode_png(const Surface& surface);

// Bitmap resources compiled into the program by tavro_add_bitmaps() (cmake/resources.cmake): each
// is a 24-bit BMP file, found by LoadBitmapW under its number or, when `name` is set, its name.
struct EmbeddedBitmap {
    uint32_t id;
    const char16_t* name;  // null for numbered resources
    const uint8_t* data;
    size_t size;
};
void register_embedded_bitmaps(const EmbeddedBitmap* bitmaps, size_t count);

// Decodes an uncompressed 24- or 32-bit BMP file (bottom-up or top-down) into a surface. Errors:
// ERROR_INVALID_DATA for anything else or a truncated file.
ErrorOr<OwnedSurface> decode_bmp(const uint8_t* data, size_t size);

} // namespace host::gdi
