/*
 * Keeps the screen as one global element list and changes it in place. InitElements builds the
 * list, its end mark included, and has to run before anything walks it; SetLayout and SetProgress
 * then switch elements on and off, and the percent sets the bar's width and the animation's
 * source. None of these draw: the changes show when PaintElements next walks the list. During that
 * walk PaintMessageBox measures the text and places the icon, lines and buttons that follow it,
 * and PaintPercent reads the number from the screen controller.
 */
#include "updater/progress_screen.h"

#include "updater/screen_resources.h"
#include "updater/update_screen.h"

DisplayElement g_Elements[EL_COUNT];

namespace {

// Centred on its row, one line.
#define TEXT_FORMAT (DT_CENTER | DT_VCENTER | DT_SINGLELINE)

// Copies of handles that CScreenResources owns and deletes. EL_FONT points at this variable, so it
// picks up a new handle without being changed itself.
HFONT s_hFontText;
HFONT s_hFontPercent;
int s_cxSurface = 800;
int s_cySurface = 480;

ImageItem s_imgCaption = { NULL, 0, 0, 138, 22, SRCCOPY, CLR_KEEP, TRUE, FALSE };
ImageItem s_imgAnimation = { NULL, 0, 0, 127, 90, SRCCOPY, CLR_KEEP, TRUE, FALSE };
ImageItem s_imgIcon = { NULL, 0, 0, ICON_SIZE, ICON_SIZE, SRCCOPY, CLR_KEEP, FALSE, FALSE };
ImageItem s_imgButtonNormal = { NULL, 0, 0, BUTTON_WIDTH, BUTTON_HEIGHT, SRCCOPY, CLR_KEEP, FALSE, FALSE };
ImageItem s_imgButtonPressed = { NULL, 91, 0, BUTTON_WIDTH, BUTTON_HEIGHT, SRCCOPY, CLR_KEEP, FALSE, FALSE };
ImageItem s_imgButtonDisabled = { NULL, 182, 0, BUTTON_WIDTH, BUTTON_HEIGHT, SRCCOPY, CLR_KEEP, FALSE, FALSE };

TextItem s_txtLines[BOX_LINES] = {
    { 0, NULL, NULL, TEXT_FORMAT, CLR_BOX_TEXT, 0, 0 },
    { 0, NULL, NULL, TEXT_FORMAT, CLR_BOX_TEXT, 0, 0 },
    { 0, NULL, NULL, TEXT_FORMAT, CLR_BOX_LAST_LINE, 0, 0 },
};
TextItem s_txtLabels[2] = {
    { 0, NULL, NULL, TEXT_FORMAT, CLR_LABEL, 0, 0 },
    { 0, NULL, NULL, TEXT_FORMAT, CLR_LABEL, 0, 0 },
};
// Neither button acts on the press; the release posts the button command.
PressAction s_actFirst[2] = { { 0, 0, 0 }, { WM_USER, 1, 0 } };
PressAction s_actSecond[2] = { { 0, 0, 0 }, { WM_USER, 0, 0 } };
ButtonItem s_btnFirst = { BS_NORMAL, s_actFirst, &s_imgButtonNormal, &s_imgButtonPressed, &s_imgButtonDisabled, 0,
    &s_txtLabels[0] };
ButtonItem s_btnSecond = { BS_NORMAL, s_actSecond, &s_imgButtonNormal, &s_imgButtonPressed, &s_imgButtonDisabled, 0,
    &s_txtLabels[1] };

// Clears the union, so the image, text, button, painter or colour must be set after this call.
void Place(ScreenElement index, DWORD dwKind, BOOL bVisible, int x, int y, int cx, int cy)
{
    DisplayElement& e = g_Elements[index];
    e.dwReserved = 0;
    e.bVisible = bVisible ? 1 : 0;
    e.x = x;
    e.y = y;
    e.cx = cx;
    e.cy = cy;
    e.dwKind = dwKind;
    e.pv = NULL;
}

void SetVisible(ScreenElement index, BOOL bVisible) { g_Elements[index].bVisible = bVisible ? 1 : 0; }

// The engine sends 0 to 100; anything else is drawn at the nearer end.
int ClampPercent(int nPercent)
{
    if (nPercent < 0)
        return 0;
    if (nPercent > 100)
        return 100;
    return nPercent;
}

// 45 gives a bar of 45 * 260 / 100 = 117 pixels and frame 45 / 16 = 2, at source x 256. Clamping
// first keeps the frame within the seven: 100 gives frame 6, at 768.
void ApplyPercent(int nPercent)
{
    nPercent = ClampPercent(nPercent);
    if (g_pUpdateScreen)
        g_pUpdateScreen->m_nPercent = nPercent;
    g_Elements[EL_FILL].cx = nPercent * PROGRESS_TRACK_WIDTH / 100;
    s_imgAnimation.xSrc = ANIMATION_FRAME_STEP * (nPercent / 16);
}

void InvalidateElement(HWND hWnd, ScreenElement index)
{
    RECT rc = ElementRect(&g_Elements[index]);
    InvalidateRect(hWnd, &rc, FALSE);
}

void FillColour(HDC hdc, const RECT* prc, COLORREF cr)
{
    HBRUSH hBrush = CreateSolidBrush(cr);
    FillRect(hdc, prc, hBrush);
    DeleteObject(hBrush);
}

} // namespace

