// Fuzz target: the renderer's buffer-held picture descriptor (ReadBufferDescriptor), and what the
// renderer makes of it, as Receive does: the visible size, the placement in a destination rectangle
// or on the HDMI output, and the scaler's request. The sample's data is allocated exactly as long as
// it says, so a read past it is caught. A descriptor is read only from a sample long enough to hold
// one, and then word for word; a request the renderer would send never asks the scaler to read more
// of a line than the stride, more lines than the picture has, or to write past a 2 MiB display
// buffer; the placement lies where the geometry says, centred in its target.
//
// Input: byte 0 bit 0 the HDMI output as the target (else a destination rectangle on the panel), then
// four little-endian 32-bit words: left, top, width, height of the target (HDMI: width and height as
// the registry's DWORDs); the rest is the sample's data.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_device.h"
#include "picture_descriptor.h"
#include "scaler_request.h"

namespace {

uint32_t word(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzdev::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 17)
        return 0;
    const bool hdmi = data[0] & 1;
    OutputRect target { LONG(word(data + 1)), LONG(word(data + 5)), LONG(word(data + 9)), LONG(word(data + 13)) };
    if (hdmi)
        target = { 0, 0, LONG(word(data + 9)), LONG(word(data + 13)) };
    data += 17;
    size -= 17;
    std::vector<BYTE> sample(data, data + size);

    FrameDescriptor frame {};
    const BOOL read = ReadBufferDescriptor(sample.empty() ? nullptr : sample.data(), LONG(sample.size()), &frame);
    if (read != (sample.size() >= size_t(BUFFER_DESCRIPTOR_SIZE)))
        abort();
    if (!read)
        return 0;
    const DWORD expected[8] = { word(data), word(data + 4), word(data + 8), word(data + 0x0C), word(data + 0x10),
        word(data + 0x14), word(data + 0x1C), word(data + 0x24) };
    const DWORD got[8] = { frame.dwYAddress, frame.dwUAddress, frame.dwVAddress, frame.dwWidth, frame.dwHeight,
        frame.dwScanMode, frame.dwCropRight, frame.dwCropBottom };
    if (std::memcmp(expected, got, sizeof got) != 0)
        abort();

    // As Receive goes on.
    const DWORD visibleWidth = VisibleWidth(frame.dwWidth, frame.dwCropRight);
    const DWORD visibleHeight = VisibleHeight(frame.dwHeight, frame.dwCropBottom);
    if (visibleWidth > frame.dwWidth || visibleHeight > frame.dwHeight || visibleWidth % 16 || visibleHeight % 2)
        abort();
    if (frame.dwScanMode == 0 || visibleWidth == 0 || visibleHeight == 0)
        return 0;
    const OutputRect placement = PlacePicture(visibleWidth, visibleHeight, target);
    if (placement.width <= 0 || placement.height <= 0) {
        // A target with an area gets a picture, unless the centred position would not fit a LONG
        // or the picture had to shrink to fit the buffer (a shape flatter than a line is nothing).
        const int64_t natural = std::min<int64_t>(target.width, int64_t(visibleWidth) * 4);
        if (target.width > 0 && target.height > 0 && int64_t(target.left) + target.width <= INT32_MAX
            && int64_t(target.top) + target.height <= INT32_MAX
            && natural * target.height <= int64_t(DISPLAY_BUFFER_SIZE / DISPLAY_BYTES_PER_PIXEL))
            abort();
        return 0;
    }
    // The width is the target's, at most four times the picture's; only a picture shrunk to fit the
    // buffer has one of its own, and that one is even.
    const int64_t natural = std::min<int64_t>(target.width, int64_t(visibleWidth) * 4);
    if (placement.width > natural || (placement.width != natural && placement.width % 2) || placement.height > target.height)
        abort();
    if (placement.width != natural && int64_t(placement.width) * placement.height > int64_t(DISPLAY_BUFFER_SIZE / DISPLAY_BYTES_PER_PIXEL))
        abort();
    if (int64_t(placement.left) - target.left != (int64_t(target.width) - placement.width) / 2
        || int64_t(placement.top) - target.top != (int64_t(target.height) - placement.height) / 2)
        abort();
    const DWORD displayBuffer = 0x46000000;
    const MSC_CONVERT_FRAME_REQUEST request
        = FillConvertFrame(frame, visibleWidth, visibleHeight, SOURCE_FORMAT_BUFFER_FRAME, displayBuffer, placement);
    if (uint64_t(request.dwOutputLine) * request.dwOutputHeight > DISPLAY_BUFFER_SIZE
        || request.dwOutputLine < DISPLAY_BYTES_PER_PIXEL * request.dwOutputWidth || request.dwDestination[0] != displayBuffer)
        abort();
    if (request.dwSourceWidth > request.dwLumaStride || request.dwSourceHeight > frame.dwHeight)
        abort();
    const bool interleaved = request.dwSourceU == request.dwSourceV;
    if (request.dwChromaStride < (interleaved ? request.dwSourceWidth : request.dwSourceWidth / 2))
        abort();
    return 0;
}
