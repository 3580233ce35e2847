/*
 * Draws text in two styles: wrapped and aligned inside a rectangle, or as one line at a reference
 * point. Both lay the text out first, then fill backgrounds, blend glyph masks, add underline and
 * strike-out, and report the text with the area it covers. Positions are worked out in the device
 * context's coordinates and moved to surface coordinates just before painting. The font lock is
 * held from layout to the end of painting, because laid-out glyphs are pointers obtained from the
 * font.
 */
#include "gdi/text_draw.h"

#include <algorithm>
#include <string>

#include "gdi/text_layout.h"

namespace host::gdi {

namespace {

void paint_glyphs(Painter& painter, const LineLayout& layout, int x, int baseline, uint32_t color)
{
    for (const PlacedGlyph& placed : layout.glyphs) {
        const Glyph* glyph = placed.glyph;
        // Tabs and control characters are placed without a glyph; they take up room but paint
        // nothing.
        if (!glyph || glyph->width == 0)
            continue;
        painter.blend_mask(x + placed.x + glyph->left, baseline - glyph->top, glyph->coverage.data(), glyph->width,
            glyph->height, glyph->width, color);
    }
}

// Underline and strike-out of the font, across the whole line.
void paint_decorations(Painter& painter, const FontInstance& font, int x, int width, int baseline, uint32_t color)
{
    const FontMetrics& metrics = font.metrics();
    if (font.logfont().lfUnderline) {
        // Centres the bar on the underline position: baseline 20, position 3 and thickness 2 fill
        // rows 22 and 23.
        int top = baseline + metrics.underline_position - metrics.underline_thickness / 2;
        painter.fill({ x, top, x + width, top + metrics.underline_thickness }, color);
    }
    if (font.logfont().lfStrikeOut) {
        int top = baseline - metrics.ascent / 3;
        painter.fill({ x, top, x + width, top + metrics.underline_thickness }, color);
    }
}

// A sink takes precedence; without one, a memory device context leaves the note on its bitmap.
// Empty text is not reported.
void report(DeviceContext& dc, const RECT& occupied, std::u16string_view text)
{
    if (text.empty())
        return;
    if (dc.sink())
        dc.sink()->text_drawn(dc.to_surface(occupied), text);
    else if (dc.kind() == DeviceContext::Kind::Memory && dc.bitmap())
        dc.bitmap()->note_text(dc.to_surface(occupied), text);
}

} // namespace

int draw_text(DeviceContext& dc, std::u16string_view text, RECT& rect, UINT format)
{
    FontInstance& font = dc.font().instance();
    std::lock_guard guard(font_lock());
    const FontMetrics& metrics = font.metrics();

    size_t underlined = std::u16string::npos;
    std::u16string stripped = (format & DT_NOPREFIX) ? std::u16string(text) : strip_prefixes(text, underlined);
    // Tab stops lie eight average characters apart. Zero makes layout treat a tab as a control
    // character without width.
    int tab_width = (format & DT_EXPANDTABS) ? 8 * metrics.ave_char_width : 0;
    int line_height = metrics.height + ((format & DT_EXTERNALLEADING) ? metrics.external_leading : 0);
    LayoutOptions options;
    options.direction = (format & DT_RTLREADING) ? Direction::RightToLeft : Direction::LeftToRight;
    options.tab_width = tab_width;

    // Empty text yields no lines, hence height 0, whereas break_lines would return one empty line
    // for it.
    std::vector<TextLine> lines;
    if (!stripped.empty())
        lines = break_lines(font, stripped, format, rect.right - rect.left, tab_width);
    std::vector<LineLayout> layouts;
    int widest = 0;
    for (const TextLine& line : lines) {
        layouts.push_back(layout_line(font, std::u16string_view(stripped).substr(line.start, line.length), options));
        widest = std::max(widest, layouts.back().width);
    }
    int total_height = static_cast<int>(lines.size()) * line_height;

    // Measuring moves the right and bottom edges and returns before anything is painted or
    // reported. Three lines of height 16, the widest 70, with left 10 and top 0 give right 80 and
    // bottom 48.
    if (format & DT_CALCRECT) {
        rect.right = rect.left + widest;
        rect.bottom = rect.top + total_height;
        return total_height;
    }
    if (lines.empty())
        return 0;

    // Vertical alignment applies to single lines. In a rectangle from 0 to 40 with line height 16,
    // DT_VCENTER gives y = 12 and a result of 12 + 16 - 0 = 28.
    int y = rect.top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = rect.top + (rect.bottom - rect.top - line_height) / 2;
        else if (format & DT_BOTTOM)
            y = rect.bottom - line_height;
    }
    // Kept for the result, since y moves on with each line.
    int first_y = y;

