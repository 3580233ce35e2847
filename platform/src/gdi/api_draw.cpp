// The API edge for painting: rectangles, copies between device contexts, pixels and lines.
#include <algorithm>
#include <cmath>

#include "gdi/dc.h"
#include "host/api.h"
#include "wingdi.h"

using host::fail;
using namespace host::gdi;

namespace {

// Bits 16 to 23 of the code are a truth table indexed by pattern, source and destination, with the
// source as the middle bit. The source matters if any entry differs from the one two places up.
// SRCCOPY has 0xCC, where 0x33 ^ 0xCC = 0xFF keeps bits under the mask; PATCOPY has 0xF0, where
// 0x3C ^ 0xF0 = 0xCC leaves none.
bool uses_source(DWORD rop) { return (((rop >> 2) ^ rop) & 0x00330000) != 0; }

// A null brush has no colour to give, so operations that use the pattern see 0.
uint32_t pattern_of(const DeviceContext& dc)
{
    return dc.brush().is_null() ? 0 : pixel_from_colorref(dc.brush().color());
}

// What a source DC lends to a copy: its surface limited to its clip box, and where its DC
// coordinate (0, 0) lies in that view.
struct SourceView {
    Surface surface;
    POINT origin;
};

SourceView source_view(const DeviceContext& dc)
{
    RECT box = dc.to_surface(dc.clip_box());
    Surface full = dc.target();
    // The view starts at the box's top left pixel but keeps the full stride, so stepping down a
    // row still lands in the same bitmap.
    Surface view { full.row(box.top) + box.left, box.right - box.left, box.bottom - box.top, full.stride_pixels };
    // A clip box without area lends a view of size zero, leaving no source pixels to copy.
    if (is_empty(box))
        view = { full.pixels, 0, 0, full.stride_pixels };
    // Example: with the DC origin at surface x 10 and the box starting at 15, origin.x is -5, so
    // DC x 5 is column 0 of the view.
    return { view, { dc.origin().x - box.left, dc.origin().y - box.top } };
}

// Extents may be negative: x 10 with cx -4 gives the span 6 to 10. The text bookkeeping needs
// rectangles with their edges in order.
RECT normalised(int x, int y, int cx, int cy)
{
    return { std::min(x, x + cx), std::min(y, y + cy), std::max(x, x + cx), std::max(y, y + cy) };
}

// Painting into a bitmap over a text's whole rectangle forgets the text.
void covered(const DeviceContext& dc, const RECT& rect)
{
    if (dc.kind() == DeviceContext::Kind::Memory && dc.bitmap()) {
        // Cut to the clip box first, because nothing outside it was painted and a text reaching
        // beyond it is not wholly covered.
        RECT clipped = intersect(dc.to_surface(rect), dc.to_surface(dc.clip_box()));
        if (!is_empty(clipped))
            dc.bitmap()->cover(clipped);
    }
}

// The texts drawn into the source's bitmap inside the copied rectangle go along with the pixels:
// to the screen's record when the destination paints a window, into the destination's bitmap when
// it is another memory DC. Rectangles are DC coordinates; a stretch scales the texts' rectangles.
void carry_texts(const DeviceContext& source, const RECT& from, DeviceContext& destination, const RECT& to)
{
    // The test for an empty rectangle also protects the divisions below from a zero width or
    // height.
    if (source.kind() != DeviceContext::Kind::Memory || !source.bitmap() || is_empty(from))
        return;
    RECT from_surface = source.to_surface(from);
    auto texts = source.bitmap()->texts_in(from_surface);
    if (texts.empty())
        return;
    RECT to_surface = destination.to_surface(to);
    // Both factors are 1 for a plain copy. Copying 100 pixels onto 200 gives 2, so a text at 10 to
    // 30 from the source's left edge lands at 20 to 60 from the destination's.
    double scale_x = double(to_surface.right - to_surface.left) / double(from_surface.right - from_surface.left);
    double scale_y = double(to_surface.bottom - to_surface.top) / double(from_surface.bottom - from_surface.top);
    for (auto& drawn : texts) {
        // Each edge is scaled from the common corner and rounded by itself, so texts that share an
        // edge in the source still share it afterwards.
        RECT mapped { to_surface.left + int(std::lround((drawn.rect.left - from_surface.left) * scale_x)),
            to_surface.top + int(std::lround((drawn.rect.top - from_surface.top) * scale_y)),
            to_surface.left + int(std::lround((drawn.rect.right - from_surface.left) * scale_x)),
            to_surface.top + int(std::lround((drawn.rect.bottom - from_surface.top) * scale_y)) };
        // A sink takes precedence; the bitmap keeps the text only when the destination has none. A
        // destination with neither drops it.
        if (destination.sink())
            destination.sink()->text_drawn(mapped, drawn.text);
        else if (destination.kind() == DeviceContext::Kind::Memory && destination.bitmap())
            destination.bitmap()->note_text(mapped, drawn.text);
    }
}

} // namespace

int FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr)
{
    API_ENTRY();
    auto dc = find_dc(hDC);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    if (!lprc)
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    auto brush = find_object_as<Brush>(hbr, ObjectType::Brush);
    if (!brush)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    // A null brush paints nothing, so it must not wipe recorded texts either; the call still
    // succeeds.
    if (!brush->is_null()) {
        dc->painter().fill(dc->to_surface(*lprc), pixel_from_colorref(brush->color()));
        covered(*dc, *lprc);
    }
    return 1;
}

