// The request protocol of the video codec "VCU1:": its I/O control codes, codec standard indexes and
// the layouts of its request and result buffers. The decoder library (vdecoder/) sends these
// requests and the codec model (devices/vcu/) answers them; both take every code and word from
// here. All buffers are arrays of little-endian 32-bit words; the word indexes below are what each
// side reads or writes (byte offset = word index × 4).
#pragma once

#include "windef.h"

// ---- requests -----------------------------------------------------------------------------------
//
// | code       | request                   | input                          | output                   |
// |------------|---------------------------|--------------------------------|--------------------------|
// | 0x00223ED0 | VPU_MEM_REQUEST           | 24-byte memory request         | none (answered in place) |
// | 0x00223F74 | VPU_DEC_INIT              | 80-byte init request           | none                     |
// | 0x00223F78 | VPU_DEC_SEQ_HEADER        | 4 bytes: bitstream length      | 104-byte SequenceInfo    |
// | 0x00223F80 | VPU_DEC_REG_FRAME_BUFFER  | 20-byte frame-buffer request   | none                     |
// | 0x00223F98 | VPU_DEC_DECODE            | 36-byte decode request         | 232-byte DecodeResult    |
// | 0x00223F9C | VPU_DEC_RELEASE_FRAME     | 4 bytes: frame-buffer index    | none                     |
// | 0x00223FBC | VPU_DEC_CLOSE             | none                           | 232 bytes (zeros)        |
//
// VPU_MEM_REQUEST is answered by the display device "MSC0:" too.
constexpr DWORD VPU_MEM_REQUEST = 0x00223ED0;
constexpr DWORD VPU_DEC_INIT = 0x00223F74;
constexpr DWORD VPU_DEC_SEQ_HEADER = 0x00223F78;
constexpr DWORD VPU_DEC_REG_FRAME_BUFFER = 0x00223F80;
constexpr DWORD VPU_DEC_DECODE = 0x00223F98;
constexpr DWORD VPU_DEC_RELEASE_FRAME = 0x00223F9C;
constexpr DWORD VPU_DEC_CLOSE = 0x00223FBC;

enum CodecStandard : DWORD {
    STD_AVC = 0,
    STD_VC1 = 1,
    STD_MPEG2 = 2,
    STD_MPEG4 = 3,
    STD_H263 = 4,
    STD_DIV3 = 5,
    STD_RV = 6,
};

// ---- memory request (24 bytes; the device writes its answer into the same buffer) ---------------
constexpr DWORD MEM_COMMAND_FREE = 0;
constexpr DWORD MEM_COMMAND_ALLOCATE = 1;
struct VPU_MEM_REQUEST_BLOCK {
    DWORD dwPool;
    DWORD dwCommand;
    DWORD dwPhysical; // result of allocate; given for free
    DWORD dwVirtual;  // in the caller's address space
    DWORD dwSize;     // allocate; 0 for free
    DWORD dwResult;   // nonzero: done (0 on entry)
};

// ---- init request (80 bytes, VPU_DEC_INIT) -------------------------------------------------------
//
// Words 0 to 2 and 17 to 19 are not filled by the decoder (they stay 0) and not read by the model.
enum InitRequestWord : DWORD {
    INIT_STANDARD = 3,          // CodecStandard, from the input type; the model picks its decoder by it
    INIT_BITSTREAM = 4,         // physical address of the first bitstream (after the decoder's rewrite);
                                // the model reads the sequence header there at SEQ_HEADER
    INIT_BITSTREAM_VIRTUAL = 5, // the same in the decoder's address space; the model reads only physical
                                // addresses, as the hardware does
    INIT_BITSTREAM_SIZE = 6,    // size of the bitstream buffer; the model refuses longer bitstreams
    INIT_WIDTH = 7,             // picture size from the media type: the size DivX 3 and RealVideo 1 and 2
    INIT_HEIGHT = 8,            // are decoded at (their bitstreams carry none)
    // Words 9 and 12 to 16: settings of the player's codec driver that the codec's documentation
    // gives no meaning and that nothing in this system varies. The decoder sends in every init the
    // values that driver is started with on the player (below); the model reads none of them and
    // decodes the same whatever they hold.
    INIT_OPTION_9 = 9,          // 0
    INIT_WORK_AREA = 10,        // physical address of work area 1: H.264 only (the input allocator's
    INIT_WORK_SIZE = 11,        // reserve), else 0 and 0; the model checks it lies in physical memory
    INIT_OPTION_12 = 12,        // 0
    INIT_OPTION_13 = 13,        // 0
    INIT_OPTION_14 = 14,        // 1
    INIT_OPTION_15 = 15,        // 1
    INIT_OPTION_16 = 16,        // 0
    INIT_WORDS = 20,
};

