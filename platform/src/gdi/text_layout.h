// Laying text out: characters to glyphs in visual order (right-to-left runs reordered by the
// Unicode bidirectional algorithm), widths, "&" prefixes and the line breaking of DrawTextW.
// Callers hold font_lock().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gdi/fonts.h"

namespace host::gdi {

struct PlacedGlyph {
    const Glyph* glyph;
    int x;           // pen position from the line's start
    int advance;
    size_t logical;  // index of the character in the line's text (UTF-16 units)
};

struct LineLayout {
    std::vector<PlacedGlyph> glyphs;  // in visual order, left to right
    int width { 0 };
};

enum class Direction {
    LeftToRight,  // paragraph direction of the device's text calls
    RightToLeft,  // DT_RTLREADING, ETO_RTLREADING
};

struct LayoutOptions {
    Direction direction { Direction::LeftToRight };
    int tab_width { 0 };          // > 0: tabs advance to the next multiple of it
    const INT* advances { nullptr };  // ExtTextOutW's lpDx: the advance of each character
};

LineLayout layout_line(FontInstance& font, std::u16string_view text, const LayoutOptions& options = {});
int text_width(FontInstance& font, std::u16string_view text, int tab_width = 0);

// DrawTextW's "&" prefixes: "&x" underlines x, "&&" is one "&". Returns the text without them and
// the index (in the returned text) of the character to underline, or npos.
std::u16string strip_prefixes(std::u16string_view text, size_t& underlined);

struct TextLine {
    size_t start;   // in the stripped text
    size_t length;
};

// The lines DrawTextW draws: split at CR, LF and CR LF unless single-line; with word breaking,
// wrapped at spaces (and between characters of Chinese and Japanese script, or inside any word too
// long for a line that has such characters) so each line fits `width` where it can.
std::vector<TextLine> break_lines(FontInstance& font, std::u16string_view text, UINT format, int width, int tab_width);

} // namespace host::gdi
