// The bitstream forms "VCU1:" reads besides plain elementary streams: VC-1 simple/main in the file
// format's sequence layer and frame headers, VC-1 advanced with start codes, and RealVideo samples
// (video_codec.cpp documents each layout). Pure functions over the bytes read from physical memory,
// each with its bounds checked: a short or inconsistent form is nullopt, never a read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vcu/picture_type.h"

namespace devices::vcu {

// ---- VC-1 simple/main ---------------------------------------------------------------------------

// The sequence layer in front of the first frame: 00 00 00 C5 (frame count, marker), the length n of
// the sequence header that follows (struct C), its n bytes, height, width, 12, and 12 bytes of rate
// and buffer parameters.
struct SequenceLayer {
    std::vector<uint8_t> header; // struct C: what the decoder takes as its set-up data
    uint32_t width { 0 };
    uint32_t height { 0 };
    size_t size { 0 }; // bytes of the layer (32 + n)
};
bool begins_with_sequence_layer(std::span<const uint8_t> bytes);
std::optional<SequenceLayer> read_sequence_layer(std::span<const uint8_t> bytes);

// What the picture header's layout depends on, from the sequence header's flags.
struct SimpleMainFlags {
    bool frame_interpolation { false };
    bool range_reduction { false };
    bool b_pictures { false };
};
std::optional<SimpleMainFlags> simple_main_flags(std::span<const uint8_t> header);

// One frame behind its 8-byte frame header (24-bit size, a key-frame bit, reserved bits; then a
// time word): the frame's bytes, nullopt when the header is cut short or its size runs past the end.
std::optional<std::span<const uint8_t>> simple_main_frame(std::span<const uint8_t> bytes);
std::optional<PictureType> simple_main_picture_type(const SimpleMainFlags& flags, std::span<const uint8_t> frame);

// ---- VC-1 advanced ------------------------------------------------------------------------------

// The sequence header (00 00 01 0F) and entry point (00 00 01 0E) units of a start-code stream,
// each up to the next start code, in the order they appear; nullopt when either is missing.
std::optional<std::vector<uint8_t>> advanced_headers(std::span<const uint8_t> bytes);
// max_coded_width and max_coded_height of a sequence header unit (from its start code on).
bool advanced_size(std::span<const uint8_t> sequence_header, uint32_t& width, uint32_t& height);

// ---- RealVideo ----------------------------------------------------------------------------------

enum class RealVideoVersion { RV10, RV20, RV30, RV40 };

struct RealVideoSample {
    RealVideoVersion version;
    std::span<const uint8_t> codec_data;
    uint32_t time_ms; // the container's time of the packet
    std::span<const uint8_t> packet; // slice count − 1, slice table, slice data
};
std::optional<RealVideoSample> read_realvideo_sample(std::span<const uint8_t> bytes);

struct RealVideoPicture {
    PictureType type;
    uint32_t time; // 13 bits of milliseconds
};
// The picture header of the packet's first slice: its type and its own time (RV30/RV40: from the
// slice header; RV10/RV20, whose headers carry none in milliseconds: the container's time & 8191).
std::optional<RealVideoPicture> realvideo_picture(const RealVideoSample& sample);

} // namespace devices::vcu
