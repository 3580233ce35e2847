// Media types for the video streams libavformat finds, and their parameter sets.
#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "media/stream_types.h"
#include "vcu_protocol.h"

namespace host::media {

namespace {

// Turns libavformat's codec parameters into what the decoder is offered, then lays out each
// sample's bytes. describe_stream picks subtypes, framing, parameter sets and buffer size by codec
// id, and the other public functions read the description it fills. media_types_for builds the
// format blocks from it, once per stream. For each packet, prepare_sample puts either a header
// from realvideo_sample_header or the result of in_band_parameter_sets in front of the data. No
// state is kept here: the caller says when parameter sets are due.
bool starts_with_start_code(std::span<const uint8_t> data)
{
    return (data.size() >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        || (data.size() >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1);
}

// The first start-code unit type of a packet (the byte after 00 00 01), or -1.
int first_unit(std::span<const uint8_t> data)
{
    // Writing the bound as i + 3 < size keeps it from wrapping on packets under four bytes and
    // guarantees a byte after the code. A four-byte code is found one position later: 00 00 00 01
    // 67 matches at i = 1 and returns 0x67.
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return data[i + 3];
    }
    return -1;
}

// The SPS and PPS of an avcC record, each behind a length of `length_size` bytes. The record is
// read with bounds checks: a short or odd one yields what could be read.
std::vector<uint8_t> avcc_parameter_sets(std::span<const uint8_t> avcc, int& length_size)
{
    std::vector<uint8_t> out;
    // The fixed part of the record plus both counts takes seven bytes. On this early return
    // length_size is untouched, so the caller's default stays.
    if (avcc.size() < 7 || avcc[0] != 1)
        return out;
    // The low two bits hold the length size minus one, so 0xFF gives 4.
    length_size = (avcc[4] & 3) + 1;
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= avcc.size())
            break;
        // The SPS count shares its byte with three reserved bits, hence the mask (0xE1 means one
        // set); the PPS count uses its whole byte.
        int count = list == 0 ? (avcc[at] & 0x1F) : avcc[at];
        at++;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > avcc.size())
                return out;
            size_t size = size_t(avcc[at]) << 8 | avcc[at + 1];
            at += 2;
            // A set that runs past the record is dropped whole, while the sets before it are kept.
            if (at + size > avcc.size())
                return out;
            // The record always stores 16-bit sizes, but the packets use length_size bytes, so the
            // length is rewritten big-endian to match them: size 25 with length_size 4 becomes 00
            // 00 00 19.
            for (int b = length_size - 1; b >= 0; --b)
                out.push_back(uint8_t(size >> (8 * b)));
            out.insert(out.end(), avcc.begin() + long(at), avcc.begin() + long(at + size));
            at += size;
        }
    }
    return out;
}

} // namespace

