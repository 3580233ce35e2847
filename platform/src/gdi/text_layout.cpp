/*
 * Turns UTF-16 text into positioned glyphs and splits text into lines. For drawing, text passes
 * through strip_prefixes, then break_lines, and each resulting line through layout_line, which
 * decodes it, reorders it with FriBidi where needed and moves a pen from left to right. Line
 * breaking measures in logical order and returns ranges of the stripped text, so the indices stay
 * usable for finding the underlined character. Control characters have no glyph and no width of
 * their own in any of these steps.
 */
#include "gdi/text_layout.h"

#include <algorithm>

#include <fribidi.h>

namespace host::gdi {

namespace {

// One character of UTF-16 text with where it came from.
struct Character {
    char32_t code;
    // Position of the first UTF-16 unit, by which caller-supplied advances and the underlined
    // character are looked up.
    size_t index;
    size_t units;
};

// Joins surrogate pairs into one character: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 =
// 0x1F600. An unpaired surrogate is kept as a character of its own, so no input is lost.
std::vector<Character> decode(std::u16string_view text)
{
    std::vector<Character> characters;
    characters.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = text[i];
        size_t units = 1;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            units = 2;
        }
        characters.push_back({ c, i, units });
        i += units;
    }
    return characters;
}

// Lets plain left-to-right text skip the bidirectional pass, which would leave its order as it is.
// The ranges are broad; a needless match costs time but does not change the result.
bool needs_bidi(const std::vector<Character>& characters)
{
    for (const Character& c : characters) {
        // Hebrew, Arabic and their neighbours, the explicit marks, and presentation forms.
        if ((c.code >= 0x0590 && c.code < 0x0900) || (c.code >= 0x200E && c.code <= 0x200F)
            || (c.code >= 0x202A && c.code <= 0x202E) || (c.code >= 0x2066 && c.code <= 0x2069)
            || (c.code >= 0xFB1D && c.code < 0xFE00) || (c.code >= 0xFE70 && c.code < 0xFF00)
            || (c.code >= 0x10800 && c.code < 0x10FFF) || (c.code >= 0x1E800 && c.code < 0x1EFFF))
            return true;
    }
    return false;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

} // namespace

LineLayout layout_line(FontInstance& font, std::u16string_view text, const LayoutOptions& options)
{
    std::vector<Character> characters = decode(text);
    size_t count = characters.size();
    // Starts as the identity, since fribidi_reorder_line permutes the map it is given; it is also
    // the order used when the pass is skipped or fails.
    std::vector<FriBidiStrIndex> visual_to_logical(count);
    for (size_t i = 0; i < count; ++i)
        visual_to_logical[i] = static_cast<FriBidiStrIndex>(i);
    std::vector<FriBidiLevel> levels(count, 0);
    bool rtl_paragraph = options.direction == Direction::RightToLeft;
    // A right-to-left paragraph needs the pass even for Latin text, because neutral characters
    // follow the paragraph: "Hello!" shows its exclamation mark on the left.
    if (count > 0 && (rtl_paragraph || needs_bidi(characters))) {
        std::vector<FriBidiChar> codes(count);
        for (size_t i = 0; i < count; ++i)
            codes[i] = characters[i].code;
        std::vector<FriBidiCharType> types(count);
        std::vector<FriBidiBracketType> brackets(count);
        fribidi_get_bidi_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data());
        fribidi_get_bracket_types(codes.data(), static_cast<FriBidiStrIndex>(count), types.data(), brackets.data());
        FriBidiParType base = rtl_paragraph ? FRIBIDI_PAR_RTL : FRIBIDI_PAR_LTR;
        if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), static_cast<FriBidiStrIndex>(count),
                &base, levels.data())
            != 0) {
            // A failed reordering leaves the logical order, which still shows every character.
            (void)!fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), static_cast<FriBidiStrIndex>(count), 0, base,
                levels.data(), nullptr, visual_to_logical.data());
        }
    }

    LineLayout layout;
    layout.glyphs.reserve(count);
    int x = 0;
    int sticky = 0;
    for (size_t visual = 0; visual < count; ++visual) {
        const Character& character = characters[visual_to_logical[visual]];
        char32_t code = character.code;
        // Characters of right-to-left runs take their mirrored shape: "(" becomes ")".
        if (levels[visual_to_logical[visual]] & 1) {
            FriBidiChar mirrored;
            if (fribidi_get_mirror_char(code, &mirrored))
                code = mirrored;
        }
        int advance = 0;
        const Glyph* glyph = nullptr;
        // Tabs advance to the next multiple of the tab width: at x = 50 with stops every 32, the
        // advance is 32 - 18 = 14.
        if (code == U'\t' && options.tab_width > 0) {
            advance = options.tab_width - x % options.tab_width;
        } else if (!is_control(code)) {
            glyph = &font.glyph(code, sticky);
            advance = glyph->advance;
        }
        // Supplied advances replace the font's, including those of characters without a glyph.
        if (options.advances)
            advance = options.advances[character.index];
        // Characters without a glyph are recorded too, so a caller can still find their position
        // by logical index; users of the list must accept a null glyph.
        layout.glyphs.push_back({ glyph, x, advance, character.index });
        x += advance;
    }
    layout.width = x;
    return layout;
}

