// OutputDebugStringW: the text as it stands, one line of log/debug.log.
#include "host/api.h"
#include "host/debug_log.h"
#include "host/text.h"
#include "winbase.h"

void OutputDebugStringW(LPCWSTR lpOutputString)
{
    API_ENTRY();
    if (!lpOutputString)
        return;
    host::debug_print(host::wide_view(lpOutputString));
}
