/*
 * Turns a LOGFONTW into metrics and rendered glyphs, with fontconfig ranking the installed faces
 * and FreeType loading them. FontInstance::get shares one instance between equal requests; its
 * constructor builds the ranked face list and then takes the metrics from the first face. A glyph
 * request picks a face through face_for, loads it on first need through open, and keeps the
 * rendered coverage in the instance. Only get takes font_lock itself, while glyph and face_for
 * change their caches without locking, so users of a shared instance have to serialise those
 * calls.
 */
#include "gdi/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include "host/text.h"

namespace host::gdi {

// One candidate face. The constructor of FontInstance fills in the description, but `face` stays
// null until open needs it, and `failed` keeps a file that would not load from being tried again.
// The struct owns both `charset` and `face`.
struct FontInstance::Face {
    std::string file;
    int index { 0 };
    bool embolden { false };
    bool oblique { false };
    std::u16string family;
    FcCharSet* charset { nullptr };
    FT_Face face { nullptr };
    bool failed { false };
    ~Face()
    {
        if (face)
            FT_Done_Face(face);
        if (charset)
            FcCharSetDestroy(charset);
    }
};

// Not recursive: get holds it even while a new instance is built, so a thread that already has it
// must not call get.
std::mutex& font_lock()
{
    static auto* lock = new std::mutex; // never destroyed: threads may draw during exit
    return *lock;
}

static FT_Library freetype()
{
    static FT_Library library = [] {
        FT_Library made = nullptr;
        FT_Init_FreeType(&made);
        return made;
    }();
    return library;
}

static FcConfig* fontconfig()
{
    static FcConfig* config = [] {
        FcInit();
        return FcConfigGetCurrent();
    }();
    return config;
}

// Faces the device's programs ask for, and the installed families that stand in for them ahead of
// fontconfig's generic choice, with the language they are meant for.
struct FaceAlias {
    const char16_t* requested;
    const char* family;
    // Used only when the character set names no language; null adds none.
    const char* language;
};
static const FaceAlias face_aliases[] = {
    { u"\uAD74\uB9BC", "NanumGothic", "ko" },        // Gulim in Hangul
    { u"Gulim", "NanumGothic", "ko" },
    { u"GulimChe", "NanumGothicCoding", "ko" },
    { u"\uB3CB\uC6C0", "NanumGothic", "ko" },        // Dotum in Hangul
    { u"Dotum", "NanumGothic", "ko" },
    { u"Batang", "NanumMyeongjo", "ko" },
    { u"MS Gothic", "IPAGothic", "ja" },
    { u"MS PGothic", "IPAPGothic", "ja" },
    { u"MS UI Gothic", "IPAPGothic", "ja" },
    { u"Tahoma", "DejaVu Sans", nullptr },
    { u"Arial", "DejaVu Sans", nullptr },
    { u"Verdana", "DejaVu Sans", nullptr },
    { u"Courier New", "DejaVu Sans Mono", nullptr },
    { u"Times New Roman", "DejaVu Serif", nullptr },
};

// One language stands for a character set that serves several, such as Polish for
// EASTEUROPE_CHARSET. Null leaves the choice to the alias table.
static const char* language_of_charset(BYTE charset)
{
    switch (charset) {
    case SHIFTJIS_CHARSET: return "ja";
    case HANGEUL_CHARSET: return "ko";
    case GB2312_CHARSET: return "zh-cn";
    case CHINESEBIG5_CHARSET: return "zh-tw";
    case GREEK_CHARSET: return "el";
    case TURKISH_CHARSET: return "tr";
    case HEBREW_CHARSET: return "he";
    case ARABIC_CHARSET: return "ar";
    case RUSSIAN_CHARSET: return "ru";
    case THAI_CHARSET: return "th";
    case EASTEUROPE_CHARSET: return "pl";
    default: return nullptr;
    }
}

static std::u16string face_name(const LOGFONTW& logfont)
{
    size_t length = 0;
    // Bounded by the array size, since a name may fill the array without a terminator.
    while (length < LF_FACESIZE && logfont.lfFaceName[length])
        ++length;
    return std::u16string(logfont.lfFaceName, length);
}

FontInstance::FontInstance(const LOGFONTW& logfont)
    : m_logfont(logfont)
{
    FcConfig* config = fontconfig();
    FcPattern* pattern = FcPatternCreate();
    std::u16string requested = face_name(logfont);
    const char* language = language_of_charset(logfont.lfCharSet);
    if (!requested.empty()) {
        // Added before any alias because fontconfig prefers earlier families, so the requested
        // face wins where it is installed.
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(to_utf8(requested).c_str()));
        for (const FaceAlias& alias : face_aliases) {
            if (!equals_ignoring_case(requested, alias.requested))
                continue;
            FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(alias.family));
            // The character set has priority: Gulim with a default character set takes "ko" from
            // the table, while with SHIFTJIS_CHARSET it stays "ja".
            if (!language)
                language = alias.language;
        }
    }
    if (language)
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language));
    int weight = logfont.lfWeight == FW_DONTCARE ? FW_NORMAL : std::clamp<int>(logfont.lfWeight, 1, 1000);
    FcPatternAddDouble(pattern, FC_WEIGHT, FcWeightFromOpenTypeDouble(weight));
    FcPatternAddInteger(pattern, FC_SLANT, logfont.lfItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // fontconfig needs both substitutions done on the pattern before it sorts.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    FcResult result;
    // The result is in order of preference, which face_for depends on. FcTrue drops faces that add
    // no characters to those before them.
    FcFontSet* set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
    for (int i = 0; set && i < set->nfont && m_faces.size() < 64; ++i) {
        FcPattern* font = FcFontRenderPrepare(config, pattern, set->fonts[i]);
        if (!font)
            continue;
        auto face = std::make_unique<Face>();
        FcChar8* file = nullptr;
        FcChar8* family = nullptr;
        FcCharSet* charset = nullptr;
        FcBool embolden = FcFalse;
        double font_weight = FC_WEIGHT_REGULAR;
        int slant = FC_SLANT_ROMAN;
        if (FcPatternGetString(font, FC_FILE, 0, &file) == FcResultMatch
            && FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) == FcResultMatch) {
            face->file = reinterpret_cast<const char*>(file);
            FcPatternGetInteger(font, FC_INDEX, 0, &face->index);
            if (FcPatternGetString(font, FC_FAMILY, 0, &family) == FcResultMatch)
                face->family = from_utf8(reinterpret_cast<const char*>(family));
            // The pattern owns the set it returned and is destroyed below, so the face takes its
            // own reference.
            face->charset = FcCharSetCopy(charset);
            FcPatternGetBool(font, FC_EMBOLDEN, 0, &embolden);
            // Weight and slant come from the installed font's own pattern, because the prepared
            // one can also carry values from the request. A request for 700 that finds only a
            // regular face is below FC_WEIGHT_DEMIBOLD and gets emboldened.
            FcPatternGetDouble(set->fonts[i], FC_WEIGHT, 0, &font_weight);
            FcPatternGetInteger(set->fonts[i], FC_SLANT, 0, &slant);
            // Bold and italic that the face itself lacks are synthesised.
            face->embolden = embolden || (weight >= FW_SEMIBOLD && font_weight < FC_WEIGHT_DEMIBOLD);
            face->oblique = logfont.lfItalic && slant == FC_SLANT_ROMAN;
            m_faces.push_back(std::move(face));
        }
        FcPatternDestroy(font);
    }
    if (set)
        FcFontSetDestroy(set);
    FcPatternDestroy(pattern);

    // Must be set before compute_metrics, which may render an 'x' through glyph.
    m_antialiased = logfont.lfQuality != NONANTIALIASED_QUALITY;
    if (!m_faces.empty())
        m_family = m_faces[0]->family;
    compute_metrics();
}

