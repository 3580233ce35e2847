/*
 * Finds the picture type of a compressed input without decoding it. The constructor sets up a
 * libavcodec parser, which read() runs over one input at a time, folding the kind it finds into I,
 * P or B. sequence_format() reports from the same parser state, so it describes the sequence only
 * after a read().
 */
#include "vcu/picture_type.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace devices::vcu {

PictureTypeReader::PictureTypeReader(int codec_id)
    : m_codec_id(codec_id)
{
    // Both pointers stay null here, and read() looks at the header bits itself.
    if (codec_id == AV_CODEC_ID_MSMPEG4V3)
        return;
    m_parser = av_parser_init(codec_id);
    if (!m_parser)
        return;
    // Every input is one whole picture: the parser must not wait for the next to find its end.
    m_parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
    m_context = avcodec_alloc_context3(nullptr);
    if (m_context)
        m_context->codec_id = AVCodecID(codec_id);
}

PictureTypeReader::~PictureTypeReader()
{
    if (m_parser)
        av_parser_close(m_parser);
    avcodec_free_context(&m_context);
}

bool PictureTypeReader::read(const uint8_t* data, size_t size, PictureType& type)
{
    int kind = AV_PICTURE_TYPE_NONE;
    if (m_codec_id == AV_CODEC_ID_MSMPEG4V3) {
        // The picture header starts with two bits: 00 intra, 01 predicted.
        if (size == 0)
            return false;
        // A first byte of 0x40 gives 1, so P; 0x80 gives 2, which ends as false.
        kind = (data[0] >> 6) == 0 ? AV_PICTURE_TYPE_I : (data[0] >> 6) == 1 ? AV_PICTURE_TYPE_P : AV_PICTURE_TYPE_NONE;
    } else if (m_parser && m_context) {
        // Parsers read a little past the end, as decoders do.
        std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(data, data + size, padded.begin());
        // The parser outlives the call: without this reset, an input holding no picture would
        // report the previous one's type.
        m_parser->pict_type = AV_PICTURE_TYPE_NONE;
        uint8_t* out = nullptr;
        int out_size = 0;
        av_parser_parse2(m_parser, m_context, &out, &out_size, padded.data(), int(size), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        kind = m_parser->pict_type;
    }
    switch (kind) {
    case AV_PICTURE_TYPE_I:
    case AV_PICTURE_TYPE_SI:
        type = PictureType::I;
        return true;
    case AV_PICTURE_TYPE_P:
    case AV_PICTURE_TYPE_SP:
    case AV_PICTURE_TYPE_S:
        type = PictureType::P;
        return true;
    case AV_PICTURE_TYPE_B:
    // BI is intra-coded, but counts as B here.
    case AV_PICTURE_TYPE_BI:
        type = PictureType::B;
        return true;
    default:
        // The caller's type is left as it was.
        return false;
    }
}

bool PictureTypeReader::sequence_format(uint32_t& width, uint32_t& height, int& format) const
{
    if (!m_parser || (m_codec_id != AV_CODEC_ID_H264 && m_codec_id != AV_CODEC_ID_MPEG2VIDEO))
        return false;
    // Sizes stay 0 until a sequence header has been parsed.
    if (m_parser->width <= 0 || m_parser->height <= 0)
        return false;
    width = uint32_t(m_parser->width);
    height = uint32_t(m_parser->height);
    format = m_parser->format;
    return true;
}

} // namespace devices::vcu
