// Draws fwupgrader's four bitmaps as 24-bit BMP files: the caption lettering (139), the animation
// strip (140), the button faces (141) and the message box's icon (142). Run by the build; the
// pictures depend only on this file and the caption's font (DejaVu Sans Bold, found through
// fontconfig), so every build draws the same bytes.
//
//     fwupgrader_art OUTDIR
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <string>

#include "art/picture.h"

namespace {

using namespace art;

// The colours the screen puts around the pictures, so that their edges disappear into it.
constexpr Colour k_screen_blue { 133, 199, 223 };
constexpr Colour k_panel_grey { 85, 85, 85 };
constexpr Colour k_strip_white { 255, 255, 255 };

// ---- 139: caption ---------------------------------------------------------------------------------

std::string find_caption_font()
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans:bold"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::string path;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcFini();
    return path;
}

// Draws text with its pen starting at (x, baseline); returns the advance, drawing nothing when
// `draw` is false.
int draw_text(FT_Face face, Picture& picture, const char* text, int x, int baseline, Colour colour, bool draw)
{
    int pen = x;
    FT_UInt previous = 0;
    for (const char* p = text; *p; ++p) {
        FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(uint8_t(*p)));
        if (previous && FT_HAS_KERNING(face)) {
            FT_Vector kerning;
            FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &kerning);
            pen += int(kerning.x >> 6);
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
            continue;
        FT_GlyphSlot slot = face->glyph;
        if (draw) {
            for (unsigned row = 0; row < slot->bitmap.rows; ++row)
                for (unsigned col = 0; col < slot->bitmap.width; ++col)
                    picture.blend(pen + slot->bitmap_left + int(col), baseline - slot->bitmap_top + int(row), colour,
                        slot->bitmap.buffer[row * slot->bitmap.pitch + col] / 255.0);
        }
        pen += int(slot->advance.x >> 6);
        previous = glyph;
    }
    return pen - x;
}

bool draw_caption(const std::string& path)
{
    Picture picture(138, 22, k_screen_blue);
    std::string font = find_caption_font();
    FT_Library library;
    FT_Face face;
    if (font.empty() || FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.c_str(), 0, &face) != 0) {
        fprintf(stderr, "fwupgrader_art: no font for the caption (DejaVu Sans Bold, package fonts-dejavu-core)\n");
        return false;
    }
    const char* text = "Firmware Upgrade";
    // The largest size whose lettering fits with a pixel to spare on each side.
    int size = 17;
    int width = 0;
    for (; size > 8; --size) {
        FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
        width = draw_text(face, picture, text, 0, 0, {}, false);
        if (width <= picture.width() - 4)
            break;
    }
    int x = (picture.width() - width) / 2;
    int baseline = 16;
    draw_text(face, picture, text, x + 1, baseline + 1, { 52, 104, 132 }, true);
    draw_text(face, picture, text, x, baseline, { 255, 255, 255 }, true);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return picture.write_bmp(path);
}

// ---- 140: animation ---------------------------------------------------------------------------------
// Seven frames of a player taking in its firmware: a chip drops towards it, the bar on its screen and
// the row of dots under it fill up frame by frame.

void draw_frame(Picture& picture, int left, int frame)
{
    const Colour outline { 46, 84, 108 };
    const Colour body { 236, 244, 248 };
    const Colour screen { 28, 48, 64 };
    const Colour lit { 132, 226, 150 };
    const Colour unlit { 104, 164, 190 };

    // The chip with its legs, lower in each frame.
    int chip_y = 4 + (frame % 4) * 3;
    picture.shape(left + 50, chip_y, left + 78, chip_y + 18,
        [&](double x, double y) { return in_rounded_rect(x, y, left + 53, chip_y, left + 74, chip_y + 14, 2); },
        [&](double, double) { return Colour { 60, 70, 80 }; });
    for (int leg = 0; leg < 4; ++leg)
        picture.rect(left + 55 + leg * 5, chip_y + 14, 2, 3, { 200, 205, 210 });
    picture.rect(left + 57, chip_y + 4, 13, 2, { 150, 220, 240 });

    // The player.
    picture.shape(left + 20, 28, left + 108, 80,
        [&](double x, double y) { return in_rounded_rect(x, y, left + 22, 30, left + 105, 78, 7); },
        [&](double, double) { return outline; });
    picture.shape(left + 20, 28, left + 108, 80,
        [&](double x, double y) { return in_rounded_rect(x, y, left + 24, 32, left + 103, 76, 5.5); },
        [&](double, double y) { return mix(body, { 198, 214, 224 }, (y - 32) / 44); });
    picture.rect(left + 31, 37, 66, 34, screen);

    // The bar on its screen.
    picture.rect(left + 37, 51, 54, 7, { 70, 110, 130 });
    picture.rect(left + 38, 52, 52 * (frame + 1) / 7, 5, lit);

    // The dots under it.
    for (int dot = 0; dot < 7; ++dot) {
        double cx = left + 27 + dot * 12.3;
        Colour colour = dot <= frame ? Colour { 255, 255, 255 } : unlit;
        picture.shape(int(cx) - 4, 81, int(cx) + 5, 89, [&](double x, double y) { return in_circle(x, y, cx + 0.5, 85, 2.6); },
            [&](double, double) { return colour; });
    }
}