FontInstance::~FontInstance() = default;

std::shared_ptr<FontInstance> FontInstance::get(const LOGFONTW& logfont)
{
    // Equal LOGFONTs share one instance; the few most recent stay alive for fonts created anew on
    // every paint.
    static auto* cache = new std::list<std::shared_ptr<FontInstance>>;
    std::lock_guard guard(font_lock());
    for (auto it = cache->begin(); it != cache->end(); ++it) {
        // Compares all bytes, including those after the name's terminator, so callers have to
        // clear them as CreateFontIndirectW does.
        if (std::memcmp(&(*it)->m_logfont, &logfont, sizeof(LOGFONTW)) == 0) {
            // Moves the entry to the front without copying it, which keeps the list ordered by
            // last use.
            cache->splice(cache->begin(), *cache, it);
            return cache->front();
        }
    }
    std::shared_ptr<FontInstance> made(new FontInstance(logfont));
    cache->push_front(made);
    // Only the cache's reference goes; an instance held elsewhere lives on, but a later equal
    // request builds a second one.
    if (cache->size() > 32)
        cache->pop_back();
    return made;
}

bool FontInstance::open(int index)
{
    Face& face = *m_faces[index];
    if (face.face)
        return true;
    if (face.failed)
        return false;
    // At 72 dpi a point is a pixel, and sizes are in 64ths: an em of 13.5 is passed as 864.
    // compute_metrics opens face 0 before the em is final and sets its size again afterwards;
    // faces opened later get the final em here.
    if (FT_New_Face(freetype(), face.file.c_str(), face.index, &face.face) != 0
        || FT_Set_Char_Size(face.face, 0, static_cast<FT_F26Dot6>(std::lround(m_em_pixels * 64)), 72, 72) != 0) {
        // The file may have opened and only the sizing failed, so the face is released before the
        // failure is recorded.
        if (face.face)
            FT_Done_Face(face.face);
        face.face = nullptr;
        face.failed = true;
        return false;
    }
    return true;
}

