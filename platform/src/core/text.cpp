/*
 * Converts text between the device's UTF-16 and the host's UTF-8, folds and compares names without
 * regard to case, and reads numbers and sizes. Neither converter reports failure: what it cannot
 * convert becomes U+FFFD, and is_valid_utf8 tells such a replacement from one spelled out in the
 * text by decoding and counting. Folding maps each UTF-16 unit to exactly one unit, which the
 * comparison relies on when it checks the lengths first. The number readers return an empty
 * optional for text they refuse.
 */
#include "host/text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace host {

std::string to_utf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The length test comes
        // before the read of the second unit, so a high half at the end of the text counts as
        // lone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD; // a lone surrogate has no UTF-8 form
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::u16string from_utf8(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = text[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool bad = false;
        for (size_t k = 1; k <= extra; ++k) {
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                bad = true;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // An over-long form ("\xC0\xAE" for '.'), an encoded surrogate or a value past U+10FFFF is
        // no character: decoding it would let a byte sequence pass a check as something else.
        static constexpr uint32_t k_smallest[] = { 0, 0x80, 0x800, 0x10000 };
        // extra picks the smallest value that needs that many continuation bytes: C0 AE decodes to
        // 0x2E with extra 1, which is below 0x80.
        if (!bad && (cp < k_smallest[extra] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF))
            bad = true;
        if (bad) {
            out += u'\uFFFD';
            // Only the lead byte is skipped, since the byte that broke the sequence may start a
            // character itself: E2 41 gives U+FFFD and 'A', a cut-off E2 82 gives U+FFFD twice.
            ++i;
            continue;
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    auto decoded = from_utf8(text);
    // Every U+FFFD must have been spelled out in the text (EF BF BD), not made for a bad byte.
    size_t spelled = 0;
    for (size_t at = 0; (at = text.find("\xEF\xBF\xBD", at)) != std::string_view::npos; at += 3)
        ++spelled;
    size_t made = 0;
    for (char16_t c : decoded)
        made += c == u'\uFFFD';
    // A text of 'A' and the stray byte 80 has made = 1 and spelled = 0, so it is invalid.
    return made == spelled;
}

size_t wide_length(const WCHAR* text)
{
    if (!text)
        return 0;
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

std::u16string_view wide_view(const WCHAR* text)
{
    // The view borrows the caller's text and is good only as long as that lives. Null gives an
    // empty view that still points at a terminated string.
    return std::u16string_view(text ? text : u"", wide_length(text));
}

static locale_t utf8_locale()
{
    static locale_t locale = [] {
        // newlocale returns 0 where the host has no C.UTF-8. That result is kept for the life of
        // the process, and fold_case then changes ASCII letters only.
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l;
    }();
    return locale;
}

char16_t fold_case(char16_t c)
{
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? char16_t(c + 32) : c;
    // Half a pair is no letter by itself, so letters past U+FFFF are not folded and compare with
    // regard to case.
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    locale_t l = utf8_locale();
    if (!l)
        return c;
    wint_t lower = towlower_l(static_cast<wint_t>(c), l);
    return lower <= 0xFFFF ? char16_t(lower) : c;
}

std::u16string fold_case(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        c = fold_case(c);
    return out;
}

bool equals_ignoring_case(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i]))
            return false;
    }
    return true;
}

std::string folded_utf8(std::u16string_view text)
{
    return to_utf8(fold_case(text));
}

std::optional<uint64_t> parse_number(std::string_view text, uint64_t max)
{
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        return std::nullopt;
    int base = 10;
    // A bare "0x" is too short for this test, stays decimal and is refused at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        if (value > (max - uint64_t(digit)) / uint64_t(base))
            return std::nullopt;
        value = value * uint64_t(base) + uint64_t(digit);
    }
    return value;
}

std::optional<uint64_t> parse_size(std::string_view text)
{
    static constexpr struct {
        std::string_view suffix;
        uint64_t factor;
    } k_units[] = {
        { "KiB", 1ull << 10 }, { "MiB", 1ull << 20 }, { "GiB", 1ull << 30 }, { "TiB", 1ull << 40 },
        { "K", 1ull << 10 }, { "M", 1ull << 20 }, { "G", 1ull << 30 }, { "T", 1ull << 40 },
    };
    uint64_t factor = 1;
    for (auto& unit : k_units) {
        // The suffix must leave something before it, so a bare "K" goes whole to parse_number and
        // is refused. Case counts here: "4K" is 4096, "4k" is no size.
        if (text.size() > unit.suffix.size() && text.ends_with(unit.suffix)) {
            text.remove_suffix(unit.suffix.size());
            factor = unit.factor;
            break;
        }
    }
    auto number = parse_number(text, UINT64_MAX);
    // Dividing tests the product before it can overflow: for "16777216T" the limit is UINT64_MAX /
    // 2^40 = 16777215, so it is refused.
    if (!number || *number > UINT64_MAX / factor)
        return std::nullopt;
    return *number * factor;
}

} // namespace host
