// Which compressed types the decoder takes, and what each tells the codec. The first rule that
// matches wins; the order matters (a biCompression of 'H264' turns any subtype into start-code
// H.264, but only after the subtypes with rules of their own).
#include <cstring>

#include "decoded_frame.h"
#include "decoder_log.h"
#include "decoder_subtypes.h"
#include "vcudecoder.h"

namespace {

// The comparison is exact, so the lower-case form needs an entry of its own.
constexpr DWORD k_h264_compressions[] = { MAKEFOURCC('H', '2', '6', '4'), MAKEFOURCC('h', '2', '6', '4'), MAKEFOURCC('1', 'S', 'E', 'G') };

// Whatever follows the VIDEOINFOHEADER in the format block is the codec's extra data: a block 5
// bytes longer than the header yields 5 bytes. A block with nothing behind the header succeeds and
// leaves the codec's extra data as it was.
HRESULT KeepExtraData(const AM_MEDIA_TYPE& mt, VideoCodec& codec)
{
    if (mt.cbFormat <= sizeof(VIDEOINFOHEADER))
        return S_OK;
    if (!codec.SetExtraData(mt.pbFormat + sizeof(VIDEOINFOHEADER), mt.cbFormat - sizeof(VIDEOINFOHEADER)))
        return E_OUTOFMEMORY;
    return S_OK;
}

} // namespace

HRESULT CheckVideoInputType(const AM_MEDIA_TYPE& mt, VideoCodec& codec)
{
    if (mt.majortype != MEDIATYPE_Video)
        return E_FAIL;
    const GUID& subtype = mt.subtype;
    if (mt.formattype != FORMAT_VideoInfo) {
        if (subtype != MEDIASUBTYPE_MPEG2_Video)
            return E_FAIL;
        codec.SetStandard(STD_MPEG2);
        return S_OK;
    }
    // Every rule below reads the VIDEOINFOHEADER: a shorter block is not one.
    if (!mt.pbFormat || mt.cbFormat < sizeof(VIDEOINFOHEADER))
        return E_FAIL;
    VIDEOINFOHEADER info;
    std::memcpy(&info, mt.pbFormat, sizeof info);
    codec.SetPictureSize(info.bmiHeader.biWidth, info.bmiHeader.biHeight);
    // A size the codec cannot decode is refused here, while the graph is built, rather than found
    // at the first sample. 0 means the type does not say.
    // A top-down picture has a negative height; its magnitude is taken wide, since the most
    // negative height has no positive LONG.
    LONGLONG width = info.bmiHeader.biWidth;
    LONGLONG height = info.bmiHeader.biHeight < 0 ? -LONGLONG(info.bmiHeader.biHeight) : info.bmiHeader.biHeight;
    if ((width != 0 || height != 0)
        && (width < LONGLONG(VCU_MIN_SIDE) || height < LONGLONG(VCU_MIN_SIDE) || width > LONGLONG(VCU_MAX_SIDE) || height > LONGLONG(VCU_MAX_SIDE))) {
        DecoderLog("vcudecoder: cannot decode: %lldx%lld pictures; the codec decodes %ux%u to %ux%u\r\n", (long long)width, (long long)height,
            unsigned(VCU_MIN_SIDE), unsigned(VCU_MIN_SIDE), unsigned(VCU_MAX_SIDE), unsigned(VCU_MAX_SIDE));
        return E_FAIL;
    }

    if (subtype == MEDIASUBTYPE_MPEG2_VideoInfo || subtype == MEDIASUBTYPE_MPEG2_Video) {
        codec.SetStandard(STD_MPEG2);
        return S_OK;
    }
    if (subtype == MEDIASUBTYPE_RealVideo) {
        codec.SetStandard(STD_RV);
        return S_OK;
    }
    if (subtype == MEDIASUBTYPE_AVC1 || subtype == MEDIASUBTYPE_AVC1_Alternate) {
        codec.SetStandard(STD_AVC);
        codec.SetLengthPrefixed(true);
        return S_OK;
    }
    bool h264_compression = false;
    for (DWORD compression : k_h264_compressions)
        h264_compression |= info.bmiHeader.biCompression == compression;
    if (subtype == MEDIASUBTYPE_H264_Alternate || subtype == MEDIASUBTYPE_H264 || h264_compression) {
        codec.SetStandard(STD_AVC);
        codec.SetLengthPrefixed(false);
        return S_OK;
    }
    if (subtype == MEDIASUBTYPE_DIV3) {
        codec.SetStandard(STD_DIV3);
        return S_OK;
    }
    if (subtype == MEDIASUBTYPE_WVC1 || subtype == MEDIASUBTYPE_WVC1_Alternate || subtype == MEDIASUBTYPE_WMV3
        || subtype == MEDIASUBTYPE_WMV3_Alternate) {
        HRESULT hr = KeepExtraData(mt, codec);
        if (FAILED(hr))
            return hr;
        codec.SetStandard(STD_VC1);
        codec.SetAdvanced(subtype == MEDIASUBTYPE_WVC1 || subtype == MEDIASUBTYPE_WVC1_Alternate);
        return S_OK;
    }
    if (subtype == MEDIASUBTYPE_MP4V) {
        codec.SetStandard(STD_MPEG4);
        return S_OK;
    }
    return E_FAIL;
}

HRESULT FillOutputType(CMediaType* pmt)
{
    // Releases the old format block first; InitMediaType clears the structure and would lose the
    // pointer to it.
    FreeMediaType(*pmt);
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_CodecFrame);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetVariableSize();
    pmt->SetTemporalCompression(FALSE);
    pmt->lSampleSize = 0;
    auto* info = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!info)
        return E_OUTOFMEMORY;
    std::memset(info, 0, sizeof *info);
    // 40 is the size of a BITMAPINFOHEADER. Width and height stay zero from the memset.
    info->bmiHeader.biSize = 40;
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = 16;
    info->bmiHeader.biCompression = FOURCC_PNL4;
    return S_OK;
}
