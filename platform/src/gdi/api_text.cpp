// The API edge for text: colours, background, alignment, drawing and measuring.
#include <algorithm>
#include <cstring>

#include "gdi/fonts.h"
#include "gdi/text_draw.h"
#include "host/api.h"
#include "host/text.h"
#include "wingdi.h"

using host::fail;
using namespace host::gdi;

namespace {

// A count of -1 means the text runs to its terminator.
bool text_view(LPCWSTR text, int count, std::u16string_view& view)
{
    // Null text is accepted only as an empty text; `view` is not touched then, so the caller must
    // pass it in empty.
    if (!text)
        return count == 0;
    if (count < 0) {
        if (count != -1)
            return false;
        view = host::wide_view(text);
    } else {
        // An explicit count is taken as it is: the view does not stop at a terminator inside it.
        view = std::u16string_view(text, static_cast<size_t>(count));
    }
    return true;
}

} // namespace

// Returns the mode it replaces. 0 can signal failure because neither TRANSPARENT nor OPAQUE has
// that value.
int SetBkMode(HDC hdc, int mode)
{
    API_ENTRY();
    // find_dc returns a shared_ptr, so the context stays alive until the call ends. The other
    // functions here rely on the same.
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    if (mode != TRANSPARENT && mode != OPAQUE)
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    return std::exchange(dc->bk_mode, mode);
}

int GetBkMode(HDC hdc)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    return dc ? dc->bk_mode : fail<int>(ERROR_INVALID_HANDLE, 0);
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
    // Dropping the top byte means a colour stored here can never equal CLR_INVALID (0xFFFFFFFF),
    // so a returned previous colour is not mistaken for a failure. 0x02FF8040, for example, is
    // kept as 0x00FF8040.
    return std::exchange(dc->bk_color, color & 0x00FFFFFF);
}

COLORREF GetBkColor(HDC hdc)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    return dc ? dc->bk_color : fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
}

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
    // Masked for the same reason as in SetBkColor.
    return std::exchange(dc->text_color, color & 0x00FFFFFF);
}

COLORREF GetTextColor(HDC hdc)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    return dc ? dc->text_color : fail<COLORREF>(ERROR_INVALID_HANDLE, CLR_INVALID);
}

UINT SetTextAlign(HDC hdc, UINT align)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<UINT>(ERROR_INVALID_HANDLE, GDI_ERROR);
    // The flags are stored unchecked. Failure is GDI_ERROR rather than 0, because 0 is the valid
    // default TA_LEFT | TA_TOP.
    return std::exchange(dc->text_align, align);
}

UINT GetTextAlign(HDC hdc)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    return dc ? dc->text_align : fail<UINT>(ERROR_INVALID_HANDLE, GDI_ERROR);
}

int DrawTextW(HDC hdc, LPCWSTR lpchText, int cchText, LPRECT lprc, UINT format)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    std::u16string_view text;
    // The rectangle is required even when the text is empty.
    if (!lprc || !text_view(lpchText, cchText, text))
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    return draw_text(*dc, text, *lprc, format);
}

BOOL ExtTextOutW(HDC hdc, int x, int y, UINT options, const RECT* lprect, LPCWSTR lpString, UINT c, const INT* lpDx)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // The upper bound catches negative counts passed as unsigned: -1 arrives as 0xFFFFFFFF and is
    // refused, so unlike in DrawTextW it does not mean "up to the terminator".
    if ((!lpString && c != 0) || c > 0x7FFFFFFF)
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    // Null with a count of 0 becomes an empty text, and the options and rectangle still reach
    // ext_text_out.
    std::u16string_view text = lpString ? std::u16string_view(lpString, c) : std::u16string_view();
    ext_text_out(*dc, x, y, options, lprect, text, lpDx);
    return TRUE;
}

BOOL TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c)
{
    API_ENTRY();
    // Tested before the handle, which ExtTextOutW checks, so a negative count on a bad handle
    // reports ERROR_INVALID_PARAMETER.
    if (c < 0)
        return fail(ERROR_INVALID_PARAMETER, FALSE);
    return ExtTextOutW(hdc, x, y, 0, nullptr, lpString, static_cast<UINT>(c), nullptr);
}

