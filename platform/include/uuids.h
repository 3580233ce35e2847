// Media types, subtypes and format types of the media pipeline. A FOURCC subtype is
// {xxxxxxxx-0000-0010-8000-00AA00389B71} whose first field is the four characters read as a
// little-endian number ('AVC1' = {31435641-0000-0010-8000-00AA00389B71}).
#pragma once

#include "guiddef.h"

#ifndef MAKEFOURCC
#define MAKEFOURCC(a, b, c, d) \
    ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif

constexpr GUID GuidFromFourcc(DWORD fourcc)
{
    return GUID { fourcc, 0x0000, 0x0010, { 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 } };
}
// True when the identifier is a FOURCC subtype; the FOURCC is its first field.
inline bool IsFourccGuid(REFGUID guid) { return guid == GuidFromFourcc(guid.Data1); }

#define DEFINE_FOURCC_GUID(name, a, b, c, d) inline constexpr GUID name = GuidFromFourcc(MAKEFOURCC(a, b, c, d))

DEFINE_FOURCC_GUID(MEDIATYPE_Video, 'v', 'i', 'd', 's');
DEFINE_FOURCC_GUID(MEDIATYPE_Audio, 'a', 'u', 'd', 's');
DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);

DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
DEFINE_GUID(FORMAT_MPEG2Video, 0xE06D80E3, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// Compressed video subtypes the device's decoder takes.
DEFINE_FOURCC_GUID(MEDIASUBTYPE_AVC1, 'A', 'V', 'C', '1');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_avc1, 'a', 'v', 'c', '1');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_H264, 'H', '2', '6', '4');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_h264, 'h', '2', '6', '4');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_MP4V, 'M', 'P', '4', 'V');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_DIV3, 'D', 'I', 'V', '3');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_WVC1, 'W', 'V', 'C', '1');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_WMV3, 'W', 'M', 'V', '3');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_YV12, 'Y', 'V', '1', '2');
// MPEG-2 video, with any format block or with a VIDEOINFOHEADER.
DEFINE_GUID(MEDIASUBTYPE_MPEG2_Video, 0xE8A56ED2, 0xB734, 0x4AC7, 0xAC, 0x8E, 0x18, 0x3B, 0x49, 0x13, 0x0E, 0x6F);
DEFINE_GUID(MEDIASUBTYPE_MPEG2_VideoInfo, 0x70056944, 0xA743, 0x428E, 0xB3, 0x80, 0x5A, 0x9E, 0xE2, 0x6D, 0xF4, 0x08);
// RealVideo.
DEFINE_GUID(MEDIASUBTYPE_RealVideo, 0xAE3D7F64, 0x46AA, 0x4215, 0x85, 0xB2, 0xD1, 0x24, 0xE9, 0xF0, 0x51, 0x8A);
