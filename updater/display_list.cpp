/*
 * Paints a screen kept as an array of elements and turns touches into button states and posted
 * messages. All three walks run from the first element to DE_END, so the list must carry that
 * mark. Painting follows list order: later elements cover earlier ones, and a mode, colour or font
 * element acts on what comes after it. A touch changes a button's dwState; the repaint picks the
 * face from that state and runs before the button's action is posted.
 */
#include "updater/display_list.h"

namespace {

// Strict overlap: rectangles that only touch do not overlap.
BOOL Overlaps(const RECT* a, const RECT* b)
{
    return a->left < b->right && b->left < a->right && a->top < b->bottom && b->top < a->bottom;
}

void FillColour(HDC hdc, const RECT* prc, COLORREF cr)
{
    HBRUSH hBrush = CreateSolidBrush(cr);
    FillRect(hdc, prc, hBrush);
    DeleteObject(hBrush);
}

// A missing image or bitmap draws nothing. A stretched image is drawn over the whole element
// whatever prcClip is; otherwise only the part inside prcClip is copied, with the source moved by
// the same amount: an element at x 100, a clip from 130 and xSrc 91 copy from source x 121.
void DrawImage(HDC hdc, const RECT* prcClip, const RECT* prcElement, const ImageItem* pImage)
{
    if (!pImage || !pImage->hBitmap)
        return;
    HDC hdcImage = CreateCompatibleDC(hdc);
    if (!hdcImage)
        return;
    HGDIOBJ hOld = SelectObject(hdcImage, pImage->hBitmap);
    if (pImage->bStretch) {
        StretchBlt(hdc, prcElement->left, prcElement->top, prcElement->right - prcElement->left,
            prcElement->bottom - prcElement->top, hdcImage, pImage->xSrc, pImage->ySrc, pImage->cx, pImage->cy,
            pImage->dwRop);
    } else {
        RECT rc;
        if (IntersectRect(&rc, prcClip, prcElement)) {
            BitBlt(hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, hdcImage,
                pImage->xSrc + (rc.left - prcElement->left), pImage->ySrc + (rc.top - prcElement->top), pImage->dwRop);
        }
    }
    // The bitmap has to leave the DC before its owner can delete it.
    SelectObject(hdcImage, hOld);
    DeleteDC(hdcImage);
}

class CPainter {
public:
    CPainter(HDC hdc)
        : m_hdc(hdc)
        , m_crLast(CLR_KEEP)
    {
    }

    // Skipping a repeated colour relies on m_crLast matching the DC, so a custom painter that sets
    // the text colour must put the old one back. CLR_KEEP as the starting value lets the first
    // real colour through.
    void SetColour(COLORREF cr)
    {
        if (cr == CLR_KEEP || cr == m_crLast)
            return;
        SetTextColor(m_hdc, cr);
        m_crLast = cr;
    }

    void DrawTextItem(const RECT* prc, const TextItem* pText)
    {
        if (!pText)
            return;
        LPCWSTR psz = pText->pszText ? pText->pszText : (pText->ppszText ? *pText->ppszText : NULL);
        if (!psz || !psz[0])
            return;
        SetColour(pText->crText);
        RECT rc = *prc;
        OffsetRect(&rc, pText->dx, pText->dy);
        DrawTextW(m_hdc, psz, -1, &rc, pText->uFormat);
    }

