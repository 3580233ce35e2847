// The display device's scale-and-convert request for one picture (MSC_CONVERT_FRAME, msc_protocol.h).
#pragma once

#include "msc_protocol.h"
#include "output_geometry.h"
#include "picture_descriptor.h"

// The request that scales the visible part of `frame` into the display buffer at `displayBuffer`,
// at the placement's size.
MSC_CONVERT_FRAME_REQUEST FillConvertFrame(const FrameDescriptor& frame, DWORD visibleWidth, DWORD visibleHeight,
    DWORD sourceFormatCode, DWORD displayBuffer, const OutputRect& placement);