bool draw_animation(const std::string& path)
{
    Picture picture(895, 90, k_screen_blue);
    for (int frame = 0; frame < 7; ++frame)
        draw_frame(picture, frame * 128, frame);
    // One-pixel lines between the frames.
    for (int frame = 0; frame < 6; ++frame)
        picture.rect(frame * 128 + 127, 0, 1, 90, { 110, 170, 196 });
    return picture.write_bmp(path);
}

// ---- 141: button faces --------------------------------------------------------------------------------

bool draw_buttons(const std::string& path)
{
    Picture picture(272, 33, k_strip_white);
    struct Face {
        int left;
        Colour top, bottom, border;
    };
    const Face faces[] = {
        { 0, { 96, 146, 178 }, { 48, 88, 118 }, { 32, 62, 86 } },      // normal
        { 91, { 36, 68, 92 }, { 64, 108, 138 }, { 22, 44, 62 } },       // pressed
        { 182, { 176, 180, 184 }, { 142, 146, 150 }, { 122, 126, 130 } }, // disabled
    };
    for (const Face& face : faces) {
        double l = face.left + 0.5, t = 0.5, r = face.left + 89.5, b = 32.5;
        picture.shape(face.left, 0, face.left + 90, 33, [&](double x, double y) { return in_rounded_rect(x, y, l, t, r, b, 7); },
            [&](double, double) { return face.border; });
        picture.shape(face.left, 0, face.left + 90, 33,
            [&](double x, double y) { return in_rounded_rect(x, y, l + 1.5, t + 1.5, r - 1.5, b - 1.5, 5.5); },
            [&](double, double y) { return mix(face.top, face.bottom, (y - 2) / 29); });
        // A highlight along the top edge of a face that stands out.
        if (face.left != 91)
            picture.shape(face.left, 0, face.left + 90, 33,
                [&](double x, double y) { return y < 4 && in_rounded_rect(x, y, l + 4, t + 2, r - 4, b - 2, 4); },
                [&](double, double) { return mix(face.top, { 255, 255, 255 }, 0.35); });
    }
    return picture.write_bmp(path);
}

// ---- 142: icon --------------------------------------------------------------------------------------

bool draw_icon(const std::string& path)
{
    Picture picture(48, 48, k_panel_grey);
    picture.shape(0, 0, 48, 48, [](double x, double y) { return in_circle(x, y, 24, 24, 21.5); },
        [](double, double) { return Colour { 245, 245, 245 }; });
    picture.shape(0, 0, 48, 48, [](double x, double y) { return in_circle(x, y, 24, 24, 19); },
        [](double, double y) { return mix({ 84, 168, 224 }, { 30, 96, 158 }, (y - 5) / 38); });
    // An exclamation mark.
    picture.shape(0, 0, 48, 48, [](double x, double y) { return in_rounded_rect(x, y, 21, 10, 27, 29, 3); },
        [](double, double) { return Colour { 255, 255, 255 }; });
    picture.shape(0, 0, 48, 48, [](double x, double y) { return in_circle(x, y, 24, 35.5, 3.3); },
        [](double, double) { return Colour { 255, 255, 255 }; });
    return picture.write_bmp(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fwupgrader_art OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    bool ok = draw_caption(dir + "/caption.bmp") && draw_animation(dir + "/animation.bmp")
        && draw_buttons(dir + "/buttons.bmp") && draw_icon(dir + "/icon.bmp");
    if (!ok) {
        fprintf(stderr, "fwupgrader_art: cannot write the pictures to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