// With no resources the handles become NULL; the list then skips the images and the font change,
// while fills still draw. Button labels keep their values.
void InitElements(CScreenResources* pResources, int cxSurface, int cySurface)
{
    s_cxSurface = cxSurface;
    s_cySurface = cySurface;
    s_hFontText = pResources ? pResources->m_hFontText : NULL;
    s_hFontPercent = pResources ? pResources->m_hFontPercent : NULL;
    s_imgCaption.hBitmap = pResources ? pResources->m_hCaption : NULL;
    s_imgAnimation.hBitmap = pResources ? pResources->m_hAnimation : NULL;
    s_imgIcon.hBitmap = pResources ? pResources->m_hIcon : NULL;
    s_imgButtonNormal.hBitmap = s_imgButtonPressed.hBitmap = s_imgButtonDisabled.hBitmap
        = pResources ? pResources->m_hButtons : NULL;

    Place(EL_BKMODE, DE_BKMODE, TRUE, 0, 0, 0, 0);
    g_Elements[EL_BKMODE].n = TRANSPARENT;
    Place(EL_FONT, DE_FONT, TRUE, 0, 0, 0, 0);
    g_Elements[EL_FONT].phFont = &s_hFontText;
    Place(EL_TEXTCOLOR, DE_TEXTCOLOR, TRUE, 0, 0, 0, 0);
    g_Elements[EL_TEXTCOLOR].cr = RGB(0, 0, 0);
    Place(EL_BACKGROUND, DE_FILL, TRUE, 0, 0, cxSurface, cySurface);
    g_Elements[EL_BACKGROUND].cr = CLR_BACKGROUND;
    Place(EL_CAPTION, DE_IMAGE, TRUE, 332, 309, 138, 22);
    g_Elements[EL_CAPTION].pImage = &s_imgCaption;
    Place(EL_ANIMATION, DE_IMAGE, TRUE, 336, 160, 127, 90);
    g_Elements[EL_ANIMATION].pImage = &s_imgAnimation;
    // This rectangle only decides whether a clip calls the painter, which takes the panel's real
    // size from the layout. The box must stand ahead of its contents, since its painter positions
    // them and they have to be drawn over the panel.
    Place(EL_BOX, DE_PAINTER, FALSE, 128, 168, 543, 142);
    g_Elements[EL_BOX].pfnPainter = PaintMessageBox;
    // The box's contents are placed by its painter.
    Place(EL_ICON, DE_IMAGE, FALSE, 0, 0, ICON_SIZE, ICON_SIZE);
    g_Elements[EL_ICON].pImage = &s_imgIcon;
    for (int i = 0; i < BOX_LINES; ++i) {
        Place(ScreenElement(EL_LINE1 + i), DE_TEXT, FALSE, 0, 0, 0, LINE_HEIGHT);
        g_Elements[EL_LINE1 + i].pText = &s_txtLines[i];
    }
    Place(EL_BUTTON1, DE_BUTTON, FALSE, 0, 0, BUTTON_WIDTH, BUTTON_HEIGHT);
    g_Elements[EL_BUTTON1].pButton = &s_btnFirst;
    Place(EL_BUTTON2, DE_BUTTON, FALSE, 0, 0, BUTTON_WIDTH, BUTTON_HEIGHT);
    g_Elements[EL_BUTTON2].pButton = &s_btnSecond;
    Place(EL_TRACK, DE_FILL, TRUE, 272, 276, PROGRESS_TRACK_WIDTH, 2);
    g_Elements[EL_TRACK].cr = CLR_TRACK;
    // Same place as the track and after it, so the fill covers it from the left; at width 0 it is
    // not drawn.
    Place(EL_FILL, DE_FILL, TRUE, 272, 276, 0, 2);
    g_Elements[EL_FILL].cr = CLR_FILL;
    Place(EL_PERCENT, DE_PAINTER, TRUE, 0, 292, cxSurface, 12);
    g_Elements[EL_PERCENT].pfnPainter = PaintPercent;
    Place(EL_END, DE_END, FALSE, 0, 0, 0, 0);

    for (int i = 0; i < BOX_LINES; ++i)
        s_txtLines[i].pszText = NULL;
    s_btnFirst.dwState = BS_NORMAL;
    s_btnSecond.dwState = BS_NORMAL;
    s_imgAnimation.xSrc = 0;
}

