// "VCU1:" — the processor's video codec, as a stateful hardware decoder.
//
// What it models: the decoder's request protocol (INIT with the first bitstream, SEQ_HEADER,
// REG_FRAME_BUFFER, DECODE, RELEASE_FRAME, CLOSE) and its memory requests (VPU_MEM_REQUEST, pool 0).
// Like the hardware it reads every bitstream from physical memory (the virtual addresses in the
// requests are not used) and writes each picture as NV12 into a registered frame buffer by physical
// address. libavcodec does the decoding. Each input gets a sequence number that travels through
// libavcodec as the packet's time stamp, and a frame buffer (the "decoded" index, in decode order,
// with the picture type a bitstream parser reads from the input); when libavcodec hands out the
// picture of that input, in display order, it is written into that same buffer and reported as the
// buffer to display. One picture is reported per DECODE; pictures that come out together wait for the
// next calls.
//
// Frame buffers (frame_slots.h): a buffer is the codec's from the DECODE that takes it until the
// program releases it after display; the codec never writes a buffer in between, and a DECODE that
// finds no free buffer fails (ERROR_BUSY) without consuming its input. RELEASE_FRAME may come from
// another thread while DECODE runs: it only takes the frame-buffer lock, never the decoding lock.
//
// What it does not model: the hardware's own reference-frame handling (libavcodec keeps its own
// references, so the work areas are checked to lie in physical memory and are not written), timing,
// field output (an interlaced picture is written as one frame of both fields; only the scan words
// say it is interlaced), error concealment beyond libavcodec's.
//
// The bitstream forms it reads (bitstream_forms.h), by the standard in INIT:
// - STD_AVC, STD_MPEG2, STD_MPEG4, STD_H263: elementary streams with start codes; STD_DIV3: one
//   picture per bitstream, at the size INIT gives.
// - STD_VC1, simple and main profile: the first bitstream begins with the file format's 36-byte
//   sequence layer (00 00 00 C5, the length n of the sequence header, its n bytes, height, width,
//   12, 12 bytes of rate and buffer parameters); the sequence header opens libavcodec's WMV3 decoder
//   at the layer's size. Every bitstream holds one frame behind an 8-byte frame header (24-bit
//   size, 7 reserved bits that must be 0, a key-frame bit; a time word not read); the picture type
//   comes from the frame's picture header and the sequence header's flags. SEQ_HEADER reads the
//   layer and sequence header only: a first frame that does not decode fails at its DECODE.
// - STD_VC1, advanced profile (a first bitstream beginning with a start code): the sequence header
//   (00 00 01 0F) and entry point (00 00 01 0E) in front of the first frame open libavcodec's VC-1
//   decoder, at the sequence header's largest coded size; every bitstream is then start-code data.
// - STD_RV: one RealVideo sample per bitstream, as vcu_protocol.h lays it out: the version ("RV10",
//   "RV20", "RV30", "RV40"), the stream's codec data (length and bytes), the container's time of the
//   packet in milliseconds, then the container's packet (slice count − 1, 8 bytes per slice, the
//   slice data), which is what libavcodec's RealVideo decoders take. The first sample picks the
//   decoder and its set-up data; samples of another version are refused. DEC_RV_TIME is the
//   picture's own 13-bit millisecond time: for RealVideo 3 and 4 the time field of the first
//   slice's header; RealVideo 1's picture header has no time and RealVideo 2's is not that field,
//   so for them it is the container's time & 8191, which the decoder unwraps against the same
//   container time to exactly that time.
//
// What it assumes where the documentation is silent (the SequenceInfo and DecodeResult words by
// their names in vcu_protocol.h):
// - SequenceInfo: SEQ_WIDTH and SEQ_HEIGHT are the picture written at the frame buffer's origin: the
//   coded picture when the stream crops it (H.264's frame cropping: 200x150 is coded as 208x160),
//   with the stream's crop in the crop words, else the displayed size with crop words 0; the
//   caller's crop of (aligned − width) + crop word cuts the rest. A frame buffer is NV12 at the size
//   aligned to 16: luma lines of aW bytes, aH of them, then aH/2 lines of interleaved Cb/Cr
//   (SEQ_FRAME_SIZE = aW × aH × 3 / 2). SEQ_ALIGNED_WIDTH and SEQ_ALIGNED_HEIGHT hold aW and aH;
//   SEQ_REORDER_DEPTH is the reordering depth (pictures held back for display order); SEQ_SCAN is 1
//   when the first picture is interlaced, and then DEC_SCAN is 1 for a picture whose top field comes
//   first, 0 for bottom first. Minimum frame-buffer count = reference pictures (at least 2) +
//   reordering depth + 1.
// - It decodes 8-bit 4:2:0 pictures of 16x16 to 4096x4096 (VCU_MIN_SIDE, VCU_MAX_SIDE): SEQ_HEADER
//   refuses any other sequence with ERROR_NOT_SUPPORTED and says why in SEQ_REFUSAL; one it cannot
//   read at all is ERROR_INVALID_DATA with SEQ_REFUSAL_UNREADABLE.
// - A new sequence (H.264, MPEG-2: a bitstream whose sequence header gives another displayed size,
//   chroma format or bit depth than the registered one) is not decoded into the old frame buffers:
//   DECODE takes nothing of it and answers DEC_SEQUENCE_CHANGE = 1; the caller drains, closes and
//   starts again with that bitstream, as with a stateful hardware decoder.
// - DecodeResult words not listed for the caller are 0; DEC_DECODED_INDEX is −1 when no picture was
//   decoded and DEC_DISPLAY_INDEX is −1 when none is to be displayed.
// - The init request's and the decode request's option words (INIT_OPTION_*, DEC_REQ_OPTION_*)
//   have no meaning here: they are not read, and the codec decodes the same whatever they hold.
// - A DECODE with bitstream length 0 means end of stream: the pictures libavcodec still holds for
//   display order come out, one per call, without taking a frame buffer for an input. The next
//   DECODE with data starts a new stream.
// - An input whose picture never comes out (libavcodec dropped it) gives its frame buffer back once
//   16 later inputs have gone by, so a damaged stream cannot use up the buffers.
// - Requests out of order (DECODE before REG_FRAME_BUFFER, INIT twice...) fail with ERROR_NOT_READY;
//   short buffers with ERROR_INSUFFICIENT_BUFFER; addresses outside physical memory with
//   ERROR_INVALID_ADDRESS; a bitstream libavcodec refuses with ERROR_INVALID_DATA. Nothing crashes.
// - Several programs may each have the codec open; every open is its own decoder instance.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include "host/debug_log.h"
#include "host/physmem.h"
#include "host/refusal.h"
#include "host/stream_device.h"
#include "media/memory_request.h"
#include "vcu/bitstream_forms.h"
#include "vcu/frame_slots.h"
#include "vcu/picture_type.h"
#include "vcu_protocol.h"
#include "windows.h"