std::optional<StreamDescription> describe_stream(const AVCodecParameters* codec)
{
    StreamDescription description;
    // Missing extra data becomes an empty span, which the tests below accept without a null check.
    std::span<const uint8_t> extra(codec->extradata, codec->extradata ? size_t(codec->extradata_size) : 0);
    switch (codec->codec_id) {
    case AV_CODEC_ID_H264:
        // An avcC record opens with version 1, whereas start-code data opens with 0, so the first
        // byte tells the framings apart. H.264 without extra data is taken as start codes.
        if (!extra.empty() && extra[0] == 1) {
            description.subtypes = { MEDIASUBTYPE_AVC1 };
            description.compression = MAKEFOURCC('A', 'V', 'C', '1');
            description.bitstream = Bitstream::LengthPrefixed;
            description.parameter_sets = avcc_parameter_sets(extra, description.nal_length_size);
        } else {
            description.subtypes = { MEDIASUBTYPE_H264 };
            description.compression = MAKEFOURCC('H', '2', '6', '4');
            description.bitstream = Bitstream::StartCodes;
            // Extra data in another form is not kept, since it would be inserted into the stream
            // as it stands.
            if (starts_with_start_code(extra))
                description.parameter_sets.assign(extra.begin(), extra.end());
        }
        break;
    case AV_CODEC_ID_MPEG2VIDEO:
    case AV_CODEC_ID_MPEG1VIDEO:
        description.subtypes = { MEDIASUBTYPE_MPEG2_Video, MEDIASUBTYPE_MPEG2_VideoInfo };
        description.compression = MAKEFOURCC('M', 'P', 'G', '2');
        description.bitstream = Bitstream::StartCodes;
        if (starts_with_start_code(extra))
            description.parameter_sets.assign(extra.begin(), extra.end());
        break;
    case AV_CODEC_ID_MPEG4:
        description.subtypes = { MEDIASUBTYPE_MP4V };
        description.compression = MAKEFOURCC('M', 'P', '4', 'V');
        description.bitstream = Bitstream::StartCodes;
        if (starts_with_start_code(extra))
            description.parameter_sets.assign(extra.begin(), extra.end());
        break;
    case AV_CODEC_ID_MSMPEG4V3:
        description.subtypes = { MEDIASUBTYPE_DIV3 };
        description.compression = MAKEFOURCC('D', 'I', 'V', '3');
        description.bitstream = Bitstream::Frames;
        break;
    case AV_CODEC_ID_VC1:
        description.subtypes = { MEDIASUBTYPE_WVC1 };
        description.compression = MAKEFOURCC('W', 'V', 'C', '1');
        description.bitstream = Bitstream::Frames;
        // The decoder gets this data through the format block, so parameter_sets stays empty and
        // nothing is inserted in band.
        description.extra_data_in_format = true;
        break;
    case AV_CODEC_ID_WMV3:
        description.subtypes = { MEDIASUBTYPE_WMV3 };
        description.compression = MAKEFOURCC('W', 'M', 'V', '3');
        description.bitstream = Bitstream::Frames;
        description.extra_data_in_format = true;
        break;
    case AV_CODEC_ID_RV10:
    case AV_CODEC_ID_RV20:
    case AV_CODEC_ID_RV30:
    case AV_CODEC_ID_RV40: {
        static const DWORD k_versions[] = { MAKEFOURCC('R', 'V', '1', '0'), MAKEFOURCC('R', 'V', '2', '0'), MAKEFOURCC('R', 'V', '3', '0'),
            MAKEFOURCC('R', 'V', '4', '0') };
        // The index must follow the order of k_versions; the case labels leave only RV40 for the
        // last value.
        int version = codec->codec_id == AV_CODEC_ID_RV10 ? 0 : codec->codec_id == AV_CODEC_ID_RV20 ? 1 : codec->codec_id == AV_CODEC_ID_RV30 ? 2 : 3;
        description.subtypes = { MEDIASUBTYPE_RealVideo };
        description.compression = k_versions[version];
        description.bitstream = Bitstream::RealVideo;
        description.extra_data_in_format = true;
        // Every sample carries the version, the codec data and the time in front of the packet.
        description.sample_header_size = RV_SAMPLE_FIXED_BYTES + extra.size();
        if (extra.size() > RV_MAX_CODEC_DATA)
            return std::nullopt;
        break;
    }
    default:
        return std::nullopt;
    }
    // A compressed picture is far below a raw one; a raw 4:2:0 picture plus the parameter sets bounds
    // it for any sane stream, with a floor for tiny pictures.
    size_t raw = size_t(std::max(codec->width, 16)) * size_t(std::max(codec->height, 16)) * 3 / 2;
    // For 1920x1080 without sets or header this is 3110400 + 1024 = 3111424 bytes; 320x240 comes
    // to 116224 and is raised to 262144.
    description.buffer_size = std::max<size_t>(raw + description.parameter_sets.size() + description.sample_header_size + 1024, 256 * 1024);
    return description;
}

