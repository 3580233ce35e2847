// Test equipment for the media side: clips made at test time with Debian's ffmpeg (small and short),
// ffmpeg's own per-picture checksums of them, libavformat's own reading of them (packets, compressed
// pictures) as the reference, and reading pictures back out of physical memory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/adler32.h>
}

#include "host/device.h"
#include "host/physmem.h"

namespace media_test {

inline std::filesystem::path clip_dir()
{
    auto dir = host::device_root() / "clips";
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string run_and_read(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Writes `output` (wherever it is asked for, its folder made first) with `ffmpeg ARGUMENTS OUTPUT`,
// every time; false when ffmpeg failed.
inline bool write_clip(const std::string& arguments, const std::filesystem::path& output)
{
    std::filesystem::create_directories(output.parent_path());
    std::string command = "ffmpeg -nostdin -y -loglevel error " + arguments + " '" + output.string() + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

// NAME in the clip folder, made with `ffmpeg -f lavfi -i SOURCE ENCODING NAME` once per test program
// and shared by its tests; a clip ffmpeg cannot make fails the test.
inline std::filesystem::path make_clip(const std::string& name, const std::string& source, const std::string& encoding)
{
    auto path = clip_dir() / name;
    if (!std::filesystem::exists(path)) {
        std::string arguments = "-f lavfi -i '" + source + "' " + encoding;
        EXPECT_TRUE(write_clip(arguments, path)) << "ffmpeg " << arguments << " " << path;
    }
    return path;
}

// An H.264 MP4 with B pictures and a key picture every 10.
inline const char* k_h264_mp4 = "-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v libx264 -preset veryfast -bf 2 -b_strategy 0 -g 10 -pix_fmt yuv420p";
// An MPEG-2 elementary stream in a transport stream.
inline const char* k_mpeg2_ts = "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 -c:v mpeg2video -g 10 -bf 2";

// ffmpeg's decode of the clip: one NV12 checksum per picture, in display order.
inline std::vector<std::string> reference_checksums(const std::filesystem::path& clip)
{
    std::string text = run_and_read("ffmpeg -nostdin -loglevel error -i '" + clip.string()
        + "' -fps_mode passthrough -f framecrc -pix_fmt nv12 - 2>/dev/null");
    std::vector<std::string> sums;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        sums.push_back(line.substr(line.rfind(',') + 2));
    }
    return sums;
}

// Calls `each` with every video packet of the clip, in file order, and its stream.
inline void for_each_video_packet(const std::filesystem::path& clip, const std::function<void(const AVStream&, const AVPacket&)>& each)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return;
    avformat_find_stream_info(format, nullptr);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream& stream = *format->streams[packet->stream_index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            each(stream, *packet);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
}

struct Packet {
    std::vector<uint8_t> data;
    bool key;
};

// The video packets of a file in demuxing order, as libavformat reads them.
inline std::vector<Packet> packets_of(const std::filesystem::path& file)
{
    std::vector<Packet> packets;
    for_each_video_packet(file, [&](const AVStream&, const AVPacket& packet) {
        packets.push_back({ std::vector<uint8_t>(packet.data, packet.data + packet.size), (packet.flags & AV_PKT_FLAG_KEY) != 0 });
    });
    return packets;
}

// The clip's compressed pictures as its container or elementary stream divides them, with the stream
// headers a demuxer keeps apart (MPEG-4's VOL) in front of the first, as an elementary stream has them.
inline std::vector<std::vector<uint8_t>> compressed_pictures(const std::filesystem::path& clip)
{
    std::vector<std::vector<uint8_t>> pictures;
    for_each_video_packet(clip, [&](const AVStream& stream, const AVPacket& packet) {
        auto* parameters = stream.codecpar;
        pictures.emplace_back();
        if (pictures.size() == 1 && parameters->codec_id == AV_CODEC_ID_MPEG4 && parameters->extradata)
            pictures.back().assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
        pictures.back().insert(pictures.back().end(), packet.data, packet.data + packet.size);
    });
    return pictures;
}

// A RealVideo clip's packets in the codec's input form (vcu_protocol.h), written here independently
// of the file source: version, codec data, the packet's time in milliseconds, the packet.
inline std::vector<std::vector<uint8_t>> realvideo_samples(const std::filesystem::path& clip)
{
    std::vector<std::vector<uint8_t>> samples;
    for_each_video_packet(clip, [&](const AVStream& stream, const AVPacket& packet) {
        auto* parameters = stream.codecpar;
        const char* version = parameters->codec_id == AV_CODEC_ID_RV10 ? "RV10"
            : parameters->codec_id == AV_CODEC_ID_RV20                 ? "RV20"
            : parameters->codec_id == AV_CODEC_ID_RV30                 ? "RV30"
                                                                       : "RV40";
        std::vector<uint8_t> sample(version, version + 4);
        auto put32 = [&](uint32_t value) {
            for (int i = 0; i < 4; ++i)
                sample.push_back(uint8_t(value >> (8 * i)));
        };
        put32(uint32_t(parameters->extradata_size));
        sample.insert(sample.end(), parameters->extradata, parameters->extradata + parameters->extradata_size);
        put32(uint32_t(av_rescale_q(packet.pts, stream.time_base, AVRational { 1, 1000 })));
        sample.insert(sample.end(), packet.data, packet.data + packet.size);
        samples.push_back(std::move(sample));
    });
    return samples;
}

// The checksum ffmpeg's framecrc gives a packed NV12 picture, of a picture read from physical memory.
inline std::string nv12_checksum(uint32_t luma, uint32_t chroma, uint32_t stride, uint32_t width, uint32_t height)
{
    uint32_t sum = 0;
    auto y = host::physmem::map(luma, stride * height);
    auto c = host::physmem::map(chroma, stride * ((height + 1) / 2));
    if (y.is_error() || c.is_error())
        return "unreadable";
    for (uint32_t row = 0; row < height; ++row)
        sum = av_adler32_update(sum, y.value() + size_t(row) * stride, width);
    uint32_t chroma_bytes = (width + 1) / 2 * 2;
    for (uint32_t row = 0; row < (height + 1) / 2; ++row)
        sum = av_adler32_update(sum, c.value() + size_t(row) * stride, chroma_bytes);
    char text[16];
    snprintf(text, sizeof text, "0x%08x", sum);
    return text;
}

} // namespace media_test
