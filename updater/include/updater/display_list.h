// The drawn screen as one ordered list of display elements: images, fills, texts, push buttons,
// custom painters and drawing-context changes. Painting walks the list in order; the screen's
// states only switch elements on and off and change their positions, texts, colours and images.
#pragma once

#include "windows.h"

// Element kinds.
#define DE_IMAGE 1       // ImageItem*
#define DE_BKMODE 2      // the text background mode
#define DE_BUTTON 3      // ButtonItem*
#define DE_FILL 10       // the colour
#define DE_PAINTER 12    // PFN_ELEMENT_PAINTER
#define DE_TEXT 19       // TextItem*
#define DE_TEXTCOLOR 20  // the colour, or CLR_KEEP
#define DE_FONT 23       // HFONT*
#define DE_END 25

// A text colour that leaves the current one.
#define CLR_KEEP ((COLORREF)-1)

// Button states.
#define BS_NORMAL 0
#define BS_PRESSED 1
#define BS_HELD 2
#define BS_DISABLED 3

struct DisplayElement;
typedef void (*PFN_ELEMENT_PAINTER)(HDC hdc, const RECT* prcClip, DisplayElement* pElement, const RECT* prcElement);

struct ImageItem {
    HBITMAP hBitmap;
    int xSrc;
    int ySrc;
    int cx;
    int cy;
    DWORD dwRop;            // SRCCOPY here
    COLORREF crTransparent; // CLR_KEEP: none (always none here)
    BYTE bStretch;          // copy the whole source rectangle into the element rectangle
    BYTE bAlpha;            // never set here
};

struct TextItem {
    DWORD dwSource;         // 0: pszText
    LPCWSTR pszText;        // when NULL, *ppszText
    LPCWSTR* ppszText;
    UINT uFormat;           // DrawTextW flags
    COLORREF crText;        // CLR_KEEP: the current colour
    int dx;
    int dy;
};

struct PressAction {
    UINT uMsg;              // 0: none
    WPARAM wParam;
    LPARAM lParam;
};

struct ButtonItem {
    DWORD dwState;          // BS_*
    PressAction* pActions;  // [0] on press, [1] on release
    ImageItem* pNormal;
    ImageItem* pPressed;
    ImageItem* pDisabled;
    int nLabelOffset;
    TextItem* pLabel;
};

struct DisplayElement {
    DWORD dwReserved;
    BYTE bVisible;
    int x;
    int y;
    int cx;
    int cy;
    DWORD dwKind;
    union {
        void* pv;
        ImageItem* pImage;
        ButtonItem* pButton;
        TextItem* pText;
        HFONT* phFont;
        PFN_ELEMENT_PAINTER pfnPainter;
        COLORREF cr;
        int n;
    };
};

inline RECT ElementRect(const DisplayElement* pElement)
{
    RECT rc = { pElement->x, pElement->y, pElement->x + pElement->cx, pElement->y + pElement->cy };
    return rc;
}

// Paints every visible element up to DE_END; only elements whose rectangle overlaps prcClip draw.
void PaintElements(HDC hdc, const RECT* prcClip, DisplayElement* pList);

// A touch: a press on a button that is not disabled marks it pressed and repaints it at once; a
// release lets every pressed button go, repaints it and posts its release action, wherever the
// finger was lifted. Both post the actions to hWnd.
void PressElements(HWND hWnd, DisplayElement* pList, POINT pt);
void ReleaseElements(HWND hWnd, DisplayElement* pList, POINT pt);