void FontInstance::compute_metrics()
{
    LONG height = m_logfont.lfHeight;
    // Zero acts as an em of 12 pixels. Below, a negative height is the em size and a positive one
    // the height of the whole cell.
    if (height == 0)
        height = -12;
    double em = std::abs(height);
    // Without a usable face the metrics are estimated from the em: 12 gives ascent 10, descent 2
    // and an average width of 6.
    if (m_faces.empty() || !open(0)) {
        m_em_pixels = em;
        m_metrics.ascent = static_cast<int>(std::lround(em * 0.8));
        m_metrics.descent = static_cast<int>(std::lround(em * 0.2));
        m_metrics.height = m_metrics.ascent + m_metrics.descent;
        m_metrics.ave_char_width = m_metrics.max_char_width = static_cast<int>(std::lround(em / 2));
        return;
    }
    FT_Face face = m_faces[0]->face;
    double units = face->units_per_EM ? face->units_per_EM : 2048;
    // FreeType's descender is negative below the baseline, hence the sign change. With ascender
    // 1900, descender -500 and height 2450 the line gap is 50.
    double ascender = face->ascender, descender = -face->descender, line_gap = face->height - face->ascender + face->descender;
    double average = 0;
    // Version 0xFFFF marks a missing table. Without one the FreeType values stand and `average`
    // stays 0, which leads to measuring an 'x' below.
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2)); os2 && os2->version != 0xFFFF) {
        if (os2->usWinAscent + os2->usWinDescent > 0) {
            ascender = os2->usWinAscent;
            descender = os2->usWinDescent;
        }
        average = os2->xAvgCharWidth;
    }
    // A positive height is the cell: the em is what makes ascent + descent fill it.
    if (height > 0 && ascender + descender > 0)
        em = height * units / (ascender + descender);
    m_em_pixels = em;
    double scale = em / units;
    m_metrics.ascent = static_cast<int>(std::lround(ascender * scale));
    // For a cell height the descent is the remainder, so rounding cannot change the total. With
    // 2048 units, ascender 1900 and descender 500, a height of 16 gives an em of 13.65, ascent 13
    // and descent 3. A height of -16 keeps the em at 16 and gives 15 + 4 = 19, with 3 of internal
    // leading.
    m_metrics.descent = height > 0 ? static_cast<int>(height) - m_metrics.ascent : static_cast<int>(std::lround(descender * scale));
    m_metrics.height = m_metrics.ascent + m_metrics.descent;
    m_metrics.internal_leading = std::max(0, m_metrics.height - static_cast<int>(std::lround(em)));
    m_metrics.external_leading = std::max(0, static_cast<int>(std::lround(line_gap * scale)));
    m_metrics.max_char_width = static_cast<int>(std::lround(face->max_advance_width * scale));
    // The font's value is negative below the baseline; here it becomes a distance downwards of at
    // least one pixel.
    m_metrics.underline_position = std::max(1, static_cast<int>(std::lround(-face->underline_position * scale)));
    m_metrics.underline_thickness = std::max(1, static_cast<int>(std::lround(face->underline_thickness * scale)));
    // The size is set now that the em is known.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72);
    if (average > 0) {
        m_metrics.ave_char_width = std::max(1, static_cast<int>(std::lround(average * scale)));
    } else {
        int sticky = 0;
        // Works only after the size has been set above, as the advance is measured at the current
        // size.
        m_metrics.ave_char_width = std::max(1, glyph(U'x', sticky).advance);
    }
}

