// The checking sink: a test filter at the end of a graph that reports every sample it receives
// (index, times, size, a checksum of its bytes) and sends end of stream to the graph, so a person or
// a test can compare what flowed with a reference (`ffmpeg -f framecrc`). Not part of the system.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "streams.h"

struct CheckedSample {
    int index;
    bool has_time;
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    bool sync_point;
    bool discontinuity;
    std::span<const uint8_t> data;
    uint32_t adler32; // as framecrc computes it: Adler-32 started at 0
};

// Creates the sink with one reference. `on_sample` runs on the streaming thread for every sample;
// `accepted_subtype` limits the input to one subtype (GUID_NULL: any video type).
IBaseFilter* CreateCheckingSink(std::function<void(const CheckedSample&)> on_sample, const GUID& accepted_subtype = GUID_NULL);

// "index, start, stop, size, 0xadler" with " *" for a time-less sample's times.
std::string FormatCheckedSample(const CheckedSample& sample);
