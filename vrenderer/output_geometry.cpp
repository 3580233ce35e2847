#include "output_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "display_config.h"

const WCHAR DISPLAY_CONFIG_KEY[] = DISPLAY_DRIVER_KEY_W;

DWORD VisibleWidth(DWORD width, DWORD cropRight)
{
    return cropRight >= width ? 0 : (width - cropRight) & ~DWORD(15);
}

DWORD VisibleHeight(DWORD height, DWORD cropBottom)
{
    return cropBottom >= height ? 0 : (height - cropBottom) & ~DWORD(1);
}

namespace {

// The largest picture of about the shape of w x h whose RGB565 picture fits one buffer, its width
// even (whole 32-bit words a line).
void ShrinkToBuffer(LONG& w, LONG& h)
{
    const int64_t pixels = DISPLAY_BUFFER_SIZE / DISPLAY_BYTES_PER_PIXEL;
    if (int64_t(w) * h <= pixels)
        return;
    const double factor = std::sqrt(double(pixels) / (double(w) * double(h)));
    // A guess from the root, then whole numbers decide. No width beyond the buffer's pixels leaves a
    // line, so the search starts there at the latest and ends within a few steps; a shape so flat
    // that its proportional height is under one line only gets flatter narrower: nothing to show.
    // Never wider than the target either (the guess rounds up); a target one pixel wide has no even
    // width to give.
    int64_t nw = std::min<int64_t>({ (int64_t(w * factor) + 2) & ~int64_t(1), pixels, int64_t(w) & ~int64_t(1) });
    int64_t nh = 0;
    for (; nw > 0; nw -= 2) {
        const int64_t proportional = (nw * h * 2 + w) / (2 * int64_t(w));
        if (proportional == 0) {
            nw = 0;
            break;
        }
        nh = std::min<int64_t>(proportional, pixels / nw);
        if (nh > 0 && nw * nh <= pixels)
            break;
    }
    w = LONG(nw > 0 ? nw : 0);
    h = LONG(nw > 0 ? nh : 0);
}

} // namespace

OutputRect PlacePicture(DWORD visibleWidth, DWORD visibleHeight, const OutputRect& target)
{
    if (visibleWidth == 0 || visibleHeight == 0 || target.width <= 0 || target.height <= 0)
        return { target.left, target.top, 0, 0 };
    const int64_t magnified = int64_t(visibleWidth) * 4;
    LONG width = magnified < target.width ? LONG(magnified) : target.width;
    LONG height = target.height;
    ShrinkToBuffer(width, height);
    if (width <= 0 || height <= 0)
        return { target.left, target.top, 0, 0 };
    // Centred; a target so near the end of the coordinates that the centred picture's position does
    // not fit a LONG (the registers hold 16 bits anyway) shows nothing rather than a wrapped position.
    const int64_t left = int64_t(target.left) + (int64_t(target.width) - width) / 2;
    const int64_t top = int64_t(target.top) + (int64_t(target.height) - height) / 2;
    if (left > INT32_MAX || top > INT32_MAX)
        return { target.left, target.top, 0, 0 };
    return { LONG(left), LONG(top), width, height };
}

BOOL QueryHdmi(HKEY hKey, DWORD* pWidth, DWORD* pHeight)
{
    if (!hKey)
        return FALSE;
    DWORD value = 0, size = sizeof value;
    if (RegQueryValueExW(hKey, DISPLAY_HDMI_SET_W, nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size) != ERROR_SUCCESS)
        return FALSE;
    const BOOL active = value != 0;
    DWORD width = 0;
    size = sizeof width;
    if (RegQueryValueExW(hKey, DISPLAY_HDMI_WIDTH_W, nullptr, nullptr, reinterpret_cast<LPBYTE>(&width), &size) != ERROR_SUCCESS)
        return FALSE;
    if (pWidth)
        *pWidth = width;
    DWORD height = 0;
    size = sizeof height;
    if (RegQueryValueExW(hKey, DISPLAY_HDMI_HEIGHT_W, nullptr, nullptr, reinterpret_cast<LPBYTE>(&height), &size) != ERROR_SUCCESS)
        return FALSE;
    if (pHeight)
        *pHeight = height;
    return active;
}