    void DrawButton(const RECT* prcClip, const RECT* prc, const ButtonItem* pButton)
    {
        const ImageItem* pFace = pButton->pNormal;
        if (pButton->dwState == BS_PRESSED || pButton->dwState == BS_HELD)
            pFace = pButton->pPressed;
        else if (pButton->dwState == BS_DISABLED)
            pFace = pButton->pDisabled;
        DrawImage(m_hdc, prcClip, prc, pFace);
        // For a 90 pixel face at x 200 and no offset the label spans 199 to 287, so centred text
        // sits two pixels left of the face's middle.
        RECT rcLabel = { prc->left - 1 + pButton->nLabelOffset, prc->top, prc->right - 3 + pButton->nLabelOffset,
            prc->bottom };
        DrawTextItem(&rcLabel, pButton->pLabel);
    }

private:
    HDC m_hdc;
    COLORREF m_crLast;
};

void RepaintNow(HWND hWnd, const DisplayElement* pElement)
{
    RECT rc = ElementRect(pElement);
    InvalidateRect(hWnd, &rc, FALSE);
    UpdateWindow(hWnd);
}

void PostAction(HWND hWnd, const PressAction* pAction)
{
    // Posting lets the walk over the list finish before the window handles the action.
    if (pAction && pAction->uMsg)
        PostMessageW(hWnd, pAction->uMsg, pAction->wParam, pAction->lParam);
}

} // namespace

void PaintElements(HDC hdc, const RECT* prcClip, DisplayElement* pList)
{
    CPainter painter(hdc);
    for (DisplayElement* pElement = pList; pElement->dwKind != DE_END; ++pElement) {
        if (!pElement->bVisible)
            continue;
        // These kinds only change the DC and may have an empty rectangle, which the overlap test
        // would reject, so they are handled ahead of it.
        switch (pElement->dwKind) {
        case DE_BKMODE:
            SetBkMode(hdc, pElement->n);
            continue;
        case DE_TEXTCOLOR:
            painter.SetColour(pElement->cr);
            continue;
        case DE_FONT:
            if (pElement->phFont && *pElement->phFont)
                SelectObject(hdc, *pElement->phFont);
            continue;
        default:
            break;
        }
        // Read only now, because a painter earlier in the list may have moved this element.
        RECT rc = ElementRect(pElement);
        if (!Overlaps(&rc, prcClip))
            continue;
        switch (pElement->dwKind) {
        case DE_FILL: {
            RECT rcFill;
            IntersectRect(&rcFill, &rc, prcClip);
            FillColour(hdc, &rcFill, pElement->cr);
            break;
        }
        case DE_IMAGE:
            DrawImage(hdc, prcClip, &rc, pElement->pImage);
            break;
        case DE_TEXT:
            painter.DrawTextItem(&rc, pElement->pText);
            break;
        case DE_BUTTON:
            painter.DrawButton(prcClip, &rc, pElement->pButton);
            break;
        case DE_PAINTER:
            pElement->pfnPainter(hdc, prcClip, pElement, &rc);
            break;
        }
    }
}

void PressElements(HWND hWnd, DisplayElement* pList, POINT pt)
{
    for (DisplayElement* pElement = pList; pElement->dwKind != DE_END; ++pElement) {
        if (!pElement->bVisible || pElement->dwKind != DE_BUTTON)
            continue;
        RECT rc = ElementRect(pElement);
        if (!PtInRect(&rc, pt))
            continue;
        ButtonItem* pButton = pElement->pButton;
        if (pButton->dwState == BS_DISABLED)
            continue;
        pButton->dwState = BS_PRESSED;
        RepaintNow(hWnd, pElement);
        PostAction(hWnd, &pButton->pActions[0]);
    }
}

void ReleaseElements(HWND hWnd, DisplayElement* pList, POINT pt)
{
    for (DisplayElement* pElement = pList; pElement->dwKind != DE_END; ++pElement) {
        if (!pElement->bVisible || pElement->dwKind != DE_BUTTON)
            continue;
        ButtonItem* pButton = pElement->pButton;
        // A disabled button stays disabled and posts nothing, even if it was pressed before it was
        // disabled.
        if (pButton->dwState != BS_PRESSED && pButton->dwState != BS_HELD)
            continue;
        pButton->dwState = BS_NORMAL;
        RepaintNow(hWnd, pElement);
        PostAction(hWnd, &pButton->pActions[1]);
    }
}
