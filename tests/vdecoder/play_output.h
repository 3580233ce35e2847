// Reading what `devsim play CLIP --sink framecrc` printed: the checking sink's lines (index, start,
// stop, size, Adler-32) and how many pictures the codec holds back at the end of the clip.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace play_output {

struct Pictures {
    std::vector<std::string> sums;
    std::vector<long long> starts;
};

// The picture lines; each must have a time and no preroll mark.
inline Pictures pictures_of(const std::vector<std::string>& lines)
{
    Pictures pictures;
    for (auto& line : lines) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ',');)
            fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[0][0])))
            continue;
        EXPECT_EQ(fields.size(), 5u) << "no preroll in a plain run: " << line;
        EXPECT_NE(fields[1], "*") << "every picture has its time: " << line;
        pictures.starts.push_back(fields[1] == "*" ? -1 : std::stoll(fields[1]));
        pictures.sums.push_back(fields[4]);
    }
    return pictures;
}

// How many pictures libavformat says a decoder holds back for display order: the codec holds as
// many when the stream ends, and the filter does not drain it.
inline int reorder_depth(const std::filesystem::path& clip)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(format, nullptr);
    int depth = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            depth = format->streams[i]->codecpar->video_delay;
    }
    avformat_close_input(&format);
    return depth;
}

} // namespace play_output