// Sums advances in logical order without reordering or mirroring. With the default tab width of 0,
// tabs add nothing.
int text_width(FontInstance& font, std::u16string_view text, int tab_width)
{
    int width = 0;
    int sticky = 0;
    for (const Character& character : decode(text)) {
        if (character.code == U'\t' && tab_width > 0)
            width += tab_width - width % tab_width;
        else if (!is_control(character.code))
            width += font.glyph(character.code, sticky).advance;
    }
    return width;
}

// "A&&B &C" becomes "A&B C" with underlined = 4. When several characters are marked, the last one
// wins.
std::u16string strip_prefixes(std::u16string_view text, size_t& underlined)
{
    underlined = std::u16string::npos;
    std::u16string stripped;
    stripped.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            ++i;
            // Taken before the character is appended, so the size is the index it is about to get.
            if (text[i] != u'&')
                underlined = stripped.size();
        } else if (text[i] == u'&') {
            continue; // a lone "&" at the end draws nothing
        }
        stripped.push_back(text[i]);
    }
    return stripped;
}

namespace {

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == 0x3000; }

// Scripts written without spaces between words: a line may break between any two of their
// characters.
bool breaks_anywhere(char16_t c)
{
    return (c >= 0x2E80 && c < 0xA000)      // CJK radicals, kana, ideographs
        || (c >= 0xF900 && c < 0xFB00)      // compatibility ideographs
        || (c >= 0xFF00 && c < 0xFFF0);     // full-width forms
}

// Characters a line must not start with (closing marks, small kana) or end with (opening marks).
bool no_break_before(char16_t c)
{
    static const std::u16string_view closing = u"\u3001\u3002\uFF0C\uFF0E\uFF09\u300D\u300F\u3011\uFF01\uFF1F\u30FC"
                                               u"\u2026\u30A1\u30A3\u30A5\u30A7\u30A9\u30C3\u30E3\u30E5\u30E7\u3041"
                                               u"\u3043\u3045\u3047\u3049\u3063\u3083\u3085\u3087\uFF1A\uFF1B.,!?:;)]}";
    return closing.find(c) != std::u16string_view::npos;
}

bool no_break_after(char16_t c)
{
    static const std::u16string_view opening = u"\uFF08\u300C\u300E\u3010([{";
    return opening.find(c) != std::u16string_view::npos;
}

bool is_low_surrogate(char16_t c) { return c >= 0xDC00 && c < 0xE000; }

// A line may break before text[i].
bool break_opportunity(std::u16string_view text, size_t i)
{
    // Position 0 would make an empty line, and a break before a low surrogate would split a pair.
    if (i == 0 || i >= text.size() || is_low_surrogate(text[i]))
        return false;
    char16_t before = text[i - 1], after = text[i];
    // The break falls after the last space of a run, so "ab  cd" can break at 4 and not between
    // the spaces.
    if (is_space(before) && !is_space(after))
        return true;
    if ((breaks_anywhere(before) || breaks_anywhere(after)) && !is_space(after))
        return !no_break_before(after) && !no_break_after(before);
    return false;
}

