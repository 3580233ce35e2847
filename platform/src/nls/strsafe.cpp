// The safe-string copy calls: every result is NUL-terminated inside the destination's count;
// a text that does not fit is cut and reported with STRSAFE_E_INSUFFICIENT_BUFFER. A count of 0 or
// above STRSAFE_MAX_CCH is STRSAFE_E_INVALID_PARAMETER and leaves the destination untouched. A null
// source counts as an empty text.
#include "host/api.h"
#include "tchar.h"

namespace {

bool valid_count(size_t cch) { return cch != 0 && cch <= STRSAFE_MAX_CCH; }

// Appends at most `limit` characters of src at dst[at], within cchDest.
HRESULT append(LPWSTR dst, size_t cchDest, size_t at, LPCWSTR src, size_t limit)
{
    if (!src)
        src = u"";
    size_t i = 0;
    while (i < limit && src[i]) {
        if (at + i + 1 >= cchDest) {
            dst[at + i] = 0;
            return STRSAFE_E_INSUFFICIENT_BUFFER;
        }
        dst[at + i] = src[i];
        ++i;
    }
    dst[at + i] = 0;
    return S_OK;
}

} // namespace

HRESULT StringCchCopyW(LPWSTR dst, size_t cchDest, LPCWSTR src)
{
    API_ENTRY();
    if (!dst || !valid_count(cchDest))
        return STRSAFE_E_INVALID_PARAMETER;
    return append(dst, cchDest, 0, src, SIZE_MAX);
}

HRESULT StringCchCopyNW(LPWSTR dst, size_t cchDest, LPCWSTR src, size_t cchToCopy)
{
    API_ENTRY();
    if (!dst || !valid_count(cchDest))
        return STRSAFE_E_INVALID_PARAMETER;
    if (cchToCopy > STRSAFE_MAX_CCH) {
        dst[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    return append(dst, cchDest, 0, src, cchToCopy);
}

HRESULT StringCchCatW(LPWSTR dst, size_t cchDest, LPCWSTR src)
{
    API_ENTRY();
    if (!dst || !valid_count(cchDest))
        return STRSAFE_E_INVALID_PARAMETER;
    size_t at = 0;
    while (at < cchDest && dst[at])
        ++at;
    // A destination that is not terminated inside its count is not a string to append to.
    if (at == cchDest)
        return STRSAFE_E_INVALID_PARAMETER;
    return append(dst, cchDest, at, src, SIZE_MAX);
}

HRESULT StringCchLengthW(LPCWSTR s, size_t cchMax, size_t* pcch)
{
    API_ENTRY();
    if (!s || cchMax > STRSAFE_MAX_CCH) {
        if (pcch)
            *pcch = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    size_t n = 0;
    while (n < cchMax && s[n])
        ++n;
    if (n == cchMax) {
        if (pcch)
            *pcch = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (pcch)
        *pcch = n;
    return S_OK;
}
