// The decoder's media types: the input rules in their order (with the picture size they record even
// for a refused type, and the VC-1 extra data they keep), and the output pin's one type.
#include <gtest/gtest.h>

#include <cstring>

#include "decoded_frame.h"
#include "decoder_subtypes.h"
#include "test_device.h"
#include "vcudecoder.h"

namespace {

// Checks type negotiation at both ends of the decoder. For the input, each table row is turned
// into an offered media type, passed to CheckVideoInputType with a new VideoCodec, and judged by
// the result and by what the codec object then holds. The codec is first filled with values no
// rule would write, this one and a 1x1 picture, so an untouched field can be told from a written
// one. For the output, a fixture creates the filter directly, without loading the DLL, and
// questions its second pin.
constexpr DWORD k_unset = 0xDEAD;

// Rows are filled by position, so the order of these members matters: swapping neighbours of the
// same type would still compile and test something else.
struct TypeCase {
    const char* what;
    GUID major, subtype, format;
    // Goes into biCompression, and only when the block is long enough for a whole VIDEOINFOHEADER.
    DWORD compression;
    ULONG format_size; // 0: no format block
    HRESULT expected;
    DWORD standard;   // k_unset: not recorded
    // 1 expects length-prefixed samples and 0 start codes; at -1 the test makes no comparison.
    // `advanced` works the same way.
    int prefixed;     // -1: not touched
    int advanced;     // -1: not touched
    // Kept apart from `expected` because the two are independent: a refused type may record its
    // size, and an accepted one without a VIDEOINFOHEADER does not.
    bool size_recorded;
};

// A type as an upstream offers it, picture size 176x144, the format block `format_size` long.
struct OfferedType {
    explicit OfferedType(const TypeCase& c)
        : block(c.format_size, 0)
    {
        mt = {};
        mt.majortype = c.major;
        mt.subtype = c.subtype;
        mt.formattype = c.format;
        // A shorter block stays all zeros, as the header would not fit in it.
        if (c.format_size >= sizeof(VIDEOINFOHEADER)) {
            VIDEOINFOHEADER info {};
            info.bmiHeader.biWidth = 176;
            info.bmiHeader.biHeight = 144;
            info.bmiHeader.biCompression = c.compression;
            std::memcpy(block.data(), &info, sizeof info);
            // Each byte after the header holds its own offset, so a copy taken from the wrong
            // place shows up. With VIH + 6 the extra bytes are 88 to 93.
            for (size_t i = sizeof info; i < block.size(); ++i)
                block[i] = BYTE(i);
        }
        mt.cbFormat = c.format_size;
        // An empty vector's data() need not be null, so the case without a block is set
        // explicitly.
        mt.pbFormat = c.format_size ? block.data() : nullptr;
    }
    // Its pbFormat points into `block`, so this object must outlive each use of the type, and a
    // copy would still point at the first object's bytes.
    AM_MEDIA_TYPE mt;
    std::vector<BYTE> block;
};

// 88 bytes; whatever a row adds to it is extra data behind the header.
constexpr ULONG VIH = sizeof(VIDEOINFOHEADER);

TEST(MediaTypes, InputRulesInTheirOrder)
{
    const DWORD H264 = MAKEFOURCC('H', '2', '6', '4'), XVID = MAKEFOURCC('X', 'V', 'I', 'D');
    // Neighbouring rows often differ in one input, to isolate one rule. XVID is the clearest: with
    // compression H264 it is accepted as STD_AVC, with XVID it is refused, and both record the
    // size. The audio row has a full block yet records nothing, so the major type must be tested
    // before the block is read.
    const TypeCase cases[] = {
        { "not video", MEDIATYPE_Audio, MEDIASUBTYPE_AVC1, FORMAT_VideoInfo, 0, VIH, E_FAIL, k_unset, -1, -1, false },
        { "MPEG-2 with another format block", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_Video, FORMAT_MPEG2Video, 0, 0, S_OK, STD_MPEG2, -1, -1, false },
        { "any other subtype with another format block", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VideoInfo, FORMAT_MPEG2Video, 0, 0, E_FAIL, k_unset, -1, -1, false },
        { "MPEG-2 video info", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VideoInfo, FORMAT_VideoInfo, 0, VIH, S_OK, STD_MPEG2, -1, -1, true },
        { "MPEG-2 with a VIDEOINFOHEADER", MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_Video, FORMAT_VideoInfo, 0, VIH, S_OK, STD_MPEG2, -1, -1, true },
        { "RealVideo", MEDIATYPE_Video, MEDIASUBTYPE_RealVideo, FORMAT_VideoInfo, 0, VIH, S_OK, STD_RV, -1, -1, true },
        { "AVC1 is length-prefixed", MEDIATYPE_Video, MEDIASUBTYPE_AVC1, FORMAT_VideoInfo, 0, VIH, S_OK, STD_AVC, 1, -1, true },
        { "AVC1 under another name", MEDIATYPE_Video, MEDIASUBTYPE_AVC1_Alternate, FORMAT_VideoInfo, H264, VIH, S_OK, STD_AVC, 1, -1, true },
        { "start-code H.264 under another name", MEDIATYPE_Video, MEDIASUBTYPE_H264_Alternate, FORMAT_VideoInfo, 0, VIH, S_OK, STD_AVC, 0, -1, true },
        { "H264", MEDIATYPE_Video, MEDIASUBTYPE_H264, FORMAT_VideoInfo, 0, VIH, S_OK, STD_AVC, 0, -1, true },
        { "XVID with biCompression H264", MEDIATYPE_Video, MEDIASUBTYPE_XVID, FORMAT_VideoInfo, H264, VIH, S_OK, STD_AVC, 0, -1, true },
        { "XVID with biCompression 1SEG", MEDIATYPE_Video, MEDIASUBTYPE_XVID, FORMAT_VideoInfo, MAKEFOURCC('1', 'S', 'E', 'G'), VIH, S_OK, STD_AVC, 0, -1, true },
        { "XVID as itself is refused", MEDIATYPE_Video, MEDIASUBTYPE_XVID, FORMAT_VideoInfo, XVID, VIH, E_FAIL, k_unset, -1, -1, true },
        { "DX50 is refused", MEDIATYPE_Video, MEDIASUBTYPE_DX50, FORMAT_VideoInfo, 0, VIH, E_FAIL, k_unset, -1, -1, true },
        { "h264 subtype without the compression is refused", MEDIATYPE_Video, MEDIASUBTYPE_h264, FORMAT_VideoInfo, 0, VIH, E_FAIL, k_unset, -1, -1, true },
        { "DIV3", MEDIATYPE_Video, MEDIASUBTYPE_DIV3, FORMAT_VideoInfo, 0, VIH, S_OK, STD_DIV3, -1, -1, true },
        { "WVC1 is advanced", MEDIATYPE_Video, MEDIASUBTYPE_WVC1, FORMAT_VideoInfo, 0, VIH + 6, S_OK, STD_VC1, -1, 1, true },
        { "WVC1 under another name", MEDIATYPE_Video, MEDIASUBTYPE_WVC1_Alternate, FORMAT_VideoInfo, 0, VIH, S_OK, STD_VC1, -1, 1, true },
        { "WMV3 is simple/main", MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo, 0, VIH + 4, S_OK, STD_VC1, -1, 0, true },
        { "WMV3 under another name", MEDIATYPE_Video, MEDIASUBTYPE_WMV3_Alternate, FORMAT_VideoInfo, 0, VIH, S_OK, STD_VC1, -1, 0, true },
        { "MP4V", MEDIATYPE_Video, MEDIASUBTYPE_MP4V, FORMAT_VideoInfo, 0, VIH, S_OK, STD_MPEG4, -1, -1, true },
        { "a VIDEOINFOHEADER block cut short is refused unread", MEDIATYPE_Video, MEDIASUBTYPE_MP4V, FORMAT_VideoInfo, 0, VIH - 1, E_FAIL, k_unset, -1, -1, false },
        { "no format block at all", MEDIATYPE_Video, MEDIASUBTYPE_AVC1, FORMAT_VideoInfo, 0, 0, E_FAIL, k_unset, -1, -1, false },
    };
    for (auto& c : cases) {
        // A new codec per row, because the check writes into it and values from an earlier row
        // would hide a missing write.
        VideoCodec codec;
        codec.SetStandard(k_unset);
        codec.SetPictureSize(1, 1);
        OfferedType offered(c);
        // EXPECT rather than ASSERT, so one failing row does not hide the others; `what` tells
        // which it was.
        EXPECT_EQ(CheckVideoInputType(offered.mt, codec), c.expected) << c.what;
        EXPECT_EQ(codec.GetStandard(), c.standard) << c.what;
        if (c.prefixed >= 0) {
            EXPECT_EQ(codec.IsLengthPrefixed(), c.prefixed == 1) << c.what;
        }
        if (c.advanced >= 0) {
            EXPECT_EQ(codec.IsAdvanced(), c.advanced == 1) << c.what;
        }
        EXPECT_EQ(codec.GetPictureWidth(), c.size_recorded ? 176 : 1) << c.what << ": even a refused type records its size";
        EXPECT_EQ(codec.GetPictureHeight(), c.size_recorded ? 144 : 1) << c.what;
    }
}

TEST(MediaTypes, Vc1ExtraDataIsCopiedAndKeptWhenANewTypeHasNone)
{
    VideoCodec codec;
    // Only the type, compression and block size are used here; the expectation fields just fill
    // the row.
    TypeCase with_extra { "", MEDIATYPE_Video, MEDIASUBTYPE_WVC1, FORMAT_VideoInfo, 0, VIH + 6, S_OK, STD_VC1, -1, 1, true };
    OfferedType offered(with_extra);
    ASSERT_EQ(CheckVideoInputType(offered.mt, codec), S_OK);
    ASSERT_EQ(codec.GetExtraDataLength(), 6u);
    EXPECT_EQ(std::vector<BYTE>(codec.GetExtraData(), codec.GetExtraData() + 6), std::vector<BYTE>(offered.block.begin() + VIH, offered.block.end()));
    // The first extra byte was 88 (0x58), so reading 0x99 from the codec would mean that it still
    // points into the caller's block.
    offered.block[VIH] = 0x99;
    EXPECT_NE(codec.GetExtraData()[0], 0x99) << "a copy, not the caller's block";

    // The switch to WMV3 also changes the profile, yet the six bytes from WVC1 must survive it.
    TypeCase without { "", MEDIATYPE_Video, MEDIASUBTYPE_WMV3, FORMAT_VideoInfo, 0, VIH, S_OK, STD_VC1, -1, 0, true };
    OfferedType bare(without);
    ASSERT_EQ(CheckVideoInputType(bare.mt, codec), S_OK);
    EXPECT_EQ(codec.GetExtraDataLength(), 6u) << "no extra data in the new type: the old copy stays";
}

class OutputPin : public testing::Test {
protected:
    void SetUp() override
    {
        HRESULT hr = S_OK;
        CUnknown* object = vcudecoder::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        filter = static_cast<vcudecoder*>(object);
        // A new CUnknown starts with a count of zero. This gives the fixture the one reference
        // that TearDown releases, which destroys the filter.
        filter->NonDelegatingAddRef();
        pin = filter->GetPin(1);
        ASSERT_TRUE(pin);
    }
    void TearDown() override { filter->NonDelegatingRelease(); }
    vcudecoder* filter {};
    // Borrowed: the filter owns its pins, so this is not released and must not be used after
    // TearDown.
    CBasePin* pin {};
};

TEST_F(OutputPin, OffersOneDescriptorType)
{
    CMediaType type;
    ASSERT_EQ(pin->GetMediaType(0, &type), S_OK);
    EXPECT_EQ(type.majortype, MEDIATYPE_Video);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_CodecFrame);
    EXPECT_EQ(type.formattype, FORMAT_VideoInfo);
    EXPECT_FALSE(type.bFixedSizeSamples);
    EXPECT_FALSE(type.bTemporalCompression);
    EXPECT_EQ(type.lSampleSize, 0u);
    // Exactly one VIDEOINFOHEADER with nothing behind it. Asserted first, because the cast below
    // reads the whole structure.
    ASSERT_EQ(type.cbFormat, 88u);
    auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    EXPECT_EQ(info->bmiHeader.biSize, 40u);
    EXPECT_EQ(info->bmiHeader.biPlanes, 1);
    EXPECT_EQ(info->bmiHeader.biBitCount, 16);
    EXPECT_EQ(info->bmiHeader.biCompression, MAKEFOURCC('P', 'N', 'L', '4'));
    // The offered type carries no picture size.
    EXPECT_EQ(info->bmiHeader.biWidth, 0);

    // A position past the end and a negative one give different codes. `type` is used again below,
    // so neither call may spoil it.
    EXPECT_EQ(pin->GetMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(pin->GetMediaType(-1, &type), E_INVALIDARG);

    EXPECT_EQ(pin->CheckMediaType(&type), S_OK);
    // Only the major type changes, so the refusal cannot come from the subtype or the format
    // block.
    type.majortype = MEDIATYPE_Audio;
    EXPECT_EQ(pin->CheckMediaType(&type), VFW_E_TYPE_NOT_ACCEPTED) << "its own subtype with another major type";
}

TEST_F(OutputPin, PinsAndTheirNames)
{
    EXPECT_EQ(filter->GetPinCount(), 2);
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(std::u16string(filter->GetPin(0)->Name()), u"XForm In");
    EXPECT_EQ(std::u16string(pin->Name()), u"XForm Out");
    // Asking again must give the same object, or a caller could hold a pin the filter no longer
    // uses.
    EXPECT_EQ(filter->GetPin(0), filter->GetPin(0)) << "made once";
}

} // namespace
