// The kernel debug print: printf-style formatting (host/format.h), one line of log/debug.log.
#include <cstdarg>

#include "host/api.h"
#include "host/debug_log.h"
#include "host/format.h"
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