namespace {

using devices::vcu::FrameSlots;
using devices::vcu::PictureType;
using host::Error;
using host::ErrorOr;

// The requests, standards and buffer layouts are the protocol's (vcu_protocol.h).
constexpr size_t k_init_size = INIT_WORDS * 4;
constexpr size_t k_sequence_info_size = SEQ_WORDS * 4;
constexpr size_t k_frame_buffer_request_size = FB_WORDS * 4;
constexpr size_t k_decode_request_size = DEC_REQ_WORDS * 4;
constexpr size_t k_decode_result_size = DEC_WORDS * 4;

constexpr uint32_t k_max_frame_buffers = 32;
constexpr uint64_t k_reclaim_after = 16;

AVCodecID codec_of(uint32_t standard)
{
    switch (standard) {
    case STD_AVC:
        return AV_CODEC_ID_H264;
    case STD_MPEG2:
        return AV_CODEC_ID_MPEG2VIDEO;
    case STD_MPEG4:
        return AV_CODEC_ID_MPEG4;
    case STD_H263:
        return AV_CODEC_ID_H263;
    case STD_DIV3:
        return AV_CODEC_ID_MSMPEG4V3;
    default:
        // STD_VC1 and STD_RV: which decoder is known from the first bitstream (choose_decoder).
        return AV_CODEC_ID_NONE;
    }
}

const char* name_of(DWORD code)
{
    switch (code) {
    case VPU_DEC_INIT:
        return "VPU_DEC_INIT";
    case VPU_DEC_SEQ_HEADER:
        return "VPU_DEC_SEQ_HEADER";
    case VPU_DEC_REG_FRAME_BUFFER:
        return "VPU_DEC_REG_FRAME_BUFFER";
    case VPU_DEC_DECODE:
        return "VPU_DEC_DECODE";
    case VPU_DEC_RELEASE_FRAME:
        return "VPU_DEC_RELEASE_FRAME";
    case VPU_DEC_CLOSE:
        return "VPU_DEC_CLOSE";
    default:
        return "request";
    }
}

constexpr host::Refusal refuse { "VCU1", name_of };

// Words of a request or result buffer by their index (vcu_protocol.h); the caller checked the size.
uint32_t word(std::span<const uint8_t> bytes, DWORD index)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + size_t(index) * 4, 4);
    return value;
}

void put_word(std::span<uint8_t> bytes, DWORD index, uint32_t value) { std::memcpy(bytes.data() + size_t(index) * 4, &value, 4); }

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct ContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;

ErrorOr<ContextPtr> open_decoder(AVCodecID codec_id, uint32_t width, uint32_t height, const std::vector<uint8_t>& setup)
{
    const AVCodec* codec = avcodec_find_decoder(codec_id);
    if (!codec)
        return Error::win32(ERROR_NOT_SUPPORTED, "no decoder for the standard");
    ContextPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "no decoder context");
    // One thread: pictures come out as soon as display order allows, like the hardware's.
    context->thread_count = 1;
    // The frame buffer holds the whole coded picture; the stream's crop travels in SequenceInfo.
    context->apply_cropping = 0;
    // DivX 3 and RealVideo 1 and 2 carry no size in their bitstreams; the others override it from
    // their headers.
    context->width = int(width);
    context->height = int(height);
    // The sequence header that VC-1 and RealVideo keep apart from their pictures.
    if (!setup.empty()) {
        context->extradata = static_cast<uint8_t*>(av_mallocz(setup.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!context->extradata)
            return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "no room for the sequence header");
        std::memcpy(context->extradata, setup.data(), setup.size());
        context->extradata_size = int(setup.size());
    }
    if (avcodec_open2(context.get(), codec, nullptr) < 0)
        return Error::win32(ERROR_INVALID_DATA, "the decoder does not start");
    return context;
}