    Painter painter = dc.painter();
    if (!(format & DT_NOCLIP))
        painter = Painter(painter.surface(), intersect(painter.clip(), dc.to_surface(rect)));
    POINT origin = dc.origin();
    uint32_t color = pixel_from_colorref(dc.text_color);
    RECT occupied { 0, 0, 0, 0 };
    for (size_t i = 0; i < lines.size(); ++i, y += line_height) {
        const LineLayout& layout = layouts[i];
        int x = rect.left;
        if (format & DT_CENTER)
            x = rect.left + (rect.right - rect.left - layout.width) / 2;
        else if (format & DT_RIGHT)
            x = rect.right - layout.width;
        // The box stays in device context coordinates for the report; the fill converts it with
        // to_surface, while glyphs and decorations get the origin added directly.
        RECT box { x, y, x + layout.width, y + line_height };
        occupied = unite(occupied, box);
        if (dc.bk_mode == OPAQUE)
            painter.fill(dc.to_surface(box), pixel_from_colorref(dc.bk_color));
        int baseline = y + metrics.ascent + origin.y;
        paint_glyphs(painter, layout, x + origin.x, baseline, color);
        paint_decorations(painter, font, x + origin.x, layout.width, baseline, color);
        // The prefix index counts from the start of the stripped text, but a glyph's logical index
        // counts from its line: index 7 in a line starting at 5 is character 2. The glyph is
        // searched for because visual order may differ from text order.
        if (underlined != std::u16string::npos && underlined >= lines[i].start
            && underlined < lines[i].start + lines[i].length) {
            for (const PlacedGlyph& placed : layout.glyphs) {
                if (placed.logical != underlined - lines[i].start)
                    continue;
                int top = baseline + metrics.underline_position - metrics.underline_thickness / 2;
                int left = x + origin.x + placed.x;
                painter.fill({ left, top, left + placed.advance, top + metrics.underline_thickness }, color);
            }
        }
    }
    // One report covers all lines, with the prefixes already removed and the union of the line
    // boxes as its area.
    report(dc, occupied, stripped);
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)))
        return first_y + line_height - rect.top;
    return total_height;
}

void ext_text_out(DeviceContext& dc, int x, int y, UINT options, const RECT* rect, std::u16string_view text,
    const INT* advances)
{
    FontInstance& font = dc.font().instance();
    std::lock_guard guard(font_lock());
    const FontMetrics& metrics = font.metrics();
    LayoutOptions layout_options;
    layout_options.direction = (options & ETO_RTLREADING) ? Direction::RightToLeft : Direction::LeftToRight;
    layout_options.advances = advances;
    LineLayout layout = layout_line(font, text, layout_options);

    UINT align = dc.text_align;
    // With TA_UPDATECP the current position replaces the x and y passed in.
    if (align & TA_UPDATECP) {
        x = dc.position.x;
        y = dc.position.y;
    }
    int left = x;
    // TA_CENTER contains the TA_RIGHT bit, so the full mask is compared first; testing TA_RIGHT
    // first would right-align centred text. TA_BASELINE and TA_BOTTOM overlap in the same way
    // below.
    if ((align & TA_CENTER) == TA_CENTER)
        left = x - layout.width / 2;
    else if (align & TA_RIGHT)
        left = x - layout.width;
    int top = y;
    if ((align & TA_BASELINE) == TA_BASELINE)
        top = y - metrics.ascent;
    else if (align & TA_BOTTOM)
        top = y - metrics.height;

    Painter painter = dc.painter();
    uint32_t background = pixel_from_colorref(dc.bk_color);
    if (rect && (options & ETO_OPAQUE))
        painter.fill(dc.to_surface(*rect), background);
    // Narrowed after the opaque fill, so the clip applies to the text's own background, glyphs and
    // decorations.
    if (rect && (options & ETO_CLIPPED))
        painter = Painter(painter.surface(), intersect(painter.clip(), dc.to_surface(*rect)));
    RECT box { left, top, left + layout.width, top + metrics.height };
    if (dc.bk_mode == OPAQUE)
        painter.fill(dc.to_surface(box), background);
    POINT origin = dc.origin();
    uint32_t color = pixel_from_colorref(dc.text_color);
    paint_glyphs(painter, layout, left + origin.x, top + metrics.ascent + origin.y, color);
    paint_decorations(painter, font, left + origin.x, layout.width, top + metrics.ascent + origin.y, color);
    report(dc, box, text);

    // The current position moves past the text; centred text leaves it where it was.
    if ((align & TA_UPDATECP) && (align & TA_CENTER) != TA_CENTER)
        dc.position.x += (align & TA_RIGHT) ? -layout.width : layout.width;
}

SIZE text_extent(DeviceContext& dc, std::u16string_view text)
{
    FontInstance& font = dc.font().instance();
    std::lock_guard guard(font_lock());
    return { text_width(font, text), font.metrics().height };
}

// Adds up the text character by character, storing the running width for each UTF-16 unit;
// partial_extents needs room for text.size() entries. The loop runs on past max_extent so that
// every entry and the full width are filled in. With advances of 10 and a limit of 25 the widths
// are 10, 20, 30 and two characters fit.
SIZE text_extent_ex(DeviceContext& dc, std::u16string_view text, int max_extent, int* fit, int* partial_extents)
{
    FontInstance& font = dc.font().instance();
    std::lock_guard guard(font_lock());
    int width = 0;
    int fitting = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        bool pair = text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size();
        width += text_width(font, text.substr(i, pair ? 2 : 1));
        if (partial_extents)
            partial_extents[i] = width;
        // Both halves of a pair get the same extent, and the pair counts as fitting as a whole.
        if (pair) {
            ++i;
            if (partial_extents)
                partial_extents[i] = width;
        }
        if (width <= max_extent)
            fitting = static_cast<int>(i + 1);
    }
    if (fit)
        *fit = fitting;
    return { width, font.metrics().height };
}

} // namespace host::gdi
