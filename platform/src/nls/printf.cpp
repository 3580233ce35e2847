// The formatting calls of the device's C library and of the safe-string family, all over
// host::vformat. They differ only in how the text is stored:
//   wsprintfW              at most 1024 characters including the NUL (the device's limit; the
//                          call cannot know the caller's buffer size, as on the device)
//   _snwprintf, swprintf   at most `count` characters including the NUL; -1 when the text was
//                          cut. The device's library leaves a cut text unterminated; here the
//                          buffer always ends with a NUL inside `count`, so a cut line can never
//                          run on into the memory behind it.
//   StringCch*Printf       S_OK, or STRSAFE_E_INSUFFICIENT_BUFFER with a cut, terminated result.
#include <algorithm>
#include <climits>
#include <cstring>

#include "host/api.h"
#include "host/format.h"
#include "tchar.h"

namespace {

constexpr size_t k_wsprintf_limit = 1024;

// Stores text into buffer[0..count): the whole text and its NUL when they fit, else count - 1
// characters and a NUL. Returns true when nothing was cut.
bool store(WCHAR* buffer, size_t count, std::u16string_view text)
{
    if (count == 0)
        return false;
    if (text.size() < count) {
        std::memcpy(buffer, text.data(), text.size() * sizeof(WCHAR));
        buffer[text.size()] = 0;
        return true;
    }
    std::memcpy(buffer, text.data(), (count - 1) * sizeof(WCHAR));
    buffer[count - 1] = 0;
    return false;
}

int bounded_print(WCHAR* buffer, size_t count, const WCHAR* format, va_list args)
{
    auto text = host::vformat(format, args);
    // The C library's size query: no buffer and no room gives the length the text needs.
    if (!buffer && count == 0)
        return static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
    if (!buffer || !format)
        return -1;
    if (!store(buffer, count, text))
        return -1;
    return static_cast<int>(text.size());
}

HRESULT safe_print(LPWSTR dst, size_t cchDest, LPCWSTR format, va_list args)
{
    if (!dst || cchDest == 0 || cchDest > STRSAFE_MAX_CCH)
        return STRSAFE_E_INVALID_PARAMETER;
    if (!format) {
        dst[0] = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    auto text = host::vformat(format, args);
    return store(dst, cchDest, text) ? S_OK : STRSAFE_E_INSUFFICIENT_BUFFER;
}

} // namespace

int wvsprintfW(LPWSTR buffer, LPCWSTR format, va_list args)
{
    API_ENTRY();
    if (!buffer || !format)
        return host::fail(ERROR_INVALID_PARAMETER, 0);
    auto text = host::vformat(format, args);
    size_t length = std::min(text.size(), k_wsprintf_limit - 1);
    std::memcpy(buffer, text.data(), length * sizeof(WCHAR));
    buffer[length] = 0;
    return static_cast<int>(length);
}

int wsprintfW(LPWSTR buffer, LPCWSTR format, ...)
{
    va_list args;
    va_start(args, format);
    int result = wvsprintfW(buffer, format, args);
    va_end(args);
    return result;
}

int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args)
{
    API_ENTRY();
    return bounded_print(buffer, count, format, args);
}

int _snwprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...)
{
    API_ENTRY();
    va_list args;
    va_start(args, format);
    int result = bounded_print(buffer, count, format, args);
    va_end(args);
    return result;
}

int swprintf(WCHAR* buffer, size_t count, const WCHAR* format, ...)
{
    API_ENTRY();
    va_list args;
    va_start(args, format);
    int result = bounded_print(buffer, count, format, args);
    va_end(args);
    return result;
}

HRESULT StringCchVPrintfW(LPWSTR dst, size_t cchDest, LPCWSTR format, va_list args)
{
    API_ENTRY();
    return safe_print(dst, cchDest, format, args);
}

HRESULT StringCchPrintfW(LPWSTR dst, size_t cchDest, LPCWSTR format, ...)
{
    API_ENTRY();
    va_list args;
    va_start(args, format);
    HRESULT result = safe_print(dst, cchDest, format, args);
    va_end(args);
    return result;
}