BOOL BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // Only this byte selects the operation; the low word of the code plays no part in the drawing.
    uint8_t index = static_cast<uint8_t>(rop >> 16);
    Painter painter = dc->painter();
    RECT destination = dc->to_surface(RECT { x, y, x + cx, y + cy });
    // Without a source in the operation hdcSrc is not looked up, so it may be null. The blit still
    // wants a surface, and the destination stands in for it at its own position.
    if (!uses_source(rop)) {
        Surface target = dc->target();
        painter.blit(destination, target, { destination.left, destination.top }, index, pattern_of(*dc));
        return TRUE;
    }
    auto source = find_dc(hdcSrc);
    if (!source)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    SourceView view = source_view(*source);
    // The source point is moved from DC coordinates into the view, which begins at the clip box
    // and not at the DC's origin.
    painter.blit(destination, view.surface, { x1 + view.origin.x, y1 + view.origin.y }, index, pattern_of(*dc));
    // Covering must come before the texts are carried over; the other way round, the copy would
    // wipe the texts it had just brought along.
    covered(*dc, normalised(x, y, cx, cy));
    carry_texts(*source, normalised(x1, y1, cx, cy), *dc, normalised(x, y, cx, cy));
    return TRUE;
}

BOOL StretchBlt(HDC hdcDest, int xDest, int yDest, int wDest, int hDest, HDC hdcSrc, int xSrc, int ySrc, int wSrc,
    int hSrc, DWORD rop)
{
    API_ENTRY();
    auto dc = find_dc(hdcDest);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    uint8_t index = static_cast<uint8_t>(rop >> 16);
    POINT origin = dc->origin();
    if (!uses_source(rop)) {
        RECT destination { std::min(xDest, xDest + wDest), std::min(yDest, yDest + hDest),
            std::max(xDest, xDest + wDest), std::max(yDest, yDest + hDest) };
        Surface target = dc->target();
        RECT on_surface = dc->to_surface(destination);
        dc->painter().blit(on_surface, target, { on_surface.left, on_surface.top }, index, pattern_of(*dc));
        return TRUE;
    }
    auto source = find_dc(hdcSrc);
    if (!source)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    SourceView view = source_view(*source);
    // The extents go to the painter with their signs, while the bookkeeping below works on ordered
    // rectangles.
    dc->painter().stretch(xDest + origin.x, yDest + origin.y, wDest, hDest, view.surface, xSrc + view.origin.x,
        ySrc + view.origin.y, wSrc, hSrc, index, pattern_of(*dc));
    covered(*dc, normalised(xDest, yDest, wDest, hDest));
    carry_texts(*source, normalised(xSrc, ySrc, wSrc, hSrc), *dc, normalised(xDest, yDest, wDest, hDest));
    return TRUE;
}

int SetStretchBltMode(HDC hdc, int mode)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    // Hands back the previous mode. Valid modes start at BLACKONWHITE, which is 1, so the 0 of a
    // failure cannot be mistaken for one.
    return std::exchange(dc->stretch_mode, mode);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
    // The clip box is in DC coordinates, so the test comes before the origin is added. A point
    // outside it returns CLR_INVALID without setting an error code here.
    if (!contains(dc->clip_box(), x, y))
        return CLR_INVALID;
    uint32_t pixel = pixel_from_colorref(color);
    dc->painter().set_pixel(x + dc->origin().x, y + dc->origin().y, pixel);
    // Returns the colour after its way through the pixel format, which is what GetPixel would
    // report, and not simply the argument.
    return colorref_from_pixel(pixel);
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
    // Reading straight from the surface goes past the painter, so the clip box has to be checked
    // here.
    if (!contains(dc->clip_box(), x, y))
        return CLR_INVALID;
    return colorref_from_pixel(dc->target().at(x + dc->origin().x, y + dc->origin().y));
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // The corners may come in any order; the insets below need left and top to be the smaller
    // values.
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    Painter painter = dc->painter();
    RECT outer = dc->to_surface(RECT { left, top, right, bottom });
    const Pen& pen = dc->pen();
    if (pen.is_null()) {
        // Without a pen the filled area is one pixel smaller on the right and bottom.
        if (!dc->brush().is_null())
            painter.fill({ outer.left, outer.top, outer.right - 1, outer.bottom - 1 }, pattern_of(*dc));
        return TRUE;
    }
    int w = pen.width();
    // The inside is inset by the pen's width on each side: a span of 0 to 10 with a pen of 2 is
    // filled from 2 to 8.
    if (!dc->brush().is_null())
        painter.fill({ outer.left + w, outer.top + w, outer.right - w, outer.bottom - w }, pattern_of(*dc));
    uint32_t ink = pixel_from_colorref(pen.color());
    // The outline is four bars lying wholly inside the rectangle. They overlap in the corners,
    // which does no harm as all use the same ink.
    painter.fill({ outer.left, outer.top, outer.right, outer.top + w }, ink);
    painter.fill({ outer.left, outer.bottom - w, outer.right, outer.bottom }, ink);
    painter.fill({ outer.left, outer.top, outer.left + w, outer.bottom }, ink);
    painter.fill({ outer.right - w, outer.top, outer.right, outer.bottom }, ink);
    return TRUE;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT lppt)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // The old position has to be handed out before it is overwritten.
    if (lppt)
        *lppt = dc->position;
    dc->position = { x, y };
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    const Pen& pen = dc->pen();
    POINT origin = dc->origin();
    // A null pen draws nothing, but the position below still moves, so the next line starts where
    // this one would have ended.
    if (!pen.is_null())
        dc->painter().line(dc->position.x + origin.x, dc->position.y + origin.y, x + origin.x, y + origin.y,
            pixel_from_colorref(pen.color()), pen.width());
    // Stored in DC coordinates, without the origin, which is added anew for each drawing.
    // Successive calls therefore join into one connected line.
    dc->position = { x, y };
    return TRUE;
}
