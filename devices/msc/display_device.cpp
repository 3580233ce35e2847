// "MSC0:" — the display device: its memory pools and its hardware scaler.
//
// What it models: the three requests the video renderer sends. VPU_MEM_REQUEST lends physically
// contiguous memory from two pools of the device's physical memory (pool 0: decoded pictures the
// codec writes, pool 1: display buffers the LCD controller scans out; see host/physmem.h).
// MSC_CONVERT_FRAME scales and converts one 4:2:0 picture, read by physical address, into an RGB565
// picture at the destination's physical address, with libswscale (bilinear filter, BT.601 limited
// range in, full-range RGB out, as swscale's defaults are). The work is done before the request
// returns, as if the caller had waited for the scaler's completion interrupt. MSC_CLAIM_LAYER hands
// out the LCD controller's overlay layers, one program's renderer at a time: a claim is an flock on
// hw/lcdc.layerN.lock held by the open that made it, so it is device-wide (every program of the
// device locks the same file) and ends with the handle or with the program, however it ends.
//
// What it does not model: the scaler's own filter taps and rounding (libswscale's stand in), timing,
// interlaced scaling (every scan mode is scaled as one progressive frame), other output formats.
//
// What it assumes where the hardware's documentation is silent:
// - The chroma is interleaved (Cb, Cr pairs, as the codec writes NV12) when the two chroma addresses
//   are equal and planar (Cb at the U address, Cr at the V address) otherwise; bit 3 of the source
//   format word (SOURCE_FORMAT_INTERLEAVED) says the same thing and is not needed beyond it. The
//   other bits of the format word (the renderer's source format numbers 0, 2, 3) all name 8-bit
//   4:2:0 and are logged only.
// - Scan mode 0 marks a picture that is not to be shown: the request is refused and nothing is
//   written. Modes 1, 2 and 3 are converted alike.
// - Destination addresses 1 and 2 belong to planar outputs; an RGB565 picture is one plane at
//   address 0 with the given line length, which must hold 2 bytes per pixel.
// - Source and output sizes are 2 to 4096 pixels and lines, the source size even (4:2:0).
// - Every range the request names (the source planes at their strides, the destination lines) must
//   lie in physical memory; otherwise the request fails and nothing is written. A failed request is
//   logged and answered with FALSE and a last error; the renderer does not look, but a tool does.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "host/debug_log.h"
#include "host/device.h"
#include "host/physmem.h"
#include "host/refusal.h"
#include "host/stream_device.h"
#include "host/text.h"
#include "lcdc_registers.h"
#include "media/memory_request.h"
#include "msc/convert_frame.h"
#include "msc_protocol.h"
#include "windows.h"

namespace devices::msc {

host::ErrorOr<void> convert_frame(const MSC_CONVERT_FRAME_REQUEST& request, SwsContext*& context)
{
    constexpr host::Refusal refuse { "MSC0: MSC_CONVERT_FRAME" };
    const uint32_t max_side = 4096;
    if (request.dwScanMode == 0)
        return refuse(ERROR_INVALID_PARAMETER, "scan mode 0: not a picture to show");
    if (request.dwOutputWidth < 2 || request.dwOutputHeight < 2 || request.dwOutputWidth > max_side || request.dwOutputHeight > max_side)
        return refuse(ERROR_INVALID_PARAMETER, "output size out of range");
    if (request.dwOutputLine < 2 * request.dwOutputWidth)
        return refuse(ERROR_INVALID_PARAMETER, "output line shorter than 2 bytes per pixel");
    if (request.dwSourceWidth < 2 || request.dwSourceHeight < 2 || request.dwSourceWidth > max_side || request.dwSourceHeight > max_side
        || request.dwSourceWidth % 2 || request.dwSourceHeight % 2)
        return refuse(ERROR_INVALID_PARAMETER, "source size out of range");
    bool interleaved = request.dwSourceU == request.dwSourceV;
    uint32_t chroma_width = interleaved ? request.dwSourceWidth : request.dwSourceWidth / 2;
    if (request.dwLumaStride < request.dwSourceWidth || request.dwChromaStride < chroma_width)
        return refuse(ERROR_INVALID_PARAMETER, "source stride shorter than its line");

    auto plane = [](uint32_t address, uint32_t stride, uint32_t width, uint32_t lines) {
        return host::physmem::map(address, stride * (lines - 1) + width);
    };
    uint32_t chroma_lines = request.dwSourceHeight / 2;
    auto y = plane(request.dwSourceY, request.dwLumaStride, request.dwSourceWidth, request.dwSourceHeight);
    auto u = plane(request.dwSourceU, request.dwChromaStride, chroma_width, chroma_lines);
    auto v = plane(request.dwSourceV, request.dwChromaStride, chroma_width, chroma_lines);
    auto out = plane(request.dwDestination[0], request.dwOutputLine, request.dwOutputWidth * 2, request.dwOutputHeight);
    if (y.is_error() || u.is_error() || v.is_error())
        return refuse(ERROR_INVALID_ADDRESS, "source outside physical memory");
    if (out.is_error())
        return refuse(ERROR_INVALID_ADDRESS, "destination outside physical memory");

    context = sws_getCachedContext(context, int(request.dwSourceWidth), int(request.dwSourceHeight),
        interleaved ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P, int(request.dwOutputWidth), int(request.dwOutputHeight),
        AV_PIX_FMT_RGB565LE, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context)
        return refuse(ERROR_NOT_ENOUGH_MEMORY, "no scaler context");
    const uint8_t* source[4] = { y.value(), u.value(), interleaved ? nullptr : v.value(), nullptr };
    int source_strides[4] = { int(request.dwLumaStride), int(request.dwChromaStride),
        interleaved ? 0 : int(request.dwChromaStride), 0 };
    uint8_t* destination[4] = { out.value(), nullptr, nullptr, nullptr };
    int destination_strides[4] = { int(request.dwOutputLine), 0, 0, 0 };
    sws_scale(context, source, source_strides, 0, int(request.dwSourceHeight), destination, destination_strides);
    return {};
}

} // namespace devices::msc

