// Video format blocks of the media pipeline.
#pragma once

#include "strmif.h"
#include "wingdi.h"

// 88 bytes; codec extra data, when a type has any, follows it in the format block.
typedef struct tagVIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
} VIDEOINFOHEADER;
static_assert(sizeof(VIDEOINFOHEADER) == 88);