void SetLayout(BOOL bBox, int nLines, BOOL bSecondButton)
{
    SetVisible(EL_CAPTION, !bBox);
    SetVisible(EL_ANIMATION, !bBox);
    SetVisible(EL_TRACK, !bBox);
    SetVisible(EL_FILL, !bBox);
    SetVisible(EL_PERCENT, !bBox);
    SetVisible(EL_BOX, bBox);
    SetVisible(EL_ICON, bBox);
    SetVisible(EL_LINE1, bBox);
    SetVisible(EL_LINE2, bBox && nLines > 1);
    SetVisible(EL_LINE3, bBox && nLines > 2);
    SetVisible(EL_BUTTON1, bBox);
    // Needs exactly 1, not just a nonzero value.
    SetVisible(EL_BUTTON2, bBox && bSecondButton == 1);
    g_Elements[EL_BACKGROUND].cr = bBox ? CLR_BACKGROUND_BOX : CLR_BACKGROUND;
    if (bBox)
        g_Elements[EL_ICON].pImage = &s_imgIcon;
}

// Hiding leaves the last percent, bar width and frame as they were. The caption and animation are
// not switched here.
void SetProgress(BOOL bShow, int nPercent)
{
    SetVisible(EL_TRACK, bShow);
    SetVisible(EL_FILL, bShow);
    SetVisible(EL_PERCENT, bShow);
    if (bShow)
        ApplyPercent(nPercent);
}

void UpdateProgress(HWND hWnd, int nPercent)
{
    // Comes first so that the fill is invalidated at its new width: 50 gives 130 pixels from x
    // 272.
    ApplyPercent(nPercent);
    InvalidateElement(hWnd, EL_FILL);
    InvalidateElement(hWnd, EL_PERCENT);
    InvalidateElement(hWnd, EL_ANIMATION);
}

// Keeps the pointer, not the text, so the string must stay alive until the line is replaced. nLine
// must be 0 to 2.
void SetBoxLine(int nLine, LPCWSTR pszText) { s_txtLines[nLine].pszText = pszText; }
LPCWSTR GetBoxLine(int nLine) { return s_txtLines[nLine].pszText; }

