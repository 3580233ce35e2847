// CScreenResources: the fonts and bitmaps fwupgrader's screen is drawn with, made when its window is
// created and deleted with it.
#pragma once

#include "windows.h"

// Bitmap resources of the program.
#define IDB_CAPTION 139    // 138x22, the "Firmware Upgrade" lettering
#define IDB_ANIMATION 140  // 895x90, seven frames of 127x90 at x = 128 * frame
#define IDB_BUTTONS 141    // 272x33, faces of 90x33: normal at x 0, pressed at 91, disabled at 182
#define IDB_ICON 142       // 48x48, the message box's icon

#define FONT_FACE u"\uAD74\uB9BC"  // "굴림", the face of every text on the screen
#define FONT_HEIGHT_PERCENT 15
#define FONT_HEIGHT_TEXT 13

class CScreenResources {
public:
    explicit CScreenResources(HINSTANCE hInstance);
    // Deletes the fonts and bitmaps.
    virtual ~CScreenResources();

    // Makes both fonts and loads the bitmaps (in the order 139, 140, 142, 141); FALSE when any of
    // them cannot be had.
    BOOL Load();

    HINSTANCE m_hInstance;
    HFONT m_hFontPercent;
    HFONT m_hFontText;
    HBITMAP m_hCaption;
    HBITMAP m_hAnimation;
    HBITMAP m_hButtons;
    HBITMAP m_hIcon;
};

extern CScreenResources* g_pScreenResources;
