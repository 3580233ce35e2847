// The picture type of one input, read from its bitstream the way the codec's own front end reads it
// before decoding (decode order): libavcodec's parsers where there is one, the picture header's two
// type bits for DivX 3 (which has none).
#pragma once

#include <cstddef>
#include <cstdint>

struct AVCodecParserContext;
struct AVCodecContext;

namespace devices::vcu {

enum class PictureType : uint32_t {
    I = 0,
    P = 1,
    B = 2,
};

class PictureTypeReader {
public:
    explicit PictureTypeReader(int codec_id);
    ~PictureTypeReader();
    PictureTypeReader(const PictureTypeReader&) = delete;
    PictureTypeReader& operator=(const PictureTypeReader&) = delete;

    // The type of the first picture the input holds; false when it holds none that can be told
    // (parameter sets alone, or a bitstream the parser does not understand).
    bool read(const uint8_t* data, size_t size, PictureType& type);
    // The displayed picture size and the pixel format (an AVPixelFormat, -1 when not known) of the
    // sequence the last input read belongs to, as its sequence header says (H.264 and MPEG-2);
    // false when the parser has seen none.
    bool sequence_format(uint32_t& width, uint32_t& height, int& format) const;

private:
    int m_codec_id;
    AVCodecParserContext* m_parser { nullptr };
    AVCodecContext* m_context { nullptr };
};

} // namespace devices::vcu