// Wraps one paragraph greedily and appends its lines, with `offset` added so that they index the
// whole text. Each round takes at least one UTF-16 unit, so the loop ends even when the width is
// zero or negative.
void wrap_paragraph(FontInstance& font, std::u16string_view text, size_t offset, int width, int tab_width,
    std::vector<TextLine>& lines)
{
    // Widths of each UTF-16 unit (a surrogate pair's width sits on its first unit).
    std::vector<int> prefix(text.size() + 1, 0);
    int sticky = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A tab counts as a full tab width here because its real stop depends on where the line
        // begins. Layout never gives it more, so a line with tabs may wrap early but does not
        // outgrow the estimate.
        int advance = 0;
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && is_low_surrogate(text[i + 1]))
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        if (is_low_surrogate(text[i]) && i > 0)
            advance = 0;
        else if (c == U'\t' && tab_width > 0)
            advance = tab_width;
        else if (!is_control(c))
            advance = font.glyph(c, sticky).advance;
        // The width of units a to b - 1 is prefix[b] - prefix[a], so candidate lines are measured
        // without looking glyphs up again.
        prefix[i + 1] = prefix[i] + advance;
    }
    auto trimmed_end = [&](size_t start, size_t end) {
        while (end > start && is_space(text[end - 1]))
            --end;
        return end;
    };

    // An empty paragraph still makes a line, which keeps the height of blank lines.
    if (text.empty()) {
        lines.push_back({ offset, 0 });
        return;
    }
    size_t start = 0;
    while (start < text.size()) {
        // Remembers the last break that fits and stops at the first that does not; trailing spaces
        // are not measured. With advances of 10 and width 70, "one two three" accepts the break at
        // 8, because "one two" is exactly 70, and emits a line of length 7.
        size_t best = 0;
        for (size_t end = start + 1; end <= text.size(); ++end) {
            if (end < text.size() && !break_opportunity(text, end))
                continue;
            if (prefix[trimmed_end(start, end)] - prefix[start] > width)
                break;
            best = end;
        }
        if (best == 0) {
            // Nothing fits: the first word goes on the line alone. A word with characters of the
            // scripts without spaces breaks before the character that overflows instead.
            size_t word_end = start + 1;
            while (word_end < text.size() && !break_opportunity(text, word_end))
                ++word_end;
            bool breakable = false;
            // Hangul syllables count here but not in breaks_anywhere: Korean words stay whole
            // while they fit on a line and are split when they are too long for one.
            for (size_t i = start; i < word_end; ++i)
                breakable = breakable || breaks_anywhere(text[i]) || (text[i] >= 0xAC00 && text[i] < 0xD7A4);
            best = word_end;
            if (breakable) {
                // Starts one unit in, so at least one is taken whatever its width, and low
                // surrogates follow their first half.
                size_t fit = start + 1;
                while (fit < word_end && (is_low_surrogate(text[fit]) || prefix[fit + 1] - prefix[start] <= width))
                    ++fit;
                best = std::max(fit, start + 1);
            }
        }
        size_t end = trimmed_end(start, best);
        lines.push_back({ offset + start, end - start });
        // Spaces at the wrap belong to neither line. Leading spaces of the paragraph itself are
        // not skipped.
        start = best;
        while (start < text.size() && is_space(text[start]))
            ++start;
    }
}

} // namespace

std::vector<TextLine> break_lines(FontInstance& font, std::u16string_view text, UINT format, int width, int tab_width)
{
    std::vector<TextLine> lines;
    // Line breaks remain inside the single line, where layout gives them neither glyph nor width.
    if (format & DT_SINGLELINE) {
        lines.push_back({ 0, text.size() });
        return lines;
    }
    // Cuts at each line break and emits or wraps the piece before it. "a\r\n\r\nb" gives "a", an
    // empty line and "b", while "a\n" gives just "a".
    size_t start = 0;
    while (true) {
        size_t end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n')
            ++end;
        std::u16string_view paragraph = text.substr(start, end - start);
        if (format & DT_WORDBREAK)
            wrap_paragraph(font, paragraph, start, width, tab_width, lines);
        else
            lines.push_back({ start, paragraph.size() });
        if (end >= text.size())
            break;
        // CR LF is one break.
        start = end + ((text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n') ? 2 : 1);
        if (start >= text.size())
            break; // a final line feed starts no new line
    }
    return lines;
}

} // namespace host::gdi