namespace {

// ---- requests -----------------------------------------------------------------------------------
//
// The codes and layouts are in msc_protocol.h (VPU_MEM_REQUEST's in vcu_protocol.h).
//
// | request            | input                                                  | answered by          |
// |--------------------|--------------------------------------------------------|----------------------|
// | VPU_MEM_REQUEST    | 24-byte memory request, answered in place (pools 0, 1) | media::memory_request |
// | MSC_CONVERT_FRAME  | 68-byte scale-and-convert request                      | msc::convert_frame   |
// | MSC_CLAIM_LAYER    | 8 bytes: layer, 1 = claim / 0 = give back              | claim, give_back     |

constexpr host::physmem::PoolId k_pools[] = { host::physmem::PoolId::Msc0Pool0, host::physmem::PoolId::Msc0Pool1 };

class DisplayDeviceOpen final : public host::StreamOpen {
public:
    ~DisplayDeviceOpen() override
    {
        sws_freeContext(m_scaler);
        for (int layer = 0; layer < int(LCDC_LAYERS); ++layer)
            (void)give_back(layer);
    }

    host::ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t>, DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        switch (code) {
        case VPU_MEM_REQUEST:
            return devices::media::memory_request(u"MSC0:", k_pools, in);
        case MSC_CONVERT_FRAME: {
            if (in.size() < sizeof(MSC_CONVERT_FRAME_REQUEST)) {
                host::debug_print_utf8("MSC0: MSC_CONVERT_FRAME: request of " + std::to_string(in.size()) + " bytes, "
                    + std::to_string(sizeof(MSC_CONVERT_FRAME_REQUEST)) + " expected");
                return host::Error::win32(ERROR_INSUFFICIENT_BUFFER);
            }
            MSC_CONVERT_FRAME_REQUEST request;
            std::memcpy(&request, in.data(), sizeof request);
            // One scaler: requests from two threads of the program take turns.
            std::lock_guard guard(m_lock);
            return devices::msc::convert_frame(request, m_scaler);
        }
        case MSC_CLAIM_LAYER: {
            if (in.size() < sizeof(MSC_CLAIM_LAYER_REQUEST)) {
                host::debug_print_utf8("MSC0: MSC_CLAIM_LAYER: request of " + std::to_string(in.size()) + " bytes, "
                    + std::to_string(sizeof(MSC_CLAIM_LAYER_REQUEST)) + " expected");
                return host::Error::win32(ERROR_INSUFFICIENT_BUFFER);
            }
            MSC_CLAIM_LAYER_REQUEST request;
            std::memcpy(&request, in.data(), sizeof request);
            if (request.dwLayer >= LCDC_LAYERS)
                return host::Error::win32(ERROR_INVALID_PARAMETER, "MSC0: MSC_CLAIM_LAYER: no such layer");
            std::lock_guard guard(m_lock);
            return request.dwClaim ? claim(int(request.dwLayer)) : give_back(int(request.dwLayer));
        }
        default: {
            char text[64];
            snprintf(text, sizeof text, "MSC0: unknown request 0x%08X", unsigned(code));
            host::debug_print_utf8(text);
            return host::Error::win32(ERROR_NOT_SUPPORTED, text);
        }
        }
    }

private:
    host::ErrorOr<void> claim(int layer)
    {
        if (m_claims[layer] >= 0)
            return {};
        const std::string name = "hw/lcdc.layer" + std::to_string(layer) + ".lock";
        int fd = host::open_device_file(name, O_RDWR | O_CREAT);
        if (fd < 0)
            return host::Error::from_errno(errno, "MSC0: cannot open " + name);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return host::Error::win32(ERROR_BUSY, "MSC0: layer " + std::to_string(layer) + " is shown by another renderer");
            return host::Error::from_errno(err, "MSC0: cannot lock " + name);
        }
        // Who holds it, for whoever looks at the device (the lock, not the text, is the claim).
        const std::string holder = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, holder.data(), holder.size(), 0) < 0)
            host::debug_print_utf8("MSC0: cannot note the holder of " + name);
        m_claims[layer] = fd;
        return {};
    }
    host::ErrorOr<void> give_back(int layer)
    {
        if (m_claims[layer] >= 0) {
            if (::ftruncate(m_claims[layer], 0) != 0)
                host::debug_print_utf8("MSC0: cannot clear the holder of layer " + std::to_string(layer));
            ::close(m_claims[layer]);
        }
        m_claims[layer] = -1;
        return {};
    }

    std::mutex m_lock;
    SwsContext* m_scaler { nullptr };
    int m_claims[LCDC_LAYERS] { -1, -1, -1 }; // the lock of each layer this open holds, or -1
};

class DisplayDevice final : public host::StreamDriver {
public:
    // Several opens at once: the renderer of each playing program holds one.
    host::ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD, DWORD) override
    {
        return std::unique_ptr<host::StreamOpen>(new DisplayDeviceOpen());
    }
};

} // namespace

HOST_STREAM_DRIVER(u"MSC0:", DisplayDevice);
