// The library's one class and the filter record the graph builder finds it by. The record only
// steers the graph builder: what the input really takes is CheckVideoInputType's to say (several
// listed subtypes are refused there, one accepted subtype is not listed).
#include "decoded_frame.h"
#include "decoder_subtypes.h"
#include "vcudecoder.h"

namespace {

const AMOVIESETUP_MEDIATYPE k_input_types[] = {
    { &MEDIATYPE_Video, &MEDIASUBTYPE_XVID },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_DIVX },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_ListedOnly },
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
    { &MEDIATYPE_Video, &MEDIASUBTYPE_AVC1_Alternate },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WMV3 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WVC1 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VideoInfo },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_RealVideo },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_H264_Alternate },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_DIV3 },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WVC1_Alternate },
    { &MEDIATYPE_Video, &MEDIASUBTYPE_WMV3_Alternate },
};
static_assert(sizeof k_input_types / sizeof k_input_types[0] == 22);

const AMOVIESETUP_MEDIATYPE k_output_types[] = { { &MEDIATYPE_Video, &MEDIASUBTYPE_CodecFrame } };

const AMOVIESETUP_PIN k_pins[] = {
    { u"In", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 22, k_input_types },
    { u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, k_output_types },
};

} // namespace

const AMOVIESETUP_FILTER g_sudVcuDecoder = { &CLSID_vcudecoder, u"vcudecoder", MERIT_PREFERRED + 2, 2, k_pins };
