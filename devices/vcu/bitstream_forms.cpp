/*
 * Picks apart the forms in which compressed video reaches the codec, to find picture sizes,
 * headers, frame data and picture types without decoding a picture. For simple and main profile,
 * the flags taken from the sequence header decide which bits the picture type reader must skip, so
 * the header has to be read before the frames. Advanced profile data is searched by start code
 * instead, and RealVideo samples are first split into parts and then examined for type and time.
 * Lengths are checked against the buffer before they are used, and malformed or short input gives
 * an empty optional or false.
 */
#include "vcu/bitstream_forms.h"

#include <cstring>

#include "vcu_protocol.h"

namespace devices::vcu {

namespace {

uint32_t little32(const uint8_t* at) { return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24; }

// Most-significant bit first; reading past the end gives zeros and marks the reader short.
class Bits {
public:
    explicit Bits(std::span<const uint8_t> bytes)
        : m_bytes(bytes)
    {
    }
    // Fields may cross byte boundaries because the value is built one bit at a time: from the byte
    // 0xB0, take(2) gives 2 and a following take(3) gives 6. A short read still returns a
    // plausible number, so callers must test is_short() before they rely on what they read.
    uint32_t take(unsigned count)
    {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            size_t byte = m_position / 8;
            uint32_t bit = 0;
            if (byte < m_bytes.size())
                bit = (m_bytes[byte] >> (7 - m_position % 8)) & 1;
            else
                m_short = true;
            value = value << 1 | bit;
            ++m_position;
        }
        return value;
    }
    bool is_short() const { return m_short; }

private:
    std::span<const uint8_t> m_bytes;
    size_t m_position { 0 };
    bool m_short { false };
};

constexpr size_t k_layer_fixed = 32;
constexpr size_t k_frame_header = 8;
constexpr uint32_t k_max_side = 4096;

// Offset of the next 00 00 01 at or after `from`, or the end.
size_t next_start_code(std::span<const uint8_t> bytes, size_t from)
{
    // Written as i + 3 <= size because size - 3 would wrap around for a buffer of fewer than three
    // bytes.
    for (size_t i = from; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1)
            return i;
    }
    return bytes.size();
}

} // namespace

// Only the fourth byte decides; the first three are not examined, and read_sequence_layer makes
// the remaining checks.
bool begins_with_sequence_layer(std::span<const uint8_t> bytes) { return bytes.size() >= 4 && bytes[3] == 0xC5; }

std::optional<SequenceLayer> read_sequence_layer(std::span<const uint8_t> bytes)
{
    if (!begins_with_sequence_layer(bytes) || bytes.size() < k_layer_fixed)
        return std::nullopt;
    // The header length moves everything behind it. With n = 4 the header is at offset 8, the
    // height at 12, the width at 16 and the constant 12 at 20, and the whole layer takes 36 bytes.
    // The subtraction below cannot wrap, since at least 32 bytes are known to be present.
    uint32_t n = little32(bytes.data() + 4);
    // The sequence header is 4 bytes in every profile this layer carries; more is tolerated, but not
    // more than the buffer holds.
    if (n < 4 || n > bytes.size() - k_layer_fixed)
        return std::nullopt;
    const uint8_t* after = bytes.data() + 8 + n;
    SequenceLayer layer;
    layer.header.assign(bytes.data() + 8, after);
    layer.height = little32(after);
    layer.width = little32(after + 4);
    if (little32(after + 8) != 12)
        return std::nullopt;
    if (layer.width == 0 || layer.height == 0 || layer.width > k_max_side || layer.height > k_max_side)
        return std::nullopt;
    layer.size = k_layer_fixed + n;
    return layer;
}

std::optional<SimpleMainFlags> simple_main_flags(std::span<const uint8_t> header)
{
    Bits bits(header);
    uint32_t profile = bits.take(2);
    if (profile == 3) // advanced has no sequence layer
        return std::nullopt;
    // These 22 bits and the profile make 24, so range reduction is the first bit of the fourth
    // byte. The last flag read is bit 31 of the header, which is why four bytes are enough.
    bits.take(2 + 3 + 5 + 1 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 1 + 1 + 1); // up to and with the resync marker flag
    SimpleMainFlags flags;
    flags.range_reduction = bits.take(1);
    flags.b_pictures = bits.take(3) != 0;
    bits.take(2); // quantizer
    flags.frame_interpolation = bits.take(1);
    if (bits.is_short())
        return std::nullopt;
    return flags;
}

std::optional<std::span<const uint8_t>> simple_main_frame(std::span<const uint8_t> bytes)
{
    if (bytes.size() < k_frame_header)
        return std::nullopt;
    // The low 24 bits are the frame size and the top bit may be set either way. The bytes 10 00 00
    // 80 announce 16 bytes of frame, so the buffer must hold at least 24; anything beyond the
    // frame is left out of the returned span, which points into the caller's buffer.
    uint32_t word = little32(bytes.data());
    if (word & 0x7F000000) // reserved bits
        return std::nullopt;
    size_t size = word & 0x00FFFFFF;
    if (size == 0 || size > bytes.size() - k_frame_header)
        return std::nullopt;
    return bytes.subspan(k_frame_header, size);
}

std::optional<PictureType> simple_main_picture_type(const SimpleMainFlags& flags, std::span<const uint8_t> frame)
{
    Bits bits(frame);
    // The optional bits must be skipped exactly as the sequence header announces them, or the type
    // is read from the wrong position.
    if (flags.frame_interpolation)
        bits.take(1);
    bits.take(2); // frame count
    if (flags.range_reduction)
        bits.take(1);
    PictureType type = PictureType::I;
    if (bits.take(1))
        type = PictureType::P;
    else if (flags.b_pictures && !bits.take(1))
        type = PictureType::B;
    if (bits.is_short())
        return std::nullopt;
    return type;
}

