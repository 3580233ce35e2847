// Clips for the pipeline tests, made at test time with Debian's `ffmpeg` (small and short), and
// libavformat's own reading of them as the reference.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace media_test {

// Runs ffmpeg with `arguments` writing `output`; false when it failed.
inline bool make_clip(const std::string& arguments, const std::filesystem::path& output)
{
    std::filesystem::create_directories(output.parent_path());
    std::string command = "ffmpeg -nostdin -y -loglevel error " + arguments + " '" + output.string() + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

// An H.264 MP4 with B pictures and a key picture every 10.
inline const char* k_h264_mp4 = "-f lavfi -i testsrc2=size=96x64:rate=25:duration=2 -c:v libx264 -preset veryfast -bf 2 -b_strategy 0 -g 10 -pix_fmt yuv420p";
// An MPEG-2 elementary stream in a transport stream.
inline const char* k_mpeg2_ts = "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 -c:v mpeg2video -g 10 -bf 2";

struct Packet {
    std::vector<uint8_t> data;
    bool key;
};

// The video packets of a file in demuxing order, as libavformat reads them.
inline std::vector<Packet> packets_of(const std::filesystem::path& file)
{
    std::vector<Packet> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return packets;
    avformat_find_stream_info(format, nullptr);
    int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (stream >= 0 && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream)
            packets.push_back({ std::vector<uint8_t>(packet->data, packet->data + packet->size), (packet->flags & AV_PKT_FLAG_KEY) != 0 });
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return packets;
}

} // namespace media_test
