// MultiByteToWideChar, WideCharToMultiByte, GetACP and GetOEMCP.
//
// As on the device: a source length of -1 means a NUL-terminated text whose NUL is converted and
// counted; an output size of 0 asks for the size needed; an output that is too small fails with
// ERROR_INSUFFICIENT_BUFFER and receives nothing (callers treat such a text as not converted);
// a code page the device lacks is ERROR_INVALID_PARAMETER, flags it does not know for the code page
// are ERROR_INVALID_FLAGS.
#include <climits>
#include <cstring>

#include "host/api.h"
#include "host/settings.h"
#include "nls/code_pages.h"
#include "winbase.h"
#include "winnls.h"

using host::fail;
namespace {

constexpr DWORD k_mb_flags = MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
constexpr DWORD k_wc_flags = WC_COMPOSITECHECK | WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_NO_BEST_FIT_CHARS;

// The result count or ERROR_INSUFFICIENT_BUFFER, after copying `count` units when they fit.
template<typename Unit>
int deliver(const Unit* units, size_t count, Unit* out, int out_size)
{
    if (count > static_cast<size_t>(INT_MAX))
        return fail(ERROR_ARITHMETIC_OVERFLOW);
    if (out_size == 0)
        return static_cast<int>(count);
    if (count > static_cast<size_t>(out_size))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(out, units, count * sizeof(Unit));
    return static_cast<int>(count);
}

} // namespace

UINT GetACP()
{
    API_ENTRY();
    return host::settings::get_number("acp");
}

UINT GetOEMCP()
{
    API_ENTRY();
    return host::settings::get_number("oemcp");
}

BOOL IsValidCodePage(UINT CodePage)
{
    API_ENTRY();
    // The pseudo code pages name the device's current ones; they are not code pages of their own.
    if (CodePage == CP_ACP || CodePage == CP_OEMCP || CodePage == CP_MACCP || CodePage == CP_THREAD_ACP)
        return FALSE;
    return nls::find_code_page(CodePage).is_error() ? FALSE : TRUE;
}

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
    LPWSTR lpWideCharStr, int cchWideChar)
{
    API_ENTRY();
    if (!lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0
        || (cchWideChar > 0 && !lpWideCharStr))
        return fail(ERROR_INVALID_PARAMETER);
    auto page = nls::find_code_page(CodePage);
    if (page.is_error())
        return fail(page.error().code());
    DWORD allowed = page.value()->is_utf8 ? DWORD(MB_ERR_INVALID_CHARS) : k_mb_flags;
    if ((dwFlags & ~allowed) != 0)
        return fail(ERROR_INVALID_FLAGS);
    size_t length = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    auto invalid = (dwFlags & MB_ERR_INVALID_CHARS) ? nls::Invalid::Fail : nls::Invalid::Replace;
    auto text = nls::to_wide(*page.value(), std::string_view(lpMultiByteStr, length), invalid);
    if (text.is_error())
        return fail(text.error().code());
    return deliver<WCHAR>(text.value().data(), text.value().size(), lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
    LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar)
{
    API_ENTRY();
    if (!lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0
        || (cbMultiByte > 0 && !lpMultiByteStr))
        return fail(ERROR_INVALID_PARAMETER);
    auto page = nls::find_code_page(CodePage);
    if (page.is_error())
        return fail(page.error().code());
    bool utf8 = page.value()->is_utf8;
    // UTF-8 has a mapping for every character: asking for a default character there is an error.
    if (utf8 && (lpDefaultChar || lpUsedDefaultChar))
        return fail(ERROR_INVALID_PARAMETER);
    DWORD allowed = utf8 ? DWORD(WC_ERR_INVALID_CHARS) : k_wc_flags;
    if ((dwFlags & ~allowed) != 0)
        return fail(ERROR_INVALID_FLAGS);
    size_t length = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[length])
            ++length;
        ++length;
    } else {
        length = static_cast<size_t>(cchWideChar);
    }
    char default_char = lpDefaultChar ? *lpDefaultChar : '?';
    auto invalid = (dwFlags & WC_ERR_INVALID_CHARS) ? nls::Invalid::Fail : nls::Invalid::Replace;
    auto narrow = nls::to_narrow(*page.value(), std::u16string_view(lpWideCharStr, length), default_char, invalid);
    if (narrow.is_error())
        return fail(narrow.error().code());
    int result = deliver<char>(narrow.value().bytes.data(), narrow.value().bytes.size(), lpMultiByteStr, cbMultiByte);
    if (result != 0 && lpUsedDefaultChar)
        *lpUsedDefaultChar = narrow.value().used_default ? TRUE : FALSE;
    return result;
}
