// Draws the launcher's two bitmaps as 24-bit BMP files: the icon strip (105) and the button faces
// (106). Run by the build; the pictures depend only on this file, so every build draws the same
// bytes.
//
//     launcher_art OUTDIR
#include <cstdio>
#include <string>

#include "art/picture.h"

namespace {

using namespace art;

// The panel's grey behind the icons and the white strip behind the button, so the edges disappear.
constexpr Colour k_panel_grey { 99, 99, 99 };
constexpr Colour k_strip_white { 255, 255, 255 };
constexpr Colour k_separator { 66, 66, 66 };

// The sheet in draw_icons is sized from these by hand: six icons of 42 and five separator columns
// of 1 make 257. Changing the width means changing that number and the fixed offsets in the icon
// shapes, such as the centre at left + 21.
constexpr int k_icon_width = 42;
constexpr int k_icon_height = 44;

// ---- 105: icon strip -----------------------------------------------------------------------------
// Six icons of 42x44 at x = 43 * n: information, warning (the panel's), question, error, done, card.

bool in_triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy)
{
    // Cross product whose sign tells on which side of the line q-r the point p lies; zero means on
    // the line.
    auto side = [](double px, double py, double qx, double qy, double rx, double ry) {
        return (px - rx) * (qy - ry) - (qx - rx) * (py - ry);
    };
    double d1 = side(x, y, ax, ay, bx, by);
    double d2 = side(x, y, bx, by, cx, cy);
    double d3 = side(x, y, cx, cy, ax, ay);
    bool negative = d1 < 0 || d2 < 0 || d3 < 0;
    bool positive = d1 > 0 || d2 > 0 || d3 > 0;
    // Inside means no two sides disagree, so the corners may come in either winding and points on
    // an edge count as inside. With corners (21,2), (1,41), (41,41), the point (21,30) gives -560,
    // -440, -560 and is inside; (21,50) turns the second value into +360 and is outside.
    return !(negative && positive);
}

// Paints the full circle first and a smaller one over it, so the 2 pixels between radius 19.5 and
// 17.5 remain as the rim. The order matters: swapped, the rim colour would cover the gradient.
void disc(Picture& picture, int left, Colour outer, Colour top, Colour bottom)
{
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_circle(x, y, left + 21, 22, 19.5); }, [&](double, double) { return outer; });
    // The inner circle spans y 4.5 to 39.5, so (y - 4) / 36 stays between 0 and 1 from its top to
    // its bottom.
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_circle(x, y, left + 21, 22, 17.5); },
        [&](double, double y) { return mix(top, bottom, (y - 4) / 36); });
}

// The bar is 5 wide with corners of 2.5, which makes its ends half circles. The dot is placed from
// the bar's bottom: its centre lies 5 below and its radius is 2.8, leaving a gap of 2.2. Callers
// must leave room for nearly 8 pixels under bottom.
void exclamation(Picture& picture, int left, double top, double bottom, Colour colour)
{
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_rounded_rect(x, y, left + 18.5, top, left + 23.5, bottom, 2.5); },
        [&](double, double) { return colour; });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_circle(x, y, left + 21, bottom + 5, 2.8); },
        [&](double, double) { return colour; });
}

void draw_information(Picture& picture, int left)
{
    const Colour white { 255, 255, 255 };
    disc(picture, left, { 240, 240, 240 }, { 84, 168, 224 }, { 30, 96, 158 });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_circle(x, y, left + 21, 13, 2.8); }, [&](double, double) { return white; });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_rounded_rect(x, y, left + 18.5, 18, left + 23.5, 33, 2); },
        [&](double, double) { return white; });
}

void draw_warning(Picture& picture, int left)
{
    // A yellow triangle with a dark rim and an exclamation mark.
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_triangle(x, y, left + 21, 2, left + 1, 41, left + 41, 41); },
        [&](double, double) { return Colour { 60, 44, 10 }; });
    // Drawn over the dark triangle, inset so that the rim shows on all three sides; the gradient
    // runs over this triangle's own height, 6.5 to 39.
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_triangle(x, y, left + 21, 6.5, left + 4.5, 39, left + 37.5, 39); },
        [&](double, double y) { return mix({ 255, 222, 89 }, { 240, 170, 20 }, (y - 6) / 33); });
    exclamation(picture, left, 15, 29, { 40, 30, 10 });
}

void draw_question(Picture& picture, int left)
{
    const Colour white { 255, 255, 255 };
    disc(picture, left, { 240, 240, 240 }, { 120, 190, 120 }, { 50, 130, 60 });
    // The hook: the upper part of a ring, then the stem and the dot.
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) {
            double dx = x - (left + 21), dy = y - 16;
            double r = std::sqrt(dx * dx + dy * dy);
            // Only the ring's lower left quarter is dropped. At dx = -6, dy = 4 the radius is
            // about 7.2, within the stroke, but the point is left out; its mirror at dx = 6 stays.
            bool ring = r >= 4.5 && r <= 8.5 && (dy < 0 || dx > 0);
            // Starts at 22, above the ring's lowest point at 24.5, so that hook and stem join
            // without a gap.
            bool stem = x >= left + 18.5 && x <= left + 23.5 && y >= 22 && y <= 29;
            return ring || stem;
        },
        [&](double, double) { return white; });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) { return in_circle(x, y, left + 21, 33.5, 2.8); }, [&](double, double) { return white; });
}

