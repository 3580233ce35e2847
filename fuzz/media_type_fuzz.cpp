// Fuzz target: the decoder's input media-type rules (CheckVideoInputType) on types an upstream could
// offer. The format block is allocated exactly as long as it claims, so a read past it is caught; the
// answer is S_OK, E_FAIL or E_OUTOFMEMORY, an accepted type names a standard the codec knows, and
// VC-1 keeps exactly the bytes behind the VIDEOINFOHEADER.
//
// Input: byte 0 the major type (even: video), byte 1 the subtype (one of the table, else the next four
// bytes as a FOURCC), byte 2 the format type (0: VideoInfo, 1: MPEG-2 video, other: none); the rest
// is the format block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "decoder_subtypes.h"
#include "fuzz_device.h"
#include "vcudecoder.h"

namespace {

const GUID k_subtypes[] = {
    MEDIASUBTYPE_AVC1, MEDIASUBTYPE_avc1, MEDIASUBTYPE_H264, MEDIASUBTYPE_h264, MEDIASUBTYPE_MP4V, MEDIASUBTYPE_DIV3,
    MEDIASUBTYPE_WVC1, MEDIASUBTYPE_WMV3, MEDIASUBTYPE_MPEG2_Video, MEDIASUBTYPE_MPEG2_VideoInfo, MEDIASUBTYPE_RealVideo,
    MEDIASUBTYPE_AVC1_Alternate, MEDIASUBTYPE_H264_Alternate, MEDIASUBTYPE_WVC1_Alternate, MEDIASUBTYPE_WMV3_Alternate,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    AM_MEDIA_TYPE mt {};
    mt.majortype = data[0] % 2 == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio;
    size_t choice = data[1];
    const uint8_t format = data[2];
    data += 3;
    size -= 3;
    if (choice < std::size(k_subtypes)) {
        mt.subtype = k_subtypes[choice];
    } else if (size >= 4) {
        DWORD fourcc;
        std::memcpy(&fourcc, data, 4);
        mt.subtype = GuidFromFourcc(fourcc);
        data += 4;
        size -= 4;
    }
    mt.formattype = format == 0 ? FORMAT_VideoInfo : format == 1 ? FORMAT_MPEG2Video : FORMAT_None;
    // Exactly as long as claimed, so reading past it is caught under the sanitizers.
    std::unique_ptr<BYTE[]> block(size ? new BYTE[size] : nullptr);
    if (size)
        std::memcpy(block.get(), data, size);
    mt.cbFormat = ULONG(size);
    mt.pbFormat = block.get();

    VideoCodec codec;
    HRESULT hr = CheckVideoInputType(mt, codec);
    if (hr != S_OK && hr != E_FAIL && hr != E_OUTOFMEMORY)
        abort();
    if (hr == S_OK && codec.GetStandard() > STD_RV)
        abort();
    if (hr == S_OK && codec.GetStandard() == STD_VC1) {
        size_t behind = size > sizeof(VIDEOINFOHEADER) ? size - sizeof(VIDEOINFOHEADER) : 0;
        if (codec.GetExtraDataLength() != behind)
            abort();
        if (behind && std::memcmp(codec.GetExtraData(), block.get() + sizeof(VIDEOINFOHEADER), behind) != 0)
            abort();
    }
    return 0;
}
