// What the file source offers for a video stream: the subtypes the device's decoder takes, the format
// block, and the parameter sets that go in band.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "streams.h"

struct AVCodecParameters;

namespace host::media {

enum class Bitstream {
    LengthPrefixed, // H.264 from MP4: NAL units behind big-endian lengths
    StartCodes,     // H.264 from transport or elementary streams, MPEG-2, MPEG-4 part 2
    Frames,         // one coded picture per packet with no start codes (DivX 3, VC-1/WMV 9)
    RealVideo,      // the container's packet behind a header of version, codec data and time (vcu_protocol.h)
};

struct StreamDescription {
    std::vector<GUID> subtypes;   // offered in this order
    DWORD compression {};         // biCompression of the format block
    Bitstream bitstream {};
    bool extra_data_in_format {}; // extra data behind the 88-byte VIDEOINFOHEADER
    int nal_length_size { 4 };    // LengthPrefixed only
    std::vector<uint8_t> parameter_sets; // in the stream's own framing, for in-band insertion
    size_t sample_header_size {}; // RealVideo: the header in front of every packet
    size_t buffer_size {};        // the largest sample the source will write
};

// nullopt for a codec the decoder does not take.
std::optional<StreamDescription> describe_stream(const AVCodecParameters* codec);
std::vector<CMediaType> media_types_for(const StreamDescription& description, const AVCodecParameters* codec, REFERENCE_TIME frame_time);
// RealVideo: the header in front of a packet of container time `time_ms`.
std::vector<uint8_t> realvideo_sample_header(const StreamDescription& description, const AVCodecParameters* codec, uint32_t time_ms);
// What goes in front of the first sample (and of the first after a seek): the parameter sets, unless
// the packet already begins with them.
std::vector<uint8_t> in_band_parameter_sets(const StreamDescription& description, std::span<const uint8_t> packet);

struct PreparedSample {
    size_t length;             // bytes written into the sample's buffer
    bool with_parameter_sets;  // the parameter sets went in front: a discontinuity for the decoder
};
// Fills a sample's buffer from a packet: `sample_header` when there is one (RealVideo's), else the
// parameter sets when they are due and the packet lacks its own, then the packet whole. nullopt
// (nothing written) when that does not fit `buffer`: a packet is never cut, the picture would be
// corrupt.
std::optional<PreparedSample> prepare_sample(const StreamDescription& description, std::span<const uint8_t> packet,
    bool parameter_sets_due, std::span<const uint8_t> sample_header, std::span<uint8_t> buffer);

} // namespace host::media