void draw_error(Picture& picture, int left)
{
    const Colour white { 255, 255, 255 };
    disc(picture, left, { 240, 240, 240 }, { 236, 96, 86 }, { 176, 32, 32 });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) {
            double u = x - (left + 21), v = y - 22;
            bool inside = std::abs(u) <= 9 && std::abs(v) <= 9;
            // Two diagonal bands around the centre make the cross, and the box of 9 each way cuts
            // their ends. An offset of (6, 4) differs by 2 and is painted; (6, 0) gives 6 for both
            // bands and is not.
            return inside && (std::abs(u - v) <= 3.2 || std::abs(u + v) <= 3.2);
        },
        [&](double, double) { return white; });
}

void draw_done(Picture& picture, int left)
{
    disc(picture, left, { 240, 240, 240 }, { 120, 200, 130 }, { 40, 140, 70 });
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) {
            double u = x - left, v = y;
            // The short stroke falls from (11, 22) to (19, 30), where the long one begins to rise
            // towards (32, 17.65). Their ranges overlap from 17 to 19 to fill the corner of the
            // tick.
            bool down = u >= 11 && u <= 19 && std::abs((v - 22) - (u - 11)) <= 2.6;
            bool up = u >= 17 && u <= 32 && std::abs((v - 30) + (u - 19) * 0.95) <= 2.6;
            return down || up;
        },
        [&](double, double) { return Colour { 255, 255, 255 }; });
}

void draw_card(Picture& picture, int left)
{
    // A memory card with its contacts.
    picture.shape(left, 0, left + k_icon_width, k_icon_height,
        [&](double x, double y) {
            bool body = in_rounded_rect(x, y, left + 9, 5, left + 33, 39, 2.5);
            // Cuts the top right corner along a diagonal: at x = left + 30 everything above y = 10
            // goes. The last contact ends at left + 27, where the cut reaches only y = 7, so the
            // contacts starting at y = 8 stay whole.
            bool notch = x > left + 25 && y < 5 + (x - (left + 25));
            return body && !notch;
        },
        [&](double, double y) { return mix({ 70, 96, 150 }, { 40, 60, 110 }, (y - 5) / 34); });
    for (int contact = 0; contact < 4; ++contact)
        picture.rect(left + 13 + contact * 4, 8, 2, 7, { 230, 196, 90 });
    picture.rect(left + 13, 22, 16, 10, { 236, 240, 246 });
}

bool draw_icons(const std::string& path)
{
    Picture picture(257, k_icon_height, k_panel_grey);
    // The position in this table is the icon's position in the strip, so the order must not change
    // without whatever picks icons by index.
    void (*const icons[])(Picture&, int) = { draw_information, draw_warning, draw_question, draw_error, draw_done,
        draw_card };
    for (int n = 0; n < 6; ++n)
        icons[n](picture, n * (k_icon_width + 1));
    // One separator fewer than icons: the columns are 42, 85, 128, 171 and 214, and the last icon
    // ends at the sheet's edge.
    for (int n = 0; n < 5; ++n)
        picture.rect(n * (k_icon_width + 1) + k_icon_width, 0, 1, k_icon_height, k_separator);
    return picture.write_bmp(path);
}

// ---- 106: button faces ------------------------------------------------------------------------------

bool draw_buttons(const std::string& path)
{
    // Three faces of 90 with a white column between them: 3 * 90 + 2 = 272, hence the left edges
    // 0, 91 and 182.
    Picture picture(272, 33, k_strip_white);
    struct Face {
        int left;
        Colour top, bottom, border;
    };
    // The pressed face runs from dark to light, the reverse of the others, which makes it look
    // sunken.
    const Face faces[] = {
        { 0, { 132, 132, 132 }, { 82, 82, 82 }, { 58, 58, 58 } },       // normal
        { 91, { 62, 62, 62 }, { 104, 104, 104 }, { 40, 40, 40 } },      // pressed
        { 182, { 196, 196, 196 }, { 164, 164, 164 }, { 140, 140, 140 } }, // disabled (not used by the panel)
    };
    for (const Face& face : faces) {
        double l = face.left + 0.5, t = 0.5, r = face.left + 89.5, b = 32.5;
        picture.shape(face.left, 0, face.left + 90, 33, [&](double x, double y) { return in_rounded_rect(x, y, l, t, r, b, 7); },
            [&](double, double) { return face.border; });
        // The fill is inset by 1.5 and its corner radius shrinks by the same amount, from 7 to
        // 5.5, so the border keeps an even thickness around the corners.
        picture.shape(face.left, 0, face.left + 90, 33,
            [&](double x, double y) { return in_rounded_rect(x, y, l + 1.5, t + 1.5, r - 1.5, b - 1.5, 5.5); },
            [&](double, double y) { return mix(face.top, face.bottom, (y - 2) / 29); });
        // A thin highlight under the top edge, from y = 2.5 to 4, for the raised faces; the
        // pressed one is recognised by its left edge, 91, so moving that face means changing this
        // test too.
        if (face.left != 91)
            picture.shape(face.left, 0, face.left + 90, 33,
                [&](double x, double y) { return y < 4 && in_rounded_rect(x, y, l + 4, t + 2, r - 4, b - 2, 4); },
                [&](double, double) { return mix(face.top, { 255, 255, 255 }, 0.35); });
    }
    return picture.write_bmp(path);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: launcher_art OUTDIR\n");
        return 2;
    }
    std::string dir = argv[1];
    // The icons are written first, and a failure there skips the buttons. If only the buttons
    // fail, icons.bmp has already been written, yet the exit status is still 1; a wrong argument
    // count gives 2.
    if (!draw_icons(dir + "/icons.bmp") || !draw_buttons(dir + "/buttons.bmp")) {
        fprintf(stderr, "launcher_art: cannot write the pictures to %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