class VideoCodecOpen final : public host::StreamOpen {
public:
    ErrorOr<void> io_control(DWORD code, std::span<const uint8_t> in, std::span<uint8_t> out, DWORD& bytes_returned) override
    {
        bytes_returned = 0;
        if (code == VPU_MEM_REQUEST)
            return devices::media::memory_request(u"VCU1:", k_pools, in);
        if (code == VPU_DEC_RELEASE_FRAME)
            return release_frame(in);
        // Everything else is the streaming thread's, one request at a time.
        std::lock_guard guard(m_decode_lock);
        switch (code) {
        case VPU_DEC_INIT:
            return init(in);
        case VPU_DEC_SEQ_HEADER:
            return sequence_header(in, out, bytes_returned);
        case VPU_DEC_REG_FRAME_BUFFER:
            return register_frame_buffers(in);
        case VPU_DEC_DECODE:
            return decode(in, out, bytes_returned);
        case VPU_DEC_CLOSE:
            return close(out, bytes_returned);
        default: {
            char why[48];
            snprintf(why, sizeof why, "unknown request 0x%08X", unsigned(code));
            return refuse(code, ERROR_NOT_SUPPORTED, why);
        }
        }
    }

private:
    enum class Phase {
        Closed,
        Initialised,  // INIT accepted
        SequenceRead, // SEQ_HEADER answered
        Running,      // frame buffers registered
    };
    static constexpr host::physmem::PoolId k_pools[] = { host::physmem::PoolId::Vcu1Pool0 };

    ErrorOr<void> init(std::span<const uint8_t> in)
    {
        if (in.size() < k_init_size)
            return refuse(VPU_DEC_INIT, ERROR_INSUFFICIENT_BUFFER, "init request shorter than 80 bytes");
        if (m_phase != Phase::Closed)
            return refuse(VPU_DEC_INIT, ERROR_NOT_READY, "already initialised");
        uint32_t standard = word(in, INIT_STANDARD);
        AVCodecID codec_id = codec_of(standard);
        if (codec_id == AV_CODEC_ID_NONE && standard != STD_VC1 && standard != STD_RV)
            return refuse(VPU_DEC_INIT, ERROR_NOT_SUPPORTED, "standard not supported");
        uint32_t bitstream = word(in, INIT_BITSTREAM);
        uint32_t buffer_size = word(in, INIT_BITSTREAM_SIZE);
        if (buffer_size == 0 || host::physmem::map(bitstream, 1).is_error())
            return refuse(VPU_DEC_INIT, ERROR_INVALID_ADDRESS, "bitstream buffer outside physical memory");
        uint32_t work_area = word(in, INIT_WORK_AREA);
        uint32_t work_size = word(in, INIT_WORK_SIZE);
        if (work_area && host::physmem::map(work_area, work_size ? work_size : 1).is_error())
            return refuse(VPU_DEC_INIT, ERROR_INVALID_ADDRESS, "work area outside physical memory");
        m_standard = standard;
        m_codec_id = codec_id;
        m_first_bitstream = bitstream;
        m_bitstream_size = buffer_size;
        m_stream_width = word(in, INIT_WIDTH);
        m_stream_height = word(in, INIT_HEIGHT);
        m_phase = Phase::Initialised;
        return {};
    }