// ---- SequenceInfo (104 bytes, answer to VPU_DEC_SEQ_HEADER) -------------------------------------
enum SequenceInfoWord : DWORD {
    SEQ_WIDTH = 0,          // the picture written at the frame buffer's origin: the coded picture
    SEQ_HEIGHT = 1,         // where the stream crops it (then the crop words say how), else the shown one
    SEQ_FRAME_RATE = 2,     // pictures per second, rounded; 0 when the stream does not say
    SEQ_MIN_FRAME_COUNT = 3, // frame buffers REG_FRAME_BUFFER must give at least
    SEQ_FRAME_SIZE = 4,     // bytes of one frame buffer: NV12 at the aligned size
    SEQ_ALIGNED_WIDTH = 5,  // the frame buffer's size: SEQ_WIDTH and SEQ_HEIGHT rounded up to 16; the
    SEQ_ALIGNED_HEIGHT = 6, // width is the luma line stride, the chroma plane follows aligned lines
    SEQ_CROP_LEFT = 7,
    SEQ_CROP_RIGHT = 8,
    SEQ_CROP_TOP = 9,
    SEQ_CROP_BOTTOM = 10,
    SEQ_REORDER_DEPTH = 16, // pictures the codec holds back to hand them out in display order
                            // (the decoder logs it as the last number of its "MinCount=" line)
    SEQ_SCAN = 24,          // 0: pictures come out as frames
    SEQ_REFUSAL = 25,       // why the sequence was refused (SequenceRefusal); written also when the request fails
    SEQ_WORDS = 26,
};

// SEQ_REFUSAL: a sequence the codec cannot decode makes VPU_DEC_SEQ_HEADER fail; this word says why.
enum SequenceRefusal : DWORD {
    SEQ_REFUSAL_NONE = 0,
    SEQ_REFUSAL_UNREADABLE = 1,    // no sequence header the codec can read in the bitstream
    SEQ_REFUSAL_CHROMA_FORMAT = 2, // not 4:2:0 (4:2:2, 4:4:4, monochrome)
    SEQ_REFUSAL_BIT_DEPTH = 3,     // more than 8 bits per sample
    SEQ_REFUSAL_PICTURE_SIZE = 4,  // a side outside VCU_MIN_SIDE..VCU_MAX_SIDE
};
// The picture sizes the codec decodes, each side in pixels.
constexpr DWORD VCU_MIN_SIDE = 16;
constexpr DWORD VCU_MAX_SIDE = 4096;

// ---- one-word requests ----------------------------------------------------------------------------
//
// VPU_DEC_SEQ_HEADER and VPU_DEC_RELEASE_FRAME each take a single word, which the decoder sends as
// one DWORD.
enum SingleWordRequest : DWORD {
    SEQ_REQ_LENGTH = 0,    // VPU_DEC_SEQ_HEADER: bytes of the first bitstream (the one INIT named)
    RELEASE_REQ_INDEX = 0, // VPU_DEC_RELEASE_FRAME: the frame buffer the program is done with
};

