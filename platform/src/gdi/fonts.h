// Fonts: a LOGFONTW resolved to installed faces through fontconfig, rasterised by FreeType.
//
// The requested face name, weight, italic and character set make a fontconfig pattern; the sorted
// list of matching fonts is the fallback chain. A character the first (primary) face lacks is drawn
// with the face that drew the previous fallback character when that one has it, else with the first
// font of the chain whose character set covers it, so runs of Hangul, kana, Hebrew or Cyrillic come
// out of one face each. Sizes follow the device: a negative height is the em (character) height in
// pixels, a positive one the cell height (ascent + descent), zero a default size.
//
// Instances are shared between equal LOGFONTs and cache their rendered glyphs. FreeType is not
// thread-safe, so every use happens under font_lock().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "wingdi.h"

namespace host::gdi {

struct FontMetrics {
    int ascent { 0 };
    int descent { 0 };
    int height { 0 };
    int internal_leading { 0 };
    int external_leading { 0 };
    int ave_char_width { 0 };
    int max_char_width { 0 };
    int underline_position { 0 };  // pixels below the baseline
    int underline_thickness { 1 };
};

// A rendered glyph: coverage (0..255) of width x height, pitch = width, placed `left` pixels right of
// the pen and `top` pixels above the baseline.
struct Glyph {
    int advance { 0 };
    int left { 0 };
    int top { 0 };
    int width { 0 };
    int height { 0 };
    std::vector<uint8_t> coverage;
};

std::mutex& font_lock();

class FontInstance {
public:
    static std::shared_ptr<FontInstance> get(const LOGFONTW& logfont);
    ~FontInstance();

    const LOGFONTW& logfont() const { return m_logfont; }
    const FontMetrics& metrics() const { return m_metrics; }
    // The family of the primary face, as GetTextFaceW reports it.
    const std::u16string& family() const { return m_family; }

    // Which face draws `c`; `sticky` carries the last fallback face along a run of text (start at 0).
    int face_for(char32_t c, int& sticky);
    // Call with font_lock() held; the reference stays valid for the instance's life.
    const Glyph& glyph(char32_t c, int& sticky);
    // The family of face `index` of the chain (tests, debugging).
    std::u16string face_family(int index) const;

    struct Face;

private:
    explicit FontInstance(const LOGFONTW& logfont);
    bool covers(int face, char32_t c) const;
    bool open(int face);
    void compute_metrics();

    LOGFONTW m_logfont;
    FontMetrics m_metrics;
    double m_em_pixels { 12 };
    bool m_antialiased { true };
    std::u16string m_family;
    std::vector<std::unique_ptr<Face>> m_faces;
    std::unordered_map<char32_t, int> m_first_cover;
    std::unordered_map<uint64_t, Glyph> m_glyphs;
};

} // namespace host::gdi
