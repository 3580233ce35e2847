// The codec model's reading of RealVideo picture headers, for the versions Debian's ffmpeg cannot
// encode (RealVideo 3 and 4) as well as 1 and 2: picture type and the picture's own 13-bit time from
// the first slice's header, cross-checked with libavcodec's own RealVideo 3/4 parser for the type.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "vcu/bitstream_forms.h"

namespace {

using devices::vcu::PictureType;
using devices::vcu::RealVideoVersion;

// Fields (width, value), most significant bit first.
std::vector<uint8_t> bits(std::initializer_list<std::pair<int, uint32_t>> fields)
{
    // Builds the bytes bit by bit, opening a new zero byte after each eight bits. For example { 1,
    // 1 }, { 1, 0 } gives 0x80, and { 2, 3 } gives 0xC0. A value is 32 bits, so a field can be at
    // most 32 wide.
    std::vector<uint8_t> out;
    int used = 0;
    for (auto [width, value] : fields) {
        for (int i = width - 1; i >= 0; --i) {
            if (used % 8 == 0)
                out.push_back(0);
            out.back() |= uint8_t(((value >> i) & 1) << (7 - used % 8));
            ++used;
        }
    }
    // Eight zero bytes follow the last field, so a reader that goes on past it finds zeros and not
    // the end of the data. Slices made here are therefore not suited to testing short input.
    out.resize(out.size() + 8, 0);
    return out;
}

// One slice: count − 1 = 0, the table entry (1, offset 0), then the slice.
std::vector<uint8_t> packet_of(const std::vector<uint8_t>& slice)
{
    // One count byte and one table entry of two little-endian 32-bit words, 1 and 0, make nine
    // bytes, so the slice begins at index 9.
    std::vector<uint8_t> packet = { 0, 1, 0, 0, 0, 0, 0, 0, 0 };
    packet.insert(packet.end(), slice.begin(), slice.end());
    return packet;
}

TEST(RealVideoHeaders, TypeAndTimeOfEachVersion)
{
    // Versions 1 and 2 take the time from the container, cut to 13 bits: 9000 & 8191 = 808, and
    // 8192 + 80 gives 80. Versions 3 and 4 carry it in the slice, so their container time differs
    // on purpose. In the two-bit type field 0 and 1 both mean intra, 2 predicted and 3
    // bidirectional; RV10 has a single bit, where 1 means predicted.
    struct Case {
        const char* what;
        RealVideoVersion version;
        std::vector<uint8_t> slice;
        uint32_t container_ms;
        PictureType type;
        uint32_t time;
    } const cases[] = {
        { "RV10 intra", RealVideoVersion::RV10, bits({ { 1, 1 }, { 1, 0 } }), 9000, PictureType::I, 9000 & 8191 },
        { "RV10 predicted", RealVideoVersion::RV10, bits({ { 1, 1 }, { 1, 1 } }), 40, PictureType::P, 40 },
        { "RV20 predicted", RealVideoVersion::RV20, bits({ { 2, 2 } }), 8192 + 80, PictureType::P, 80 },
        { "RV20 bidirectional", RealVideoVersion::RV20, bits({ { 2, 3 } }), 120, PictureType::B, 120 },
        { "RV30 intra", RealVideoVersion::RV30, bits({ { 3, 0 }, { 2, 1 }, { 1, 0 }, { 5, 9 }, { 1, 0 }, { 13, 7000 } }), 123, PictureType::I, 7000 },
        { "RV30 bidirectional", RealVideoVersion::RV30, bits({ { 3, 0 }, { 2, 3 }, { 1, 0 }, { 5, 9 }, { 1, 0 }, { 13, 8191 } }), 0, PictureType::B, 8191 },
        { "RV40 predicted", RealVideoVersion::RV40, bits({ { 1, 0 }, { 2, 2 }, { 5, 20 }, { 2, 0 }, { 2, 1 }, { 1, 0 }, { 13, 4321 } }), 0, PictureType::P, 4321 },
        { "RV40 intra", RealVideoVersion::RV40, bits({ { 1, 0 }, { 2, 0 }, { 5, 20 }, { 2, 0 }, { 2, 1 }, { 1, 0 }, { 13, 1 } }), 5, PictureType::I, 1 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto packet = packet_of(c.slice);
        devices::vcu::RealVideoSample sample { c.version, {}, c.container_ms, packet };
        auto picture = devices::vcu::realvideo_picture(sample);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->type, c.type);
        EXPECT_EQ(picture->time, c.time);

        if (c.version == RealVideoVersion::RV30 || c.version == RealVideoVersion::RV40) {
            AVCodecID id = c.version == RealVideoVersion::RV30 ? AV_CODEC_ID_RV30 : AV_CODEC_ID_RV40;
            AVCodecParserContext* parser = av_parser_init(id);
            AVCodecContext* context = avcodec_alloc_context3(nullptr);
            context->codec_id = id;
            // libavcodec's readers may read past the end of their input, so the copy gets the zero
            // padding the library asks for. The size passed to the parser leaves the padding out.
            std::vector<uint8_t> padded = packet;
            padded.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
            uint8_t* out = nullptr;
            int out_size = 0;
            av_parser_parse2(parser, context, &out, &out_size, padded.data(), int(packet.size()), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            int expected = c.type == PictureType::I ? AV_PICTURE_TYPE_I : c.type == PictureType::P ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_B;
            // The type is left in the parser's own field as a side effect of parsing; the output
            // pointer and size are not needed.
            EXPECT_EQ(parser->pict_type, expected) << "libavcodec's parser reads the same type";
            av_parser_close(parser);
            avcodec_free_context(&context);
        }
    }
}

TEST(RealVideoHeaders, SamplesCutShortAreNotRead)
{
    // Four letters for the version, a little-endian length of 2, the two bytes of codec data, and
    // the time 40 in four bytes: 4 + 4 + 2 + 4 = 14, so the packet begins at index 14.
    std::vector<uint8_t> sample = { 'R', 'V', '4', '0', 2, 0, 0, 0, 0xAA, 0xBB, 40, 0, 0, 0 };
    auto whole = sample;
    auto slice = packet_of(bits({ { 1, 0 }, { 2, 2 } }));
    whole.insert(whole.end(), slice.begin(), slice.end());
    auto read = devices::vcu::read_realvideo_sample(whole);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, RealVideoVersion::RV40);
    EXPECT_EQ(std::vector<uint8_t>(read->codec_data.begin(), read->codec_data.end()), std::vector<uint8_t>({ 0xAA, 0xBB }));
    EXPECT_EQ(read->time_ms, 40u);
    EXPECT_EQ(read->packet.size(), slice.size());

    auto two_slices_one_entry = whole;
    // Index 14 is the packet's count byte. Six entries of 8 bytes need 48, but only 17 bytes
    // follow it.
    two_slices_one_entry[14] = 5; // six slices: the table runs past the data
    std::vector<uint8_t> short_slice = sample;
    // The slice is the single byte 0x40, a 0 bit and then type 2. The time would end at bit 26,
    // far past its eight bits.
    short_slice.insert(short_slice.end(), { 0, 1, 0, 0, 0, 0, 0, 0, 0, 0x40 });
    // Cut at 11, the data ends inside the four bytes of the time, which start at 10. Cut at 20, it
    // ends inside the slice table, which runs up to 23.
    for (auto& bytes : { std::vector<uint8_t>(whole.begin(), whole.begin() + 11), std::vector<uint8_t>(whole.begin(), whole.begin() + 20),
             two_slices_one_entry })
        EXPECT_FALSE(devices::vcu::read_realvideo_sample(bytes));
    // A slice too short for the RealVideo 4 header's time.
    auto cut = devices::vcu::read_realvideo_sample(short_slice);
    // The sample as such can be read, so the refusal that follows comes from the picture header
    // alone.
    ASSERT_TRUE(cut);
    EXPECT_FALSE(devices::vcu::realvideo_picture(*cut));
}

} // namespace