std::optional<std::vector<uint8_t>> advanced_headers(std::span<const uint8_t> bytes)
{
    std::vector<uint8_t> headers;
    bool sequence = false, entry = false;
    // The bound guarantees that the unit type byte after the start code can be read.
    for (size_t at = next_start_code(bytes, 0); at + 4 <= bytes.size();) {
        // Searching from at + 3 steps over the current start code, which would otherwise be found
        // again and stall the loop.
        size_t next = next_start_code(bytes, at + 3);
        uint8_t unit = bytes[at + 3];
        // An entry point counts only after a sequence header, so the copied headers begin with a
        // sequence header, start code included, which is the form advanced_size expects.
        if (unit == 0x0F || (unit == 0x0E && sequence)) {
            headers.insert(headers.end(), bytes.begin() + long(at), bytes.begin() + long(next));
            sequence |= unit == 0x0F;
            entry |= unit == 0x0E;
        }
        if (unit == 0x0D || unit == 0x0C) // the frame (or a field) begins: the headers are before it
            break;
        at = next;
    }
    if (!sequence || !entry)
        return std::nullopt;
    return headers;
}

bool advanced_size(std::span<const uint8_t> sequence_header, uint32_t& width, uint32_t& height)
{
    if (sequence_header.size() < 4 || sequence_header[3] != 0x0F)
        return false;
    Bits bits(sequence_header.subspan(4));
    if (bits.take(2) != 3) // profile: advanced
        return false;
    bits.take(3 + 2 + 3 + 5 + 1); // level, chroma format, rate and bit-rate hints, post-processing flag
    // The fields hold half the size minus one: 959 gives 1920. Twelve bits can express up to 8192,
    // hence the limit check below. Both outputs may already be overwritten when the function
    // returns false.
    width = (bits.take(12) + 1) * 2;
    height = (bits.take(12) + 1) * 2;
    return !bits.is_short() && width <= k_max_side && height <= k_max_side;
}

std::optional<RealVideoSample> read_realvideo_sample(std::span<const uint8_t> bytes)
{
    if (bytes.size() < RV_SAMPLE_FIXED_BYTES)
        return std::nullopt;
    static const char* const k_versions[] = { "RV10", "RV20", "RV30", "RV40" };
    int version = -1;
    for (int i = 0; i < 4; ++i) {
        if (std::memcmp(bytes.data(), k_versions[i], 4) == 0)
            version = i;
    }
    if (version < 0)
        return std::nullopt;
    uint32_t n = little32(bytes.data() + 4);
    // The fixed part was checked above, so the subtraction cannot wrap and the reads that depend
    // on n stay inside the buffer.
    if (n > RV_MAX_CODEC_DATA || n > bytes.size() - RV_SAMPLE_FIXED_BYTES)
        return std::nullopt;
    RealVideoSample sample { RealVideoVersion(version), bytes.subspan(8, n), little32(bytes.data() + 8 + n),
        bytes.subspan(RV_SAMPLE_FIXED_BYTES + n) };
    // The packet: slice count − 1, a table entry of 8 bytes per slice, and at least one byte of data.
    if (sample.packet.empty() || sample.packet.size() <= 1 + 8 * (size_t(sample.packet[0]) + 1))
        return std::nullopt;
    return sample;
}

std::optional<RealVideoPicture> realvideo_picture(const RealVideoSample& sample)
{
    // Relies on the packet check in read_realvideo_sample. A first byte of 2 means 3 slices, so
    // the picture header starts at byte 25.
    size_t slices = size_t(sample.packet[0]) + 1;
    Bits bits(sample.packet.subspan(1 + 8 * slices));
    // The time keeps 13 bits and wraps every 8192 ms, so 10000 becomes 1808. RV10 and RV20 keep
    // this value; RV30 and RV40 replace it with the 13-bit time from their picture header.
    RealVideoPicture picture { PictureType::I, sample.time_ms & 8191 };
    switch (sample.version) {
    case RealVideoVersion::RV10:
        bits.take(1); // marker
        picture.type = bits.take(1) ? PictureType::P : PictureType::I;
        break;
    case RealVideoVersion::RV20: {
        static const PictureType k_types[] = { PictureType::I, PictureType::I, PictureType::P, PictureType::B };
        picture.type = k_types[bits.take(2)];
        break;
    }
    case RealVideoVersion::RV30:
    case RealVideoVersion::RV40: {
        // Codes 0 and 1 both mean I, and a two-bit code cannot index past the table.
        static const PictureType k_types[] = { PictureType::I, PictureType::I, PictureType::P, PictureType::B };
        if (sample.version == RealVideoVersion::RV30) {
            bits.take(3);
            picture.type = k_types[bits.take(2)];
            bits.take(1 + 5 + 1); // zero bit, quantiser, one more
        } else {
            bits.take(1); // zero bit
            picture.type = k_types[bits.take(2)];
            bits.take(5 + 2 + 2 + 1); // quantiser, zero bits, code set, one more
        }
        // Both branches must consume every bit before the time; a wrong count would shift it
        // without causing an error.
        picture.time = bits.take(13);
        break;
    }
    }
    if (bits.is_short())
        return std::nullopt;
    return picture;
}

} // namespace devices::vcu