void SetButtonLabels(LPCWSTR pszFirst, LPCWSTR pszSecond)
{
    s_txtLabels[0].pszText = pszFirst;
    s_txtLabels[1].pszText = pszSecond;
}

// Overwrites a press in progress, so the release after it posts no action.
void EnableFirstButton(BOOL bEnable) { s_btnFirst.dwState = bEnable ? BS_NORMAL : BS_DISABLED; }
BOOL IsFirstButtonDisabled() { return s_btnFirst.dwState == BS_DISABLED; }

void PaintMessageBox(HDC hdc, const RECT* prcClip, DisplayElement* pElement, const RECT* prcElement)
{
    int nLines = 0;
    for (int i = 0; i < BOX_LINES; ++i) {
        if (g_Elements[EL_LINE1 + i].bVisible)
            nLines = i + 1;
    }
    // Measured in the font EL_FONT selected earlier in the walk, the one the lines are drawn with.
    // A NULL or empty line counts as 0 wide.
    int cxText = 0;
    for (int i = 0; i < nLines; ++i) {
        LPCWSTR psz = s_txtLines[i].pszText;
        SIZE size = { 0, 0 };
        if (psz && psz[0] && GetTextExtentPoint32W(hdc, psz, int(wcslen(psz)), &size) && size.cx > cxText)
            cxText = size.cx;
    }

    MessageBoxLayout layout = ComputeMessageBoxLayout(nLines, cxText, g_Elements[EL_BUTTON2].bVisible, s_cxSurface,
        s_cySurface);
    // PressElements tests touches against these same positions, so the buttons react where they
    // were last painted.
    g_Elements[EL_ICON].x = layout.ptIcon.x;
    g_Elements[EL_ICON].y = layout.ptIcon.y;
    for (int i = 0; i < BOX_LINES; ++i) {
        g_Elements[EL_LINE1 + i].x = layout.xLines;
        g_Elements[EL_LINE1 + i].y = layout.yLines[i];
        // Each line gets the widest one's width, so a 200 pixel text under a 300 pixel one is
        // centred 50 in.
        g_Elements[EL_LINE1 + i].cx = cxText;
        g_Elements[EL_LINE1 + i].cy = LINE_HEIGHT;
    }
    g_Elements[EL_BUTTON1].x = layout.xButton1;
    g_Elements[EL_BUTTON1].y = layout.yButtons;
    g_Elements[EL_BUTTON2].x = layout.xButton2;
    g_Elements[EL_BUTTON2].y = layout.yButtons;

    // Light text on the dark panel; the buttons sit on the white strip.
    FillColour(hdc, &layout.rcBox, CLR_BOX_PANEL);
    FillColour(hdc, &layout.rcStrip, CLR_BOX_STRIP);
}

void PaintPercent(HDC hdc, const RECT* prcClip, DisplayElement* pElement, const RECT* prcElement)
{
    // Font and colour are put back at the end: CPainter remembers the last colour it set and would
    // otherwise skip one the DC no longer has.
    HGDIOBJ hOldFont = SelectObject(hdc, s_hFontPercent);
    COLORREF crOld = SetTextColor(hdc, CLR_PERCENT);
    WCHAR szPercent[16];
    wsprintfW(szPercent, u"%d%%", g_pUpdateScreen ? g_pUpdateScreen->m_nPercent : 0);
    // The fixed right edge holds the percent sign in place while the digits grow to the left.
    RECT rc = { prcElement->left, prcElement->top, PERCENT_RIGHT, prcElement->bottom };
    DrawTextW(hdc, szPercent, -1, &rc, DT_SINGLELINE | DT_VCENTER | DT_RIGHT);
    SetTextColor(hdc, crOld);
    SelectObject(hdc, hOldFont);
}