    ErrorOr<std::vector<uint8_t>> read_bitstream(DWORD code, uint32_t physical, uint32_t length)
    {
        auto memory = host::physmem::map(physical, length);
        if (memory.is_error())
            return refuse(code, ERROR_INVALID_ADDRESS, "bitstream outside physical memory");
        std::vector<uint8_t> bytes(size_t(length) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::memcpy(bytes.data(), memory.value(), length);
        bytes.resize(length);
        return bytes;
    }

    // Reads the first bitstream with a decoder of its own, which is then dropped: the caller decodes
    // the same bitstream again with DECODE. VC-1's size is read from its sequence header (the
    // hardware reads nothing more at this point); the other standards' from the first picture.
    ErrorOr<void> sequence_header(std::span<const uint8_t> in, std::span<uint8_t> out, DWORD& bytes_returned)
    {
        if (in.size() < 4)
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_INSUFFICIENT_BUFFER, "no bitstream length");
        if (out.size() < k_sequence_info_size)
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_INSUFFICIENT_BUFFER, "SequenceInfo shorter than 104 bytes");
        if (m_phase != Phase::Initialised)
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_NOT_READY, "not right after INIT");
        uint32_t length = word(in, SEQ_REQ_LENGTH);
        if (length == 0 || length > m_bitstream_size)
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_PARAMETER, "bitstream length 0 or beyond the buffer");
        auto bytes = TRY(read_bitstream(VPU_DEC_SEQ_HEADER, m_first_bitstream, length));
        // A refused sequence still gets its reason in SEQ_REFUSAL.
        std::memset(out.data(), 0, k_sequence_info_size);
        put_word(out, SEQ_REFUSAL, SEQ_REFUSAL_UNREADABLE);
        TRY(choose_decoder(bytes));
        auto probe_or_error = open_decoder(m_codec_id, m_decode_width, m_decode_height, m_setup);
        if (probe_or_error.is_error())
            return refuse(VPU_DEC_SEQ_HEADER, probe_or_error.error().code(), "the decoder does not start on this sequence header");
        ContextPtr probe = probe_or_error.release_value();
        uint32_t width = m_decode_width;
        uint32_t height = m_decode_height;
        bool interlaced = false;
        // The coded picture and what the stream crops of it, as its first picture has them.
        uint32_t coded_width = 0, coded_height = 0;
        struct {
            uint32_t left, right, top, bottom;
        } crop {};
        if (m_form != Form::Vc1SimpleMain && m_form != Form::Vc1Advanced) {
            auto input = unwrap(VPU_DEC_SEQ_HEADER, bytes);
            if (input.is_error())
                return input.release_error();
            auto packet = padded(input.value().packet);
            FramePtr frame(av_frame_alloc());
            AVPacket* av_packet = av_packet_alloc();
            av_packet->data = packet.data();
            av_packet->size = int(input.value().packet.size());
            int sent = avcodec_send_packet(probe.get(), av_packet);
            av_packet_free(&av_packet);
            // The picture itself says whether the sequence is interlaced; it may be held back for
            // display order, so the probe is drained.
            if (sent >= 0)
                avcodec_send_packet(probe.get(), nullptr);
            bool first_frame = true;
            while (sent >= 0 && frame && avcodec_receive_frame(probe.get(), frame.get()) >= 0) {
                interlaced = interlaced || frame->interlaced_frame;
                if (first_frame && frame->width >= probe->width && frame->height >= probe->height) {
                    coded_width = uint32_t(frame->width);
                    coded_height = uint32_t(frame->height);
                    crop = { uint32_t(frame->crop_left), uint32_t(frame->crop_right), uint32_t(frame->crop_top), uint32_t(frame->crop_bottom) };
                }
                first_frame = false;
                av_frame_unref(frame.get());
            }
            width = sent < 0 ? 0 : uint32_t(probe->width);
            height = sent < 0 ? 0 : uint32_t(probe->height);
        }
        if (width == 0 || height == 0)
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "no sequence header in the bitstream");
        if (width < VCU_MIN_SIDE || height < VCU_MIN_SIDE || width > VCU_MAX_SIDE || height > VCU_MAX_SIDE) {
            put_word(out, SEQ_REFUSAL, SEQ_REFUSAL_PICTURE_SIZE);
            char why[96];
            snprintf(why, sizeof why, "%ux%u pictures; the codec decodes 16x16 to 4096x4096", unsigned(width), unsigned(height));
            return refuse(VPU_DEC_SEQ_HEADER, ERROR_NOT_SUPPORTED, why);
        }
        // The frame buffers are 8-bit 4:2:0; anything else the hardware does not decode.
        if (const AVPixFmtDescriptor* format = av_pix_fmt_desc_get(probe->pix_fmt)) {
            if (format->log2_chroma_w != 1 || format->log2_chroma_h != 1 || format->nb_components < 3) {
                put_word(out, SEQ_REFUSAL, SEQ_REFUSAL_CHROMA_FORMAT);
                char why[96];
                snprintf(why, sizeof why, "%s pictures; the codec decodes 8-bit 4:2:0 only", format->name);
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_NOT_SUPPORTED, why);
            }
            if (format->comp[0].depth != 8) {
                put_word(out, SEQ_REFUSAL, SEQ_REFUSAL_BIT_DEPTH);
                char why[96];
                snprintf(why, sizeof why, "%s pictures; the codec decodes 8-bit 4:2:0 only", format->name);
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_NOT_SUPPORTED, why);
            }
        }

        m_display_width = width;
        m_display_height = height;
        m_sampling = sampling_of(probe->pix_fmt);
        // A picture that crops nothing is the displayed size; else the whole coded picture.
        if (coded_width && coded_height && crop.left + crop.right + crop.top + crop.bottom > 0 && coded_width <= VCU_MAX_SIDE
            && coded_height <= VCU_MAX_SIDE && crop.left + crop.right < coded_width && crop.top + crop.bottom < coded_height) {
            width = coded_width;
            height = coded_height;
        } else {
            crop = {};
        }
        m_width = width;
        m_height = height;
        m_aligned_width = (width + 15) & ~15u;
        m_aligned_height = (height + 15) & ~15u;
        m_frame_size = m_aligned_width * m_aligned_height * 3 / 2;
        uint32_t reorder = uint32_t(std::max(probe->has_b_frames, 0));
        m_min_count = std::min<uint32_t>(uint32_t(std::max(probe->refs, 2)) + reorder + 1, k_max_frame_buffers);
        uint32_t fps = 0;
        if (probe->framerate.num > 0 && probe->framerate.den > 0)
            fps = uint32_t((probe->framerate.num + probe->framerate.den / 2) / probe->framerate.den);

        std::memset(out.data(), 0, k_sequence_info_size);
        put_word(out, SEQ_WIDTH, m_width);
        put_word(out, SEQ_HEIGHT, m_height);
        put_word(out, SEQ_FRAME_RATE, fps);
        put_word(out, SEQ_MIN_FRAME_COUNT, m_min_count);
        put_word(out, SEQ_FRAME_SIZE, m_frame_size);
        put_word(out, SEQ_ALIGNED_WIDTH, m_aligned_width);
        put_word(out, SEQ_ALIGNED_HEIGHT, m_aligned_height);
        put_word(out, SEQ_REORDER_DEPTH, reorder);
        put_word(out, SEQ_CROP_LEFT, crop.left);
        put_word(out, SEQ_CROP_RIGHT, crop.right);
        put_word(out, SEQ_CROP_TOP, crop.top);
        put_word(out, SEQ_CROP_BOTTOM, crop.bottom);
        put_word(out, SEQ_SCAN, interlaced ? 1 : 0);
        put_word(out, SEQ_REFUSAL, SEQ_REFUSAL_NONE);
        bytes_returned = k_sequence_info_size;
        m_phase = Phase::SequenceRead;
        return {};
    }

    ErrorOr<void> register_frame_buffers(std::span<const uint8_t> in)
    {
        if (in.size() < k_frame_buffer_request_size)
            return refuse(VPU_DEC_REG_FRAME_BUFFER, ERROR_INSUFFICIENT_BUFFER, "request shorter than 20 bytes");
        if (m_phase != Phase::SequenceRead)
            return refuse(VPU_DEC_REG_FRAME_BUFFER, ERROR_NOT_READY, "not right after SEQ_HEADER");
        uint32_t base = word(in, FB_PHYSICAL_BASE);
        uint32_t count = word(in, FB_COUNT);
        if (count < m_min_count || count > k_max_frame_buffers)
            return refuse(VPU_DEC_REG_FRAME_BUFFER, ERROR_INVALID_PARAMETER, "frame-buffer count outside minimum..32");
        if (host::physmem::map(base, count * m_frame_size).is_error())
            return refuse(VPU_DEC_REG_FRAME_BUFFER, ERROR_INVALID_ADDRESS, "frame buffers outside physical memory");
        uint32_t work_area = word(in, FB_WORK_AREA);
        uint32_t work_size = word(in, FB_WORK_SIZE);
        if (work_area && host::physmem::map(work_area, work_size ? work_size : 1).is_error())
            return refuse(VPU_DEC_REG_FRAME_BUFFER, ERROR_INVALID_ADDRESS, "work area outside physical memory");
        auto context = open_decoder(m_codec_id, m_decode_width, m_decode_height, m_setup);
        if (context.is_error())
            return refuse(VPU_DEC_REG_FRAME_BUFFER, context.error().code(), "the decoder does not start");
        m_decoder = context.release_value();
        m_types = std::make_unique<devices::vcu::PictureTypeReader>(m_codec_id);
        m_frame_base = base;
        m_slots.reset(count);
        m_next_sequence = 0;
        m_ready.clear();
        m_draining = false;
        m_phase = Phase::Running;
        return {};
    }

    ErrorOr<void> decode(std::span<const uint8_t> in, std::span<uint8_t> out, DWORD& bytes_returned)
    {
        if (in.size() < k_decode_request_size)
            return refuse(VPU_DEC_DECODE, ERROR_INSUFFICIENT_BUFFER, "request shorter than 36 bytes");
        if (out.size() < k_decode_result_size)
            return refuse(VPU_DEC_DECODE, ERROR_INSUFFICIENT_BUFFER, "DecodeResult shorter than 232 bytes");
        if (m_phase != Phase::Running)
            return refuse(VPU_DEC_DECODE, ERROR_NOT_READY, "frame buffers not registered");
        uint32_t physical = word(in, DEC_REQ_BITSTREAM);
        uint32_t length = word(in, DEC_REQ_LENGTH);
        if (length > m_bitstream_size)
            return refuse(VPU_DEC_DECODE, ERROR_INVALID_PARAMETER, "bitstream longer than the buffer");

        int32_t decoded_index = -1;
        PictureType type = PictureType::I;
        uint32_t rv_time = 0;
        if (length > 0) {
            auto bytes = TRY(read_bitstream(VPU_DEC_DECODE, physical, length));
            if (m_draining) {
                avcodec_flush_buffers(m_decoder.get());
                m_draining = false;
            }
            auto input_or_error = unwrap(VPU_DEC_DECODE, bytes);
            if (input_or_error.is_error())
                return input_or_error.release_error();
            Input input = input_or_error.release_value();
            if (begins_new_sequence(input)) {
                // As the hardware does at a new sequence header: the bitstream is not taken, the
                // caller drains, closes and starts the codec again on it.
                std::memset(out.data(), 0, k_decode_result_size);
                put_word(out, DEC_DISPLAY_INDEX, uint32_t(-1));
                put_word(out, DEC_DECODED_INDEX, uint32_t(-1));
                put_word(out, DEC_SEQUENCE_CHANGE, 1);
                bytes_returned = k_decode_result_size;
                return {};
            }
            type = input.type;
            rv_time = input.rv_time;
            uint64_t sequence = m_next_sequence;
            std::optional<uint32_t> slot;
            if (input.is_picture) {
                slot = m_slots.take(sequence);
                if (!slot)
                    return refuse(VPU_DEC_DECODE, ERROR_BUSY, "no free frame buffer");
            }
            auto data = padded(input.packet);
            AVPacket* packet = av_packet_alloc();
            packet->data = data.data();
            packet->size = int(input.packet.size());
            packet->pts = packet->dts = int64_t(sequence);
            int sent = avcodec_send_packet(m_decoder.get(), packet);
            if (sent == AVERROR(EAGAIN)) {
                // libavcodec holds pictures we have not taken yet: take them, then it has room.
                collect();
                sent = avcodec_send_packet(m_decoder.get(), packet);
            }
            av_packet_free(&packet);
            if (sent < 0) {
                if (slot)
                    m_slots.give_back(*slot);
                return refuse(VPU_DEC_DECODE, ERROR_INVALID_DATA, "the bitstream does not decode");
            }
            ++m_next_sequence;
            if (slot)
                decoded_index = int32_t(*slot);
            if (m_next_sequence > k_reclaim_after)
                forget_lost_pictures(m_next_sequence - k_reclaim_after);
        } else if (!m_draining) {
            avcodec_send_packet(m_decoder.get(), nullptr);
            m_draining = true;
        }
        collect();

        std::memset(out.data(), 0, k_decode_result_size);
        put_word(out, DEC_PICTURE_TYPE, uint32_t(type));
        put_word(out, DEC_DISPLAY_INDEX, uint32_t(-1));
        put_word(out, DEC_DECODED_INDEX, uint32_t(decoded_index));
        put_word(out, DEC_DECODE_STATUS, decoded_index >= 0 ? 1 : 0);
        if (decoded_index >= 0 && m_form == Form::RealVideo)
            put_word(out, DEC_RV_TIME, rv_time);
        if (auto shown = show_next()) {
            uint32_t luma = m_frame_base + *shown * m_frame_size;
            put_word(out, DEC_DISPLAY_INDEX, *shown);
            put_word(out, DEC_DISPLAY_STATUS, 1);
            put_word(out, DEC_SCAN, m_shown_top_field_first ? 1 : 0);
            put_word(out, DEC_LUMA, luma);
            put_word(out, DEC_CHROMA, luma + m_aligned_width * m_aligned_height);
        }
        bytes_returned = k_decode_result_size;
        return {};
    }

    // The decoder for STD_VC1 and STD_RV follows from the first bitstream's form; the others have
    // theirs from INIT.
    ErrorOr<void> choose_decoder(std::span<const uint8_t> first)
    {
        m_form = Form::Plain;
        m_setup.clear();
        m_decode_width = m_stream_width;
        m_decode_height = m_stream_height;
        if (m_standard == STD_VC1 && devices::vcu::begins_with_sequence_layer(first)) {
            auto layer = devices::vcu::read_sequence_layer(first);
            if (!layer)
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "VC-1 sequence layer cut short or inconsistent");
            auto flags = devices::vcu::simple_main_flags(layer->header);
            if (!flags)
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "VC-1 sequence layer without a simple/main sequence header");
            m_form = Form::Vc1SimpleMain;
            m_codec_id = AV_CODEC_ID_WMV3;
            m_vc1_flags = *flags;
            m_setup = std::move(layer->header);
            m_decode_width = layer->width;
            m_decode_height = layer->height;
        } else if (m_standard == STD_VC1) {
            auto headers = devices::vcu::advanced_headers(first);
            if (!headers)
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "VC-1: no sequence layer, nor a sequence header and entry point");
            if (!devices::vcu::advanced_size(*headers, m_decode_width, m_decode_height))
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "VC-1 sequence header cut short or not advanced profile");
            m_form = Form::Vc1Advanced;
            m_codec_id = AV_CODEC_ID_VC1;
            m_setup = std::move(*headers);
        } else if (m_standard == STD_RV) {
            auto sample = devices::vcu::read_realvideo_sample(first);
            if (!sample)
                return refuse(VPU_DEC_SEQ_HEADER, ERROR_INVALID_DATA, "not a RealVideo sample");
            static const AVCodecID k_decoders[] = { AV_CODEC_ID_RV10, AV_CODEC_ID_RV20, AV_CODEC_ID_RV30, AV_CODEC_ID_RV40 };
            m_form = Form::RealVideo;
            m_rv_version = sample->version;
            m_codec_id = k_decoders[int(sample->version)];
            m_setup.assign(sample->codec_data.begin(), sample->codec_data.end());
        }
        return {};
    }

    // What one bitstream holds for libavcodec (the packet) and what the front end read around it.
    struct Input {
        std::span<const uint8_t> packet;
        bool is_picture { false };
        PictureType type { PictureType::I };
        uint32_t rv_time { 0 };
    };

    // An input whose sequence header announces another picture size or sampling (chroma format, bit
    // depth) than the registered sequence's (H.264 and MPEG-2 streams, whose parsers read it).
    bool begins_new_sequence(const Input& input) const
    {
        uint32_t width = 0, height = 0;
        int format = -1;
        if (m_form != Form::Plain || !m_types || !input.is_picture || !m_types->sequence_format(width, height, format))
            return false;
        if (width != m_display_width || height != m_display_height)
            return true;
        return sampling_of(format) && m_sampling && *sampling_of(format) != *m_sampling;
    }

    // What the frame buffers' layout depends on besides the size; nothing for an unknown format.
    struct Sampling {
        int chroma_w, chroma_h, depth;
        bool operator!=(const Sampling& other) const
        {
            return chroma_w != other.chroma_w || chroma_h != other.chroma_h || depth != other.depth;
        }
    };
    static std::optional<Sampling> sampling_of(int format)
    {
        const AVPixFmtDescriptor* descriptor = format < 0 ? nullptr : av_pix_fmt_desc_get(AVPixelFormat(format));
        if (!descriptor)
            return std::nullopt;
        return Sampling { descriptor->log2_chroma_w, descriptor->log2_chroma_h, descriptor->comp[0].depth };
    }

    ErrorOr<Input> unwrap(DWORD code, std::span<const uint8_t> bytes)
    {
        Input input;
        input.packet = bytes;
        switch (m_form) {
        case Form::Plain:
            if (m_types)
                input.is_picture = m_types->read(bytes.data(), bytes.size(), input.type);
            return input;
        case Form::Vc1SimpleMain: {
            // The first bitstream after INIT carries the sequence layer again: it is skipped.
            if (devices::vcu::begins_with_sequence_layer(bytes)) {
                auto layer = devices::vcu::read_sequence_layer(bytes);
                if (!layer)
                    return refuse(code, ERROR_INVALID_DATA, "VC-1 sequence layer cut short or inconsistent");
                bytes = bytes.subspan(layer->size);
            }
            auto frame = devices::vcu::simple_main_frame(bytes);
            if (!frame)
                return refuse(code, ERROR_INVALID_DATA, "VC-1 frame header cut short or its size beyond the bitstream");
            input.packet = *frame;
            auto type = devices::vcu::simple_main_picture_type(m_vc1_flags, *frame);
            input.is_picture = type.has_value();
            input.type = type.value_or(PictureType::I);
            return input;
        }
        case Form::Vc1Advanced:
            if (bytes.size() < 4 || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1)
                return refuse(code, ERROR_INVALID_DATA, "VC-1 advanced bitstream without a start code");
            if (m_types)
                input.is_picture = m_types->read(bytes.data(), bytes.size(), input.type);
            return input;
        case Form::RealVideo: {
            auto sample = devices::vcu::read_realvideo_sample(bytes);
            if (!sample || sample->version != m_rv_version)
                return refuse(code, ERROR_INVALID_DATA, "not a RealVideo sample of the stream's version");
            auto picture = devices::vcu::realvideo_picture(*sample);
            if (!picture)
                return refuse(code, ERROR_INVALID_DATA, "RealVideo picture header cut short");
            input.packet = sample->packet;
            input.is_picture = true;
            input.type = picture->type;
            input.rv_time = picture->time;
            return input;
        }
        }
        return input;
    }

    // libavcodec reads a little past the end of a packet, as the hardware's bitstream fetch does.
    static std::vector<uint8_t> padded(std::span<const uint8_t> packet)
    {
        std::vector<uint8_t> data(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        std::copy(packet.begin(), packet.end(), data.begin());
        return data;
    }

    // Takes every picture libavcodec has ready, in display order.
    void collect()
    {
        for (;;) {
            FramePtr frame(av_frame_alloc());
            if (!frame || avcodec_receive_frame(m_decoder.get(), frame.get()) < 0)
                return;
            m_ready.push_back(std::move(frame));
        }
    }

    void forget_lost_pictures(uint64_t older_than)
    {
        for (auto& frame : m_ready) {
            if (uint64_t(frame->pts) < older_than)
                older_than = uint64_t(frame->pts);
        }
        for (uint32_t index : m_slots.reclaim_older_than(older_than)) {
            char line[80];
            snprintf(line, sizeof line, "VCU1: frame buffer %u got no picture; given back", unsigned(index));
            host::debug_print_utf8(line);
        }
    }

    // Writes the next picture in display order into its input's frame buffer and reports it.
    std::optional<uint32_t> show_next()
    {
        while (!m_ready.empty()) {
            FramePtr frame = std::move(m_ready.front());
            m_ready.pop_front();
            std::optional<uint32_t> slot;
            if (frame->pts != AV_NOPTS_VALUE)
                slot = m_slots.waiting_for(uint64_t(frame->pts));
            // A picture whose input is unknown (drained, or given up on) still needs a buffer of its own.
            if (!slot)
                slot = m_slots.take(UINT64_MAX);
            if (!slot) {
                host::debug_print_utf8("VCU1: no free frame buffer for a picture; dropped");
                continue;
            }
            if (!write_picture(*frame, *slot)) {
                m_slots.give_back(*slot);
                continue;
            }
            m_slots.show(*slot);
            m_shown_top_field_first = frame->top_field_first != 0;
            return slot;
        }
        return std::nullopt;
    }

    bool write_picture(const AVFrame& frame, uint32_t slot)
    {
        uint32_t width = uint32_t(frame.width);
        uint32_t height = uint32_t(frame.height);
        bool planar = frame.format == AV_PIX_FMT_YUV420P || frame.format == AV_PIX_FMT_YUVJ420P;
        if (width > m_aligned_width || height > m_aligned_height || !(planar || frame.format == AV_PIX_FMT_NV12)) {
            host::debug_print_utf8("VCU1: a picture does not fit the registered frame buffers; dropped");
            return false;
        }
        auto memory = host::physmem::map(m_frame_base + slot * m_frame_size, m_frame_size);
        if (memory.is_error())
            return false;
        uint8_t* luma = memory.value();
        uint8_t* chroma = luma + m_aligned_width * m_aligned_height;
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(luma + y * m_aligned_width, frame.data[0] + ptrdiff_t(y) * frame.linesize[0], width);
        uint32_t chroma_width = (width + 1) / 2;
        uint32_t chroma_height = (height + 1) / 2;
        for (uint32_t y = 0; y < chroma_height; ++y) {
            uint8_t* row = chroma + y * m_aligned_width;
            if (!planar) {
                std::memcpy(row, frame.data[1] + ptrdiff_t(y) * frame.linesize[1], chroma_width * 2);
                continue;
            }
            const uint8_t* cb = frame.data[1] + ptrdiff_t(y) * frame.linesize[1];
            const uint8_t* cr = frame.data[2] + ptrdiff_t(y) * frame.linesize[2];
            for (uint32_t x = 0; x < chroma_width; ++x) {
                row[2 * x] = cb[x];
                row[2 * x + 1] = cr[x];
            }
        }
        return true;
    }

    ErrorOr<void> release_frame(std::span<const uint8_t> in)
    {
        if (in.size() < 4)
            return refuse(VPU_DEC_RELEASE_FRAME, ERROR_INSUFFICIENT_BUFFER, "no frame-buffer index");
        uint32_t index = word(in, RELEASE_REQ_INDEX);
        if (!m_slots.release(index))
            return refuse(VPU_DEC_RELEASE_FRAME, ERROR_INVALID_PARAMETER, "not a frame buffer on display");
        return {};
    }

    ErrorOr<void> close(std::span<uint8_t> out, DWORD& bytes_returned)
    {
        if (m_phase == Phase::Closed)
            return refuse(VPU_DEC_CLOSE, ERROR_NOT_READY, "not initialised");
        m_decoder.reset();
        m_types.reset();
        m_ready.clear();
        m_slots.reset(0);
        m_phase = Phase::Closed;
        if (out.size() >= k_decode_result_size) {
            std::memset(out.data(), 0, k_decode_result_size);
            bytes_returned = k_decode_result_size;
        }
        return {};
    }

    std::mutex m_decode_lock;
    Phase m_phase { Phase::Closed };
    uint32_t m_standard { 0 };
    AVCodecID m_codec_id { AV_CODEC_ID_NONE };
    uint32_t m_first_bitstream { 0 };
    uint32_t m_bitstream_size { 0 };
    uint32_t m_stream_width { 0 }; // from the caller's media type
    uint32_t m_stream_height { 0 };
    enum class Form {
        Plain,         // an elementary stream libavcodec takes as it is
        Vc1SimpleMain, // sequence layer and frame headers
        Vc1Advanced,   // start codes, sequence header and entry point in band
        RealVideo,     // RealVideo samples (header, then the container's packet)
    };
    Form m_form { Form::Plain };
    std::vector<uint8_t> m_setup; // the decoder's set-up data (VC-1 sequence header, RealVideo codec data)
    uint32_t m_decode_width { 0 };  // the size the decoder is opened with
    uint32_t m_decode_height { 0 };
    devices::vcu::SimpleMainFlags m_vc1_flags;
    devices::vcu::RealVideoVersion m_rv_version { devices::vcu::RealVideoVersion::RV10 };
    uint32_t m_width { 0 }; // from the sequence header: the picture written into a frame buffer
    uint32_t m_height { 0 };
    uint32_t m_display_width { 0 }; // what the stream shows of it (its crop applied)
    uint32_t m_display_height { 0 };
    std::optional<Sampling> m_sampling; // of the registered sequence, when known
    uint32_t m_aligned_width { 0 };
    uint32_t m_aligned_height { 0 };
    uint32_t m_frame_size { 0 };
    uint32_t m_min_count { 0 };
    uint32_t m_frame_base { 0 };
    ContextPtr m_decoder;
    std::unique_ptr<devices::vcu::PictureTypeReader> m_types;
    std::deque<FramePtr> m_ready; // pictures out of libavcodec, not yet reported
    bool m_draining { false };
    bool m_shown_top_field_first { false }; // of the picture show_next reported last
    uint64_t m_next_sequence { 0 };
    FrameSlots m_slots; // also touched by RELEASE_FRAME from other threads
};

class VideoCodec final : public host::StreamDriver {
public:
    ErrorOr<std::unique_ptr<host::StreamOpen>> open(DWORD, DWORD) override
    {
        return std::unique_ptr<host::StreamOpen>(new VideoCodecOpen());
    }
};

} // namespace

HOST_STREAM_DRIVER(u"VCU1:", VideoCodec);
