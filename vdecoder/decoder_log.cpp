#include "decoder_log.h"

#include <cstdarg>
#include <cstdio>

#include "windows.h"

void DecoderLog(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The texts are ASCII: widening each byte is the whole conversion.
    WCHAR wide[sizeof text];
    size_t i = 0;
    for (; text[i]; ++i)
        wide[i] = WCHAR(static_cast<unsigned char>(text[i]));
    wide[i] = 0;
    OutputDebugStringW(wide);
}
