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
    bool preroll;
    std::span<const uint8_t> data; // the sample's bytes; empty for a picture
    size_t size;                   // of the bytes, or of the cropped NV12 picture a descriptor names
    uint32_t adler32;              // as framecrc computes it: Adler-32 started at 0
    // A decoded-picture descriptor (MEDIASUBTYPE_CodecFrame): the checksum is of the picture it
    // describes, read from device memory.
    bool picture;
    bool readable;
    uint32_t width, height, scan_mode;
};

// Creates the sink with one reference. `on_sample` runs on the streaming thread for every sample;
// `accepted_subtype` limits the input to one subtype (GUID_NULL: any video type).
IBaseFilter* CreateCheckingSink(std::function<void(const CheckedSample&)> on_sample, const GUID& accepted_subtype = GUID_NULL);

// "index, start, stop, size, 0xadler" with " *" for a time-less sample's times and ", preroll"
// behind a preroll sample.
std::string FormatCheckedSample(const CheckedSample& sample);