// Yields one type per subtype, in the description's order. A subtype whose format block cannot be
// allocated is skipped, so the result can be shorter or empty.
std::vector<CMediaType> media_types_for(const StreamDescription& description, const AVCodecParameters* codec, REFERENCE_TIME frame_time)
{
    std::vector<CMediaType> types;
    size_t extra = description.extra_data_in_format && codec->extradata ? size_t(codec->extradata_size) : 0;
    for (const GUID& subtype : description.subtypes) {
        CMediaType type(&MEDIATYPE_Video);
        type.SetSubtype(&subtype);
        type.SetFormatType(&FORMAT_VideoInfo);
        type.SetTemporalCompression(TRUE);
        type.SetVariableSize();
        BYTE* format = type.AllocFormatBuffer(ULONG(sizeof(VIDEOINFOHEADER) + extra));
        if (!format)
            continue;
        std::memset(format, 0, sizeof(VIDEOINFOHEADER) + extra);
        auto* info = reinterpret_cast<VIDEOINFOHEADER*>(format);
        info->rcSource = { 0, 0, codec->width, codec->height };
        info->rcTarget = info->rcSource;
        // The bit rate is 64 bits wide in libavcodec; capping it stops a huge value from wrapping
        // to a small one.
        info->dwBitRate = DWORD(std::min<int64_t>(codec->bit_rate, 0xFFFFFFFF));
        info->AvgTimePerFrame = frame_time;
        // biSize covers the bitmap header alone, so the appended extra data shows only in the
        // length of the format block.
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = codec->width;
        info->bmiHeader.biHeight = codec->height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = 24;
        info->bmiHeader.biCompression = description.compression;
        if (extra)
            std::memcpy(format + sizeof(VIDEOINFOHEADER), codec->extradata, extra);
        types.push_back(type);
    }
    return types;
}

std::vector<uint8_t> realvideo_sample_header(const StreamDescription& description, const AVCodecParameters* codec, uint32_t time_ms)
{
    std::vector<uint8_t> header;
    // Low byte first, which also puts a MAKEFOURCC value out in reading order: 'R', 'V', '4', '0'.
    auto put32 = [&](uint32_t value) {
        for (int i = 0; i < 4; ++i)
            header.push_back(uint8_t(value >> (8 * i)));
    };
    // Without codec data the length field is still written, as 0, and the time follows it
    // directly; the header is 12 + n bytes long.
    uint32_t n = codec->extradata ? uint32_t(codec->extradata_size) : 0;
    put32(description.compression); // the version's characters, in order
    put32(n);
    if (n)
        header.insert(header.end(), codec->extradata, codec->extradata + n);
    put32(time_ms);
    return header;
}

std::vector<uint8_t> in_band_parameter_sets(const StreamDescription& description, std::span<const uint8_t> packet)
{
    if (description.parameter_sets.empty())
        return {};
    // Only start-code packets are searched for sets of their own; length-prefixed ones get the
    // copy whatever they contain.
    if (description.bitstream == Bitstream::StartCodes) {
        int unit = first_unit(packet);
        // A packet that opens with its own sequence header (MPEG-2 0xB3, MPEG-4 visual object
        // sequence 0xB0 or object layer 0x20-0x2F) or parameter set (H.264 SPS) needs no copy.
        bool has_own = description.compression == MAKEFOURCC('M', 'P', 'G', '2') ? unit == 0xB3
            : description.compression == MAKEFOURCC('M', 'P', '4', 'V')           ? (unit == 0xB0 || (unit >= 0x20 && unit <= 0x2F))
                                                                                  : (unit >= 0 && (unit & 0x1F) == 7);
        if (has_own)
            return {};
    }
    return description.parameter_sets;
}

std::optional<PreparedSample> prepare_sample(const StreamDescription& description, std::span<const uint8_t> packet,
    bool parameter_sets_due, std::span<const uint8_t> sample_header, std::span<uint8_t> buffer)
{
    std::span<const uint8_t> prefix = sample_header;
    // Declared at function scope because prefix may point into it until the copy below.
    std::vector<uint8_t> sets;
    bool with_sets = false;
    // A sample header rules out parameter sets, even when they are due.
    if (prefix.empty() && parameter_sets_due) {
        sets = in_band_parameter_sets(description, packet);
        prefix = sets;
        // Stays false when the packet brought its own sets, so the flag reports an actual
        // insertion and not merely that one was due.
        with_sets = !sets.empty();
    }
    // The first test keeps the subtraction from wrapping, and subtracting avoids an overflowing
    // sum. With a 100-byte buffer and a 30-byte prefix, a 70-byte packet fits and a 71-byte one is
    // refused before anything is copied.
    if (prefix.size() > buffer.size() || packet.size() > buffer.size() - prefix.size())
        return std::nullopt;
    std::copy(prefix.begin(), prefix.end(), buffer.begin());
    std::copy(packet.begin(), packet.end(), buffer.begin() + long(prefix.size()));
    return PreparedSample { prefix.size() + packet.size(), with_sets };
}

} // namespace host::media