bool FontInstance::covers(int face, char32_t c) const
{
    return FcCharSetHasChar(m_faces[face]->charset, c);
}

// Tries the first face, then the fallback last used, then the rest in order. The caller keeps
// `sticky` from one character to the next, starting at 0, so a run of text stays in one fallback
// face where it can. Returns -1 when there are no faces.
int FontInstance::face_for(char32_t c, int& sticky)
{
    if (m_faces.empty())
        return -1;
    if (covers(0, c))
        return 0;
    if (sticky > 0 && covers(sticky, c))
        return sticky;
    auto found = m_first_cover.find(c);
    int face = 0;
    if (found != m_first_cover.end()) {
        face = found->second;
    } else {
        for (size_t i = 1; i < m_faces.size(); ++i) {
            if (covers(static_cast<int>(i), c)) {
                face = static_cast<int>(i);
                break;
            }
        }
        // A character found nowhere is stored as 0 too, so the search is not repeated and face 0
        // supplies its missing-glyph shape.
        m_first_cover.emplace(c, face);
    }
    // Characters from face 0 leave `sticky` as it was, so a space between two fallback words does
    // not reset it.
    if (face > 0)
        sticky = face;
    return face;
}

std::u16string FontInstance::face_family(int index) const
{
    // Also covers the -1 that face_for returns.
    if (index < 0 || static_cast<size_t>(index) >= m_faces.size())
        return {};
    return m_faces[index]->family;
}

const Glyph& FontInstance::glyph(char32_t c, int& sticky)
{
    static const Glyph empty_glyph;
    int face_index = face_for(c, sticky);
    // If the chosen face will not load, face 0 stands in; if that fails as well, the result is an
    // empty glyph with nothing cached.
    if (face_index < 0 || !open(face_index)) {
        face_index = 0;
        if (m_faces.empty() || !open(0))
            return empty_glyph;
    }
    FT_Face face = m_faces[face_index]->face;
    FT_UInt glyph_index = FT_Get_Char_Index(face, c);
    // The face goes in the upper half, since glyph indices repeat between faces: face 2 with glyph
    // 5 is 0x0000000200000005. Characters that map to the same glyph share an entry.
    uint64_t key = (static_cast<uint64_t>(face_index) << 32) | glyph_index;
    auto found = m_glyphs.find(key);
    if (found != m_glyphs.end())
        return found->second;

    // Inserted before loading, so a glyph that fails stays cached as it is and is not tried again.
    Glyph& glyph = m_glyphs[key];
    FT_Int32 load = FT_LOAD_DEFAULT | (m_antialiased ? FT_LOAD_TARGET_LIGHT : FT_LOAD_TARGET_MONO);
    if (FT_Load_Glyph(face, glyph_index, load) != 0)
        return glyph;
    // Both effects reshape the loaded outline, so they must come before rendering; emboldening can
    // also change the advance read below.
    if (m_faces[face_index]->embolden)
        FT_GlyphSlot_Embolden(face->glyph);
    if (m_faces[face_index]->oblique)
        FT_GlyphSlot_Oblique(face->glyph);
    // Rounds from 64ths to whole pixels: 600 gives 9 and 620 gives 10.
    glyph.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
    // A glyph that cannot be rendered keeps its advance, so the text after it still lands in the
    // right place.
    if (FT_Render_Glyph(face->glyph, m_antialiased ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) != 0)
        return glyph;
    const FT_Bitmap& bitmap = face->glyph->bitmap;
    glyph.left = face->glyph->bitmap_left;
    glyph.top = face->glyph->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.height = static_cast<int>(bitmap.rows);
    glyph.coverage.assign(static_cast<size_t>(glyph.width) * glyph.height, 0);
    for (int y = 0; y < glyph.height; ++y) {
        // Rows are `pitch` bytes apart, which can differ from the width through padding or one-bit
        // pixels.
        const uint8_t* in = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
        uint8_t* out = glyph.coverage.data() + static_cast<size_t>(y) * glyph.width;
        for (int x = 0; x < glyph.width; ++x) {
            // One-bit rows hold eight pixels per byte, leftmost in the top bit: pixel 10 is in
            // byte 1 under mask 0x20. They are widened to 0 or 255 so both modes give the same
            // coverage format.
            if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO)
                out[x] = (in[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            else
                out[x] = in[x];
        }
    }
    return glyph;
}

} // namespace host::gdi
