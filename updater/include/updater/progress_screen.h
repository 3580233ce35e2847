// fwupgrader's screen: the element list with the caption, the animation, the progress bar and its
// percent, and the message box with its icon, up to three lines and one or two buttons (placed by
// message_box_layout.h).
#pragma once

#include "updater/display_list.h"
#include "updater/message_box_layout.h"

class CScreenResources;

// Indexes in the element list.
enum ScreenElement {
    EL_BKMODE = 0,
    EL_FONT = 1,
    EL_TEXTCOLOR = 2,
    EL_BACKGROUND = 3,
    EL_CAPTION = 4,
    EL_ANIMATION = 5,
    EL_BOX = 6,
    EL_ICON = 7,
    EL_LINE1 = 8,
    EL_LINE2 = 9,
    EL_LINE3 = 10,
    EL_BUTTON1 = 11,
    EL_BUTTON2 = 12,
    EL_TRACK = 13,
    EL_FILL = 14,
    EL_PERCENT = 15,
    EL_END = 16,
    EL_COUNT = 17,
};

#define CLR_BACKGROUND RGB(133, 199, 223)
#define CLR_BACKGROUND_BOX RGB(126, 172, 189)
#define CLR_BOX_PANEL RGB(85, 85, 85)
#define CLR_BOX_STRIP RGB(255, 255, 255)
#define CLR_BOX_TEXT RGB(254, 248, 234)
#define CLR_BOX_LAST_LINE RGB(183, 219, 232)
#define CLR_LABEL RGB(254, 248, 234)
#define CLR_TRACK RGB(205, 233, 243)
#define CLR_FILL RGB(152, 126, 118)
#define CLR_PERCENT RGB(123, 98, 91)

#define PROGRESS_TRACK_WIDTH 260
#define ANIMATION_FRAME_STEP 128
#define ANIMATION_FRAMES 7
#define PERCENT_RIGHT 416

extern DisplayElement g_Elements[EL_COUNT];

// Puts the list back to its state at start (no box, progress at 0, frame 0), with the fonts and
// images of pResources and the drawing surface's size.
void InitElements(CScreenResources* pResources, int cxSurface, int cySurface);

// The box (bBox) with nLines lines and one or two buttons, or the caption, animation and progress.
void SetLayout(BOOL bBox, int nLines, BOOL bSecondButton);
// Shows or hides the progress; when showing, keeps nPercent in the screen controller (the percent
// text shows it) and sets the bar's fill and the animation frame from it.
void SetProgress(BOOL bShow, int nPercent);
// A new percent without changing what is shown; invalidates the fill, percent and animation.
void UpdateProgress(HWND hWnd, int nPercent);

// What a box line shows; NULL shows nothing.
void SetBoxLine(int nLine, LPCWSTR pszText);
LPCWSTR GetBoxLine(int nLine);
void SetButtonLabels(LPCWSTR pszFirst, LPCWSTR pszSecond);
void EnableFirstButton(BOOL bEnable);
BOOL IsFirstButtonDisabled();

// The element list's painters (element 6 and element 15).
void PaintMessageBox(HDC hdc, const RECT* prcClip, DisplayElement* pElement, const RECT* prcElement);
void PaintPercent(HDC hdc, const RECT* prcClip, DisplayElement* pElement, const RECT* prcElement);
