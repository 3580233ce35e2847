#include "launcher/warning_panel.h"

#include <cstring>

#include "launcher/launcher.h"

// Clockwise from the top-left unless the build says otherwise.
#ifndef LAUNCHER_CORNER_ORDER
#define LAUNCHER_CORNER_ORDER 0, 1, 2, 3
#endif

namespace {

constexpr int c_CornerOrder[] = { LAUNCHER_CORNER_ORDER };

// Checked at compile time, the length first and then each corner's count. An order of 0, 1, 1, 3
// stops the build: corner 1 is counted twice.
constexpr bool IsCornerOrder()
{
    if (sizeof(c_CornerOrder) / sizeof(c_CornerOrder[0]) != 4)
        return false;
    for (int corner = 0; corner < 4; ++corner) {
        int nSeen = 0;
        for (int entry : c_CornerOrder)
            nSeen += entry == corner;
        if (nSeen != 1)
            return false;
    }
    return true;
}
static_assert(IsCornerOrder(), "LAUNCHER_CORNER_ORDER names each of the corners 0..3 exactly once");

// Indexed by PanelCorner, so the rows must stay in that enum's order. Bottom-right, for example,
// covers x 380 to 399 and y 87 to 106.
const RECT c_rcCorners[4] = {
    { 0, 0, CORNER_SIZE, CORNER_SIZE },                                                   // top-left
    { PANEL_WIDTH - CORNER_SIZE, 0, PANEL_WIDTH, CORNER_SIZE },                           // top-right
    { PANEL_WIDTH - CORNER_SIZE, PANEL_HEIGHT - CORNER_SIZE, PANEL_WIDTH, PANEL_HEIGHT }, // bottom-right
    { 0, PANEL_HEIGHT - CORNER_SIZE, CORNER_SIZE, PANEL_HEIGHT },                         // bottom-left
};

// Its 90x33 size equals a button face, so the area that reacts is the area painted.
const RECT c_rcOk = { OK_LEFT, OK_TOP, OK_RIGHT, OK_BOTTOM };

// Logical order; the Hebrew text starts with its full stop.
const WCHAR c_szWarningEn[] = u"Please reinstall firmware to run system properly.";
const WCHAR c_szWarningDe[] = u"Bitte installieren Sie die Firmware neu, damit das System korrekt ausgeführt wird.";
const WCHAR c_szWarningHe[] = u".אנא בצע עדכון מחדש ע\"מ להריץ את המערכת כנדרש";
const WCHAR c_szWarningJa[] = u"ファームウエアアップデートを行うと使用可能になります。";
const WCHAR c_szWarningKo[] = u"펌웨어 업데이트를 하셔야 정상적으로 사용 가능합니다.";
const WCHAR c_szWarningRu[] = u"Обновите прошивку для запуска система должным образом.";

HBITMAP s_hIcons = NULL;
HBITMAP s_hButtons = NULL;
HFONT s_hFont = NULL;
LPCWSTR s_pszWarning = c_szWarningEn;
// The panel as drawn once; kept for the life of the process.
HDC s_hPictureDC = NULL;
HBITMAP s_hPicture = NULL;

// A point is inside when left <= x < right and top <= y < bottom.
BOOL Inside(const RECT& rc, POINT pt) { return pt.x >= rc.left && pt.x < rc.right && pt.y >= rc.top && pt.y < rc.bottom; }

// Fields not set here stay 0, which leaves the choice to the font mapper. A positive lfHeight is
// the height of the character cell.
HFONT MakeFont(LANGID langId)
{
    LOGFONTW lf;
    memset(&lf, 0, sizeof(lf));
    lf.lfCharSet = DEFAULT_CHARSET;
    if (PRIMARYLANGID(langId) == LANG_KOREAN) {
        lf.lfHeight = 12;
        lf.lfWeight = FW_BOLD;
        wcscpy(lf.lfFaceName, u"Gulim");
    } else {
        lf.lfHeight = 14;
        lf.lfWeight = FW_NORMAL;
        wcscpy(lf.lfFaceName, u"Tahoma");
    }
    return CreateFontIndirectW(&lf);
}

void Fill(HDC hdc, int left, int top, int right, int bottom, COLORREF colour)
{
    RECT rc = { left, top, right, bottom };
    HBRUSH hBrush = CreateSolidBrush(colour);
    FillRect(hdc, &rc, hBrush);
    DeleteObject(hBrush);
}

// Copies part of a bitmap into hdc; nothing when the bitmap is missing.
void CopyBitmap(HDC hdc, int x, int y, int width, int height, HBITMAP hBitmap, int sourceX)
{
    if (!hBitmap)
        return;
    HDC hSource = CreateCompatibleDC(hdc);
    HGDIOBJ hOld = SelectObject(hSource, hBitmap);
    BitBlt(hdc, x, y, width, height, hSource, sourceX, 0, SRCCOPY);
    SelectObject(hSource, hOld);
    DeleteDC(hSource);
}

// Uses the font, colour and background mode the caller has selected into hdc. DT_VCENTER works
// only together with DT_SINGLELINE.
void DrawOkLabel(HDC hdc)
{
    RECT rc = c_rcOk;
    DrawTextW(hdc, u"OK", -1, &rc, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void DrawPicture(HDC hdc)
{
    Fill(hdc, 0, 0, PANEL_WIDTH, PANEL_HEIGHT, RGB(66, 66, 66));
    Fill(hdc, 1, 1, PANEL_WIDTH - 1, PANEL_HEIGHT - 1, RGB(99, 99, 99));
    Fill(hdc, 6, 53, 394, 101, RGB(255, 255, 255));
    CopyBitmap(hdc, 6, 4, ICON_WIDTH, ICON_HEIGHT, s_hIcons, ICON_SOURCE_X);

    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    HGDIOBJ hOldFont = s_hFont ? SelectObject(hdc, s_hFont) : NULL;
    // Centred vertically in the upper part: measured first, then drawn in a box of its own height.
    RECT rcMeasure = { 48, 4, 394, 52 };
    DrawTextW(hdc, s_pszWarning, -1, &rcMeasure, DT_CENTER | DT_WORDBREAK | DT_CALCRECT);
    int nHeight = rcMeasure.bottom - rcMeasure.top;
    RECT rcText = { 48, (48 - nHeight) / 2 + 4, 394, 52 };
    DrawTextW(hdc, s_pszWarning, -1, &rcText, DT_CENTER | DT_WORDBREAK);
    // No OK label here: every paint puts the button's face over that place and labels it, and a
    // label in the picture too would be carried to the screen with it, a second "OK" there.
    if (hOldFont)
        SelectObject(hdc, hOldFont);
}

} // namespace

// The sublanguage is dropped before the comparison: 0x0C07, German as used in Austria, becomes
// 0x07 and gets the German text.
LPCWSTR WarningTextFor(LANGID langId)
{
    switch (PRIMARYLANGID(langId)) {
    case LANG_GERMAN:
        return c_szWarningDe;
    case LANG_HEBREW:
        return c_szWarningHe;
    case LANG_JAPANESE:
        return c_szWarningJa;
    case LANG_KOREAN:
        return c_szWarningKo;
    case LANG_RUSSIAN:
        return c_szWarningRu;
    case LANG_ENGLISH:
    default:
        return c_szWarningEn;
    }
}

// Text and font are settled before DrawPicture, which uses both and runs only once. The NULL tests
// keep a repeated call from loading or creating the same objects again.
void PrepareWarning(HWND hWnd)
{
    if (!s_hIcons)
        s_hIcons = LoadBitmapW(g_hInstance, MAKEINTRESOURCEW(IDB_ICONS));
    if (!s_hButtons)
        s_hButtons = LoadBitmapW(g_hInstance, MAKEINTRESOURCEW(IDB_BUTTONS));
    LANGID langId = GetSystemDefaultLangID();
    s_pszWarning = WarningTextFor(langId);
    if (!s_hFont)
        s_hFont = MakeFont(langId);

    if (!s_hPicture) {
        HDC hdc = GetDC(hWnd);
        s_hPictureDC = CreateCompatibleDC(hdc);
        // Made from the window's DC: a new memory DC holds a monochrome bitmap, and one compatible
        // with it would have no colours.
        s_hPicture = CreateCompatibleBitmap(hdc, PANEL_WIDTH, PANEL_HEIGHT);
        if (s_hPictureDC && s_hPicture) {
            // The bitmap stays selected, as PaintWarning copies straight from this DC.
            SelectObject(s_hPictureDC, s_hPicture);
            DrawPicture(s_hPictureDC);
        }
        ReleaseDC(hWnd, hdc);
    }

    SetTimer(hWnd, TIMER_USBCHECK, TIMER_USBCHECK_PERIOD, NULL);
    SetTimer(hWnd, TIMER_TESTAPP, TIMER_TESTAPP_PERIOD, NULL);
    SetTimer(hWnd, TIMER_POWERKEY, TIMER_POWERKEY_PERIOD, NULL);
}

void PaintWarning(HWND hWnd)
{
    PAINTSTRUCT ps;
    // BeginPaint also marks the window as painted, so it is called even when the warning is not
    // shown; otherwise WM_PAINT would keep coming.
    HDC hdc = BeginPaint(hWnd, &ps);
    HDC hMemDC = CreateCompatibleDC(hdc);
    if (g_State.bWarningShown && s_hPictureDC && s_hPicture) {
        const RECT& rc = ps.rcPaint;
        // Picture and window share coordinates, so the damaged rectangle is copied from the same
        // place in the picture.
        BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, s_hPictureDC, rc.left, rc.top, SRCCOPY);
    }
    if (s_hButtons) {
        HGDIOBJ hOld = SelectObject(hMemDC, s_hButtons);
        BitBlt(hdc, OK_LEFT, OK_TOP, BUTTON_WIDTH, BUTTON_HEIGHT, hMemDC,
            g_State.bOkPressed ? BUTTON_PRESSED_X : BUTTON_NORMAL_X, 0, SRCCOPY);
        SelectObject(hMemDC, hOld);
    }
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, RGB(255, 255, 255));
    HGDIOBJ hOldFont = s_hFont ? SelectObject(hdc, s_hFont) : NULL;
    // The face just copied covers the label in the picture, so the label is drawn again over it.
    DrawOkLabel(hdc);
    if (hOldFont)
        SelectObject(hdc, hOldFont);
    DeleteDC(hMemDC);
    EndPaint(hWnd, &ps);
}

