#include "scaler_request.h"

MSC_CONVERT_FRAME_REQUEST FillConvertFrame(const FrameDescriptor& frame, DWORD visibleWidth, DWORD visibleHeight,
    DWORD sourceFormatCode, DWORD displayBuffer, const OutputRect& placement)
{
    const DWORD width = DWORD(placement.width), height = DWORD(placement.height);
    const bool interleaved = frame.dwUAddress == frame.dwVAddress;
    MSC_CONVERT_FRAME_REQUEST request {};
    request.dwDestination[0] = displayBuffer;
    request.dwDestination[1] = displayBuffer + width * height;
    request.dwDestination[2] = displayBuffer + width * height;
    request.dwOutputWidth = width;
    request.dwOutputHeight = height;
    request.dwOutputLine = DISPLAY_BYTES_PER_PIXEL * width;
    request.dwSourceY = frame.dwYAddress;
    request.dwSourceU = frame.dwUAddress;
    request.dwSourceV = frame.dwVAddress;
    request.dwSourceWidth = visibleWidth;
    request.dwSourceHeight = visibleHeight;
    request.dwLumaStride = frame.dwWidth;
    request.dwChromaStride = interleaved ? frame.dwWidth : frame.dwWidth / 2;
    request.dwSourceFormat = (sourceFormatCode & ~SOURCE_FORMAT_SAMPLE_HELD) | (interleaved ? SOURCE_FORMAT_INTERLEAVED : 0);
    request.dwScanMode = frame.dwScanMode;
    return request;
}