// ---- frame-buffer request (20 bytes, VPU_DEC_REG_FRAME_BUFFER) ----------------------------------
enum FrameBufferRequestWord : DWORD {
    FB_PHYSICAL_BASE = 0, // the pool of frame buffers, one after the other at SEQ_FRAME_SIZE bytes
    FB_VIRTUAL_BASE = 1,  // the same in the decoder's address space; not read by the model
    FB_COUNT = 2,         // at least SEQ_MIN_FRAME_COUNT
    FB_WORK_AREA = 3,     // physical address of work area 2: H.264 only (behind work area 1 in the
    FB_WORK_SIZE = 4,     // input allocator's reserve), else 0 and 0; the model checks it lies in memory
    FB_WORDS = 5,
};

// ---- decode request (36 bytes, VPU_DEC_DECODE) ---------------------------------------------------
//
// Words 3 to 5 are not filled by the decoder (they stay 0) and not read by the model.
enum DecodeRequestWord : DWORD {
    DEC_REQ_BITSTREAM = 0,         // physical address of the sample's bitstream; the model reads it
    DEC_REQ_BITSTREAM_VIRTUAL = 1, // the same in the decoder's address space; not read by the model
    DEC_REQ_LENGTH = 2,            // bytes of bitstream; 0: end of stream, the held pictures come out
    // Settings of the player's codec driver without a documented meaning, like INIT_OPTION_9: the
    // decoder sends 0 in all three with every sample, as that driver is driven on the player; the
    // model reads none of them.
    DEC_REQ_OPTION_6 = 6,
    DEC_REQ_OPTION_7 = 7,
    DEC_REQ_OPTION_8 = 8,
    DEC_REQ_WORDS = 9,
};

// ---- DecodeResult (232 bytes) --------------------------------------------------------------------
enum DecodeResultWord : DWORD {
    DEC_PICTURE_TYPE = 0,   // of the picture just decoded
    DEC_DISPLAY_INDEX = 1,  // frame buffer to display now
    DEC_DECODED_INDEX = 2,  // frame buffer just decoded; negative when none
    DEC_DISPLAY_STATUS = 3, // 1: a picture is ready for display
    DEC_DECODE_STATUS = 4,  // 1: a picture was decoded
    // 1: the bitstream begins a new sequence (another picture size) that the registered frame
    // buffers were not made for. It was not taken: nothing was decoded from it. The pictures of the
    // old sequence still held come out with length-0 decodes; then CLOSE, and INIT, SEQ_HEADER and
    // REG_FRAME_BUFFER again with this same bitstream, which is the new sequence's first picture.
    DEC_SEQUENCE_CHANGE = 5,
    DEC_SCAN = 15,          // when SEQ_SCAN is not 0: 1 for a picture whose top field comes first, 0 bottom
    DEC_RV_TIME = 17,       // STD_RV: the decoded picture's own time, 13 bits of milliseconds
    DEC_LUMA = 40,          // physical address of the displayed picture's luma plane
    DEC_CHROMA = 41,        // and of its interleaved Cb/Cr plane
    DEC_WORDS = 58,
};
constexpr DWORD PICTURE_TYPE_I = 0;
constexpr DWORD PICTURE_TYPE_P = 1;
constexpr DWORD PICTURE_TYPE_B = 2;

// ---- STD_RV input: one RealVideo sample per bitstream ---------------------------------------------
//
// The decoder hands RealVideo samples on unchanged, so the layout the file source writes is the
// codec's input form:
//
// | offset  | bytes | content                                                                      |
// |---------|-------|------------------------------------------------------------------------------|
// | 0       | 4     | version: the characters "RV10", "RV20", "RV30" or "RV40" in this order       |
// | 4       | 4     | n: length of the stream's codec data (the container's type-specific data)    |
// | 8       | n     | the codec data                                                               |
// | 8 + n   | 4     | the container's time of the packet in milliseconds                          |
// | 12 + n  | rest  | the container's video packet: slice count − 1 (1 byte), per slice 8 bytes    |
// |         |       | (32-bit 1 and the slice's offset in the data), then the slices' data         |
constexpr DWORD RV_SAMPLE_FIXED_BYTES = 12;
constexpr DWORD RV_MAX_CODEC_DATA = 4096;
