// Where a picture lands on the screen and how big the scaler makes it, and whether the display driver
// drives the HDMI output instead of the panel.
#pragma once

#include "windows.h"

// A display buffer holds one RGB565 picture: two bytes a pixel, 2 MiB a buffer.
constexpr DWORD DISPLAY_BUFFER_SIZE = 0x200000;
constexpr DWORD DISPLAY_BYTES_PER_PIXEL = 2;

// A rectangle on the output: the target the picture is placed into (the destination rectangle, or the
// whole HDMI output) and the placement the geometry makes of it.
struct OutputRect {
    LONG left;
    LONG top;
    LONG width;
    LONG height;
};

// The picture's part that is shown: (width - crop right) down to a multiple of 16, (height - crop
// bottom) down to an even number; 0 where the crop eats the whole picture.
DWORD VisibleWidth(DWORD width, DWORD cropRight);
DWORD VisibleHeight(DWORD height, DWORD cropBottom);

// The placement of a visibleWidth x visibleHeight picture in the target: the full target height,
// the width magnified at most four times, centred horizontally. When that would not fit one display
// buffer (a large HDMI output), both sides shrink by one factor until it does and the smaller
// picture stays centred in the target, so the scaler never writes past the buffer's end. An empty
// result (width or height 0) means there is nothing the scaler could make: a target of no area, or
// one so near the end of the coordinates that the centred position would not fit a LONG.
OutputRect PlacePicture(DWORD visibleWidth, DWORD visibleHeight, const OutputRect& target);

// The display driver's settings key below HKEY_LOCAL_MACHINE, read for every picture.
extern const WCHAR DISPLAY_CONFIG_KEY[];

// TRUE while the display driver drives the HDMI output ("HDMISet" nonzero), with its size. FALSE
// without a key or when any of the three values cannot be read. A width is stored as soon as it is
// read, even when the height then fails; callers look at the sizes only after TRUE.
BOOL QueryHdmi(HKEY hKey, DWORD* pWidth, DWORD* pHeight);
