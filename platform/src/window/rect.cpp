// Rectangle helpers of the device's user interface library.
#include "host/api.h"
#include "rect_util.h"
#include "winuser.h"

using namespace window;

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom)
{
    API_ENTRY();
    if (!lprc)
        return FALSE;
    *lprc = { xLeft, yTop, xRight, yBottom };
    return TRUE;
}

BOOL SetRectEmpty(LPRECT lprc)
{
    API_ENTRY();
    if (!lprc)
        return FALSE;
    *lprc = {};
    return TRUE;
}

BOOL CopyRect(LPRECT lprcDst, const RECT* lprcSrc)
{
    API_ENTRY();
    if (!lprcDst || !lprcSrc)
        return FALSE;
    *lprcDst = *lprcSrc;
    return TRUE;
}

// Negative amounts shrink, and the result is stored even when the edges cross: 10 to 20 with dx of
// -6 becomes left 16 and right 14, which rect_empty counts as empty.
BOOL InflateRect(LPRECT lprc, int dx, int dy)
{
    API_ENTRY();
    if (!lprc)
        return FALSE;
    *lprc = { lprc->left - dx, lprc->top - dy, lprc->right + dx, lprc->bottom + dy };
    return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy)
{
    API_ENTRY();
    if (!lprc)
        return FALSE;
    *lprc = rect_offset(*lprc, dx, dy);
    return TRUE;
}

// Rectangles that only touch share nothing: 0 to 10 and 10 to 20 give left 10 and right 10, so the
// destination is set to zeros and the result is FALSE.
BOOL IntersectRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2)
{
    API_ENTRY();
    if (!lprcDst || !lprcSrc1 || !lprcSrc2)
        return FALSE;
    *lprcDst = rect_intersection(*lprcSrc1, *lprcSrc2);
    return !rect_empty(*lprcDst);
}

// An empty source is left out and does not stretch the result: {0,0,0,0} with {5,5,9,9} gives
// {5,5,9,9}.
BOOL UnionRect(LPRECT lprcDst, const RECT* lprcSrc1, const RECT* lprcSrc2)
{
    API_ENTRY();
    if (!lprcDst || !lprcSrc1 || !lprcSrc2)
        return FALSE;
    *lprcDst = rect_union(*lprcSrc1, *lprcSrc2);
    return !rect_empty(*lprcDst);
}

BOOL IsRectEmpty(const RECT* lprc)
{
    API_ENTRY();
    return !lprc || rect_empty(*lprc);
}

// Compares edges, not areas, so two empty rectangles with different coordinates are unequal.
BOOL EqualRect(const RECT* lprc1, const RECT* lprc2)
{
    API_ENTRY();
    if (!lprc1 || !lprc2)
        return FALSE;
    return lprc1->left == lprc2->left && lprc1->top == lprc2->top && lprc1->right == lprc2->right
        && lprc1->bottom == lprc2->bottom;
}

BOOL PtInRect(const RECT* lprc, POINT pt)
{
    API_ENTRY();
    // Left and top are inside, right and bottom are not: 0 to 10 holds 9 but not 10.
    return lprc && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}
