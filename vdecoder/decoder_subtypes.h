// Compressed-video subtypes the decoder knows beyond the platform's (uuids.h): the ones without a
// FOURCC of their own, and FOURCC forms it only lists for the graph builder.
#pragma once

#include "streams.h"

// Length-prefixed H.264 under another name than AVC1.
DEFINE_GUID(MEDIASUBTYPE_AVC1_Alternate, 0x5523A399, 0x9C2C, 0x4C07, 0x94, 0xC6, 0x32, 0x3D, 0x52, 0x5D, 0x13, 0xF7);
// Start-code H.264 under another name than H264.
DEFINE_GUID(MEDIASUBTYPE_H264_Alternate, 0xCC551020, 0x03A7, 0x46DF, 0xAB, 0x47, 0x7B, 0x47, 0x94, 0x23, 0x67, 0x75);
DEFINE_GUID(MEDIASUBTYPE_WVC1_Alternate, 0xFF7147A1, 0x0A86, 0x47C9, 0x90, 0x7B, 0x4B, 0x52, 0x0E, 0xEC, 0x9C, 0x05);
DEFINE_GUID(MEDIASUBTYPE_WMV3_Alternate, 0x88434089, 0x86FA, 0x428E, 0xA4, 0xD4, 0x50, 0xB6, 0x76, 0xAE, 0x3F, 0x85);

DEFINE_FOURCC_GUID(MEDIASUBTYPE_XVID, 'X', 'V', 'I', 'D');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_DIVX, 'D', 'I', 'V', 'X');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_divx, 'd', 'i', 'v', 'x');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_DX50, 'D', 'X', '5', '0');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_dx50, 'd', 'x', '5', '0');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_H263, 'H', '2', '6', '3');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_h263, 'h', '2', '6', '3');
// A FOURCC-form subtype listed for the graph builder only.
DEFINE_GUID(MEDIASUBTYPE_ListedOnly, 0x03DB354E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
