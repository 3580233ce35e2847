// Fuzz target: the file source's sample preparation (prepare_sample, with describe_stream reading the
// stream's extra data): a packet, with the parameter sets due or not, written into a sample buffer
// with guards on both sides. Nothing may be written outside the buffer; a prepared sample is the
// packet whole behind either nothing, the stream's parameter sets or RealVideo's sample header; a refused one leaves the buffer
// as it was. Length-prefixed parameter sets taken from an avcC record must walk to their end.
//
// Input: byte 0 the codec (H.264, MPEG-2, MPEG-1, MPEG-4 part 2, DivX 3, VC-1, WMV 9, RealVideo 3/4,
// a codec nobody takes, RealVideo 1/2),
// byte 1 bit 0 the parameter sets due, bytes 2-3 the extra data length n, bytes 4-5 the buffer's
// capacity (little-endian); then n bytes of extra data; the rest is the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "fuzz_device.h"
#include "media/stream_types.h"

namespace {

const AVCodecID k_codecs[] = { AV_CODEC_ID_H264, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG4,
    AV_CODEC_ID_MSMPEG4V3, AV_CODEC_ID_VC1, AV_CODEC_ID_WMV3, AV_CODEC_ID_RV30, AV_CODEC_ID_RV40, AV_CODEC_ID_HEVC, AV_CODEC_ID_RV10, AV_CODEC_ID_RV20 };

constexpr size_t k_guard = 32;
constexpr uint8_t k_canary = 0xA5;

struct Parameters {
    AVCodecParameters* p { avcodec_parameters_alloc() };
    ~Parameters() { avcodec_parameters_free(&p); }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const AVCodecID codec = k_codecs[data[0] % (sizeof k_codecs / sizeof k_codecs[0])];
    const bool due = data[1] & 1;
    const size_t extra = size_t(data[2]) | size_t(data[3]) << 8;
    const size_t capacity = size_t(data[4]) | size_t(data[5]) << 8;
    data += 6;
    size -= 6;
    if (extra > size)
        return 0;

    Parameters parameters;
    if (!parameters.p)
        abort();
    parameters.p->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters.p->codec_id = codec;
    parameters.p->width = 176;
    parameters.p->height = 144;
    if (extra) {
        parameters.p->extradata = static_cast<uint8_t*>(av_mallocz(extra + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters.p->extradata)
            abort();
        std::memcpy(parameters.p->extradata, data, extra);
        parameters.p->extradata_size = int(extra);
    }
    data += extra;
    size -= extra;

    auto description = host::media::describe_stream(parameters.p);
    if (!description)
        return 0;
    // The sets an avcC record yields are length-prefixed units that end exactly at the end.
    if (description->bitstream == host::media::Bitstream::LengthPrefixed) {
        const auto& sets = description->parameter_sets;
        const int width = description->nal_length_size;
        if (width < 1 || width > 4)
            abort();
        size_t at = 0;
        while (at < sets.size()) {
            if (at + size_t(width) > sets.size())
                abort();
            size_t length = 0;
            for (int i = 0; i < width; ++i)
                length = length << 8 | sets[at + size_t(i)];
            at += size_t(width) + length;
            if (at > sets.size())
                abort();
        }
        if (sets.size() > extra * 2)
            abort(); // each unit's length field is at most 4 bytes for its 2 in the record
    }
    if (description->buffer_size < description->parameter_sets.size())
        abort();

    // guard | capacity | guard; a packet exactly as long as its input, so a read past it is caught.
    std::vector<uint8_t> packet(data, data + size);
    std::vector<uint8_t> memory(k_guard + capacity + k_guard, k_canary);
    uint8_t* buffer = memory.data() + k_guard;
    std::vector<uint8_t> header;
    if (description->bitstream == host::media::Bitstream::RealVideo)
        header = host::media::realvideo_sample_header(*description, parameters.p, uint32_t(packet.size()) * 40);
    auto prepared = host::media::prepare_sample(*description, packet, due, header, std::span<uint8_t>(buffer, capacity));

    for (size_t i = 0; i < k_guard; ++i) {
        if (memory[i] != k_canary || memory[memory.size() - 1 - i] != k_canary)
            abort();
    }
    if (!prepared) {
        for (size_t i = 0; i < capacity; ++i) {
            if (buffer[i] != k_canary)
                abort(); // a refused packet leaves the buffer as it was
        }
        return 0;
    }
    const size_t prefix = prepared->length - packet.size();
    if (prepared->length < packet.size() || prepared->length > capacity)
        abort();
    if (!header.empty()) {
        if (prepared->with_parameter_sets || prefix != header.size() || std::memcmp(buffer, header.data(), prefix) != 0)
            abort();
    } else if (prepared->with_parameter_sets != (prefix != 0) || (prefix && !due)) {
        abort();
    }
    if (header.empty() && prefix && (prefix != description->parameter_sets.size()
                      || std::memcmp(buffer, description->parameter_sets.data(), prefix) != 0))
        abort();
    if (!packet.empty() && std::memcmp(buffer + prefix, packet.data(), packet.size()) != 0)
        abort();
    return 0;
}
