// The library's one class and the filter record the graph builder finds it by. The record only
// steers the graph builder: what the input really takes is CheckVideoInputType's to say (several
// listed subtypes are refused there, one accepted subtype is not listed).
#include "decoded_frame.h"
#include "vcudecoder.h"

namespace {

DEFINE_FOURCC_GUID(MEDIASUBTYPE_XVID, 'X', 'V', 'I', 'D');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_DIVX, 'D', 'I', 'V', 'X');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_divx, 'd', 'i', 'v', 'x');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_DX50, 'D', 'X', '5', '0');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_dx50, 'd', 'x', '5', '0');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_H263, 'H', '2', '6', '3');
DEFINE_FOURCC_GUID(MEDIASUBTYPE_h263, 'h', '2', '6', '3');
DEFINE_GUID(MEDIASUBTYPE_03DB354E, 0x03DB354E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
DEFINE_GUID(MEDIASUBTYPE_5523A399, 0x5523A399, 0x9C2C, 0x4C07, 0x94, 0xC6, 0x32, 0x3D, 0x52, 0x5D, 0x13, 0xF7);
DEFINE_GUID(MEDIASUBTYPE_CC551020, 0xCC551020, 0x03A7, 0x46DF, 0xAB, 0x47, 0x7B, 0x47, 0x94, 0x23, 0x67, 0x75);
DEFINE_GUID(MEDIASUBTYPE_FF7147A1, 0xFF7147A1, 0x0A86, 0x47C9, 0x90, 0x7B, 0x4B, 0x52, 0x0E, 0xEC, 0x9C, 0x05);
DEFINE_GUID(MEDIASUBTYPE_88434089, 0x88434089, 0x86FA, 0x428E, 0xA4, 0xD4, 0x50, 0xB6, 0x76, 0xAE, 0x3F, 0x85);

const AMOVIESETUP_MEDIATYPE k_input_types[] = {
    { &MEDIATYPE_Video, &MEDIASUBTYPE_XVID },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_DIVX },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_03DB354E },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_divx },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_DX50 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_dx50 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_MP4V },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_H264 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_h264 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_H263 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_h263 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_AVC1 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_avc1 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_5523A399 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WMV3 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WVC1 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VideoInfo },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_RealVideo },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_CC551020 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_DIV3 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_FF7147A1 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_88434089 },
};
static_assert(sizeof k_input_types / sizeof k_input_types[0] == 22);

const AMOVIESETUP_MEDIATYPE k_output_types[] = { { &MEDIATYPE_Video, &MEDIASUBTYPE_CodecFrame } };

const AMOVIESETUP_PIN k_pins[] = {
    { u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 22, k_input_types },
    { u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, k_output_types },
};

} // namespace

const AMOVIESETUP_FILTER g_sudVcuDecoder = { &CLSID_vcudecoder, u"vcudecoder", MERIT_PREFERRED + 2, 2, k_pins };
