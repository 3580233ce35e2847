// The reinstall warning panel: the launcher window at (200, 150), 400x107, drawn once off screen when
// the window is created and copied in on every paint; its OK button and the corner sequence end the
// launcher.
#pragma once

#include "windows.h"

// Bitmap resources of the program.
#define IDB_ICONS 105   // 257x44: six icons of 42x44 side by side with one-pixel separators
#define IDB_BUTTONS 106 // 272x33: faces of 90x33, normal at x 0, pressed at x 91

#define ICON_WIDTH 42
#define ICON_HEIGHT 44
#define ICON_SOURCE_X 43 // the warning sign, the second icon of the strip
#define BUTTON_WIDTH 90
#define BUTTON_HEIGHT 33
#define BUTTON_NORMAL_X 0
#define BUTTON_PRESSED_X 91

// In panel coordinates.
#define OK_LEFT 155
#define OK_TOP 63
#define OK_RIGHT 245
#define OK_BOTTOM 96
#define CORNER_SIZE 20

// The four corners; the sequence's order is a setting of the build (LAUNCHER_CORNER_ORDER).
enum PanelCorner {
    CORNER_TOP_LEFT = 0,
    CORNER_TOP_RIGHT = 1,
    CORNER_BOTTOM_RIGHT = 2,
    CORNER_BOTTOM_LEFT = 3,
};

// The warning text for a language identifier (its primary language); English for any language
// without a text of its own.
LPCWSTR WarningTextFor(LANGID langId);

// WM_CREATE: bitmaps, language and font, and once the off-screen picture; then the three timers.
void PrepareWarning(HWND hWnd);
// WM_PAINT.
void PaintWarning(HWND hWnd);
// WM_LBUTTONDOWN at a panel point: TRUE when the press was the OK button's and is consumed.
BOOL PressWarning(HWND hWnd, POINT pt);
// WM_LBUTTONUP: TRUE when OK was pressed and the launcher ends.
BOOL ReleaseWarning(HWND hWnd);
