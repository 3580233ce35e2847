// The kernel debug print and OutputDebugStringW: one line of log/debug.log each, prefixed with the
// program's name (host/debug_log.h).
#include <cstdarg>

#include "host/api.h"
#include "host/debug_log.h"
#include "host/format.h"
#include "host/text.h"
#include "winbase.h"

void NKDbgPrintfW(LPCWSTR lpszFmt, ...)
{
    API_ENTRY();
    if (!lpszFmt)
        return;
    va_list args;
    va_start(args, lpszFmt);
    std::u16string text = host::vformat(lpszFmt, args);
    va_end(args);
    host::debug_print(text);
}

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    API_ENTRY();
    if (!lpOutputString)
        return;
    host::debug_print(host::wide_view(lpOutputString));
}