BOOL PressWarning(HWND hWnd, POINT pt)
{
    if (Inside(c_rcOk, pt)) {
        g_State.bOkPressed = TRUE;
        InvalidateRect(hWnd, NULL, FALSE);
        return TRUE;
    }
    // Each corner once, in the build's order: the first always starts afresh, the next one counts
    // only right after its predecessor, anything else starts over.
    BYTE* flags = g_State.bCorner;
    // In the default order the taps are top-left, top-right, bottom-right, bottom-left. A second
    // tap on top-left lands here again and still counts as the first step.
    if (Inside(c_rcCorners[c_CornerOrder[0]], pt)) {
        flags[0] = TRUE;
        flags[1] = flags[2] = FALSE;
    } else if (Inside(c_rcCorners[c_CornerOrder[1]], pt) && flags[0] && !flags[1]) {
        flags[1] = TRUE;
    } else if (Inside(c_rcCorners[c_CornerOrder[2]], pt) && flags[0] && flags[1] && !flags[2]) {
        flags[2] = TRUE;
    } else if (Inside(c_rcCorners[c_CornerOrder[3]], pt) && flags[0] && flags[1] && flags[2]) {
        flags[0] = flags[1] = flags[2] = FALSE;
        // Posted, not sent, so this press is finished before the window procedure stops the timers
        // and ends the loop.
        PostMessageW(hWnd, WM_DESTROY, 0, 0);
    } else {
        // Top-left, top-right, top-right ends here: the repeated corner finds flags[1] already
        // set, and the sequence must begin again at top-left.
        flags[0] = flags[1] = flags[2] = FALSE;
    }
    return FALSE;
}

// Only the earlier press counts; where the release happens is not looked at, so sliding off the
// button does not cancel it.
BOOL ReleaseWarning(HWND hWnd)
{
    if (!g_State.bOkPressed)
        return FALSE;
    PostMessageW(hWnd, WM_DESTROY, 0, 0);
    return TRUE;
}