BOOL GetTextExtentPoint32W(HDC hdc, LPCWSTR lpString, int c, LPSIZE psizl)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    // Past this test a null string implies a count of 0, so the empty literal used in its place
    // below is never read beyond its end.
    if (!psizl || c < 0 || (!lpString && c > 0))
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    *psizl = text_extent(*dc, std::u16string_view(lpString ? lpString : u"", static_cast<size_t>(c)));
    return TRUE;
}

// nMaxExtent counts only when the caller asks through lpnFit how many characters fit; with a null
// lpnFit the limit becomes INT32_MAX and the whole string is measured. lpnDx may be null as well,
// but lpSize may not.
BOOL GetTextExtentExPointW(HDC hdc, LPCWSTR lpszString, int cchString, int nMaxExtent, int* lpnFit, int* lpnDx,
    LPSIZE lpSize)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!lpSize || cchString < 0 || (!lpszString && cchString > 0))
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::u16string_view text(lpszString ? lpszString : u"", static_cast<size_t>(cchString));
    *lpSize = text_extent_ex(*dc, text, lpnFit ? nMaxExtent : INT32_MAX, lpnFit, lpnDx);
    return TRUE;
}

BOOL GetTextMetricsW(HDC hdc, LPTEXTMETRICW lptm)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<BOOL>(ERROR_INVALID_HANDLE, FALSE);
    if (!lptm)
        return fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    FontInstance& font = dc->font().instance();
    // Two sources feed the result: sizes come from the resolved font, while weight, style flags
    // and character set repeat the LOGFONT. They tell what the program asked for, even where the
    // installed face differs.
    const LOGFONTW& logfont = font.logfont();
    const FontMetrics& metrics = font.metrics();
    // Filled in a local copy that starts as zeros, so a field not set below reads as 0.
    TEXTMETRICW tm {};
    tm.tmHeight = metrics.height;
    tm.tmAscent = metrics.ascent;
    tm.tmDescent = metrics.descent;
    tm.tmInternalLeading = metrics.internal_leading;
    tm.tmExternalLeading = metrics.external_leading;
    tm.tmAveCharWidth = metrics.ave_char_width;
    tm.tmMaxCharWidth = metrics.max_char_width;
    // FW_DONTCARE is 0, a request and not a weight, so it is reported as FW_NORMAL (400).
    tm.tmWeight = logfont.lfWeight == FW_DONTCARE ? FW_NORMAL : logfont.lfWeight;
    tm.tmDigitizedAspectX = 96;
    tm.tmDigitizedAspectY = 96;
    // This character range is the same for every font; the face is not consulted.
    tm.tmFirstChar = 0x20;
    tm.tmLastChar = 0xFFFC;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = logfont.lfItalic;
    tm.tmUnderlined = logfont.lfUnderline;
    tm.tmStruckOut = logfont.lfStrikeOut;
    tm.tmPitchAndFamily = logfont.lfPitchAndFamily | 0x06; // variable pitch, outline font
    tm.tmCharSet = logfont.lfCharSet;
    *lptm = tm;
    return TRUE;
}

int GetTextFaceW(HDC hdc, int c, LPWSTR lpName)
{
    API_ENTRY();
    auto dc = find_dc(hdc);
    if (!dc)
        return fail<int>(ERROR_INVALID_HANDLE, 0);
    const std::u16string& family = dc->font().instance().family();
    // A null buffer asks for the size needed, terminator included: 7 for a six-letter name. `c` is
    // ignored then, which is why this comes before its check.
    if (!lpName)
        return static_cast<int>(family.size() + 1);
    if (c <= 0)
        return fail<int>(ERROR_INVALID_PARAMETER, 0);
    // `c` is at least 1 here, so the subtraction cannot go negative and turn into a huge size_t.
    // With c = 4 a six-letter name is cut to 3 letters and a terminator, and 4 is returned.
    size_t length = std::min(family.size(), static_cast<size_t>(c - 1));
    std::memcpy(lpName, family.data(), length * sizeof(WCHAR));
    lpName[length] = 0;
    return static_cast<int>(length + 1);
}
