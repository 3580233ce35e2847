// "VCU1:" driven request by request, as the decoder filter drives it, on clips made at test time:
// every displayed picture equals ffmpeg's own decode of the clip (per-picture checksums in display
// order), decode and display indexes pair up, frame buffers stay the program's until released (also
// when released from another thread), and bad requests get failure answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "media_clips.h"
#include "video_input_allocator.h"
#include "vcu_protocol.h"
#include "video_codec.h"
#include "windows.h"

namespace {

// One test stream and what is expected of it. The source and encoding strings go to make_clip; the
// width and height are given to INIT and are also the size the codec must report as shown.
struct Clip {
    const char* name;
    uint32_t standard;
    const char* file;
    const char* source;
    const char* encoding;
    uint32_t width, height;
    bool has_b_pictures;
    bool realvideo = false; // samples in the RealVideo input form
};

const Clip k_h264 { "H.264 with B pictures", STD_AVC, "b.h264", "testsrc2=size=128x72:rate=25",
    "-t 1.2 -c:v libx264 -preset fast -bf 2 -g 12 -pix_fmt yuv420p", 128, 72, true };
// The last entry must stay a RealVideo 2 clip: the RealVideo test takes the table's last element
// and builds its wrong-version sample by writing another tag into it.
const Clip k_clips[] = {
    k_h264,
    { "MPEG-4 part 2", STD_MPEG4, "b.m4v", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg4 -bf 2 -g 12", 176, 144, true },
    { "MPEG-2", STD_MPEG2, "b.m2v", "testsrc2=size=160x120:rate=25", "-t 1 -c:v mpeg2video -bf 2 -g 12", 160, 120, true },
    { "DivX 3", STD_DIV3, "div3.avi", "testsrc=size=160x120:rate=25", "-t 1 -c:v msmpeg4 -vtag DIV3 -g 12", 160, 120, false },
    { "RealVideo 1", STD_RV, "rv10.rm", "testsrc=size=176x144:rate=25", "-t 1 -c:v rv10 -g 12", 176, 144, false, true },
    { "RealVideo 2", STD_RV, "rv20.rm", "testsrc=size=176x144:rate=25", "-t 1 -c:v rv20 -g 12", 176, 144, false, true },
};

// RealVideo samples carry a header of their own in front of the picture data, so they need a
// different reader from the other streams.
std::vector<std::vector<uint8_t>> pictures_of(const Clip& clip, const std::filesystem::path& path)
{
    return clip.realvideo ? media_test::realvideo_samples(path) : media_test::compressed_pictures(path);
}

// One open of the codec with its bitstream buffer (pool 0 of the codec) and frame buffers (pool 0 of
// the display device), as the decoder and the renderer's allocator get them.
class Session {
public:
    // The allocation is checked with EXPECT because the ASSERT macros return from the function,
    // which a constructor does not allow.
    Session()
    {
        vcu = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        msc = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // The extra CODEC_RESERVE bytes lie behind the bitstream part. For H.264, init() places
        // the work area at the start of them.
        bitstream = { 0, MEM_COMMAND_ALLOCATE, 0, 0, BITSTREAM_BUFFER_SIZE + VideoInputAllocator::CODEC_RESERVE, 0 };
        EXPECT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &bitstream, sizeof bitstream, nullptr, 0, nullptr, nullptr));
    }
    ~Session()
    {
        // dwResult is nonzero only once the device has granted the block, so a session that never
        // registered frames skips this. A test that frees the frames itself must clear the record,
        // or they would be freed a second time here.
        if (frames.dwResult) {
            VPU_MEM_REQUEST_BLOCK back { 0, MEM_COMMAND_FREE, frames.dwPhysical, frames.dwVirtual, 0, 0 };
            DeviceIoControl(msc, VPU_MEM_REQUEST, &back, sizeof back, nullptr, 0, nullptr, nullptr);
        }
        VPU_MEM_REQUEST_BLOCK back { 0, MEM_COMMAND_FREE, bitstream.dwPhysical, bitstream.dwVirtual, 0, 0 };
        DeviceIoControl(vcu, VPU_MEM_REQUEST, &back, sizeof back, nullptr, 0, nullptr, nullptr);
        CloseHandle(vcu);
        CloseHandle(msc);
    }

    // Each picture overwrites the buffer from its start, so one picture is there at a time. The
    // caller keeps it within the buffer's size.
    void put(const std::vector<uint8_t>& picture)
    {
        std::memcpy(reinterpret_cast<void*>(uintptr_t(bitstream.dwVirtual)), picture.data(), picture.size());
    }

    // Sends two requests, INIT and then SEQ_HEADER, and fails if either does, with the reason in
    // GetLastError. After a refused SEQ_HEADER the codec is still initialised and needs
    // VPU_DEC_CLOSE before another INIT. The picture used for the header is not consumed: the
    // tests decode it again as the first one.
    BOOL init(uint32_t standard, const std::vector<uint8_t>& first, uint32_t width, uint32_t height)
    {
        put(first);
        uint32_t request[INIT_WORDS] = {};
        request[INIT_STANDARD] = standard;
        request[INIT_BITSTREAM] = bitstream.dwPhysical;
        request[INIT_BITSTREAM_VIRTUAL] = bitstream.dwVirtual;
        request[INIT_BITSTREAM_SIZE] = BITSTREAM_BUFFER_SIZE;
        request[INIT_WIDTH] = width;
        request[INIT_HEIGHT] = height;
        // Of the standards used here, just H.264 gets a work area; the others pass zero for
        // address and size.
        request[INIT_WORK_AREA] = standard == STD_AVC ? bitstream.dwPhysical + BITSTREAM_BUFFER_SIZE : 0;
        request[INIT_WORK_SIZE] = standard == STD_AVC ? WORK_AREA1_SIZE : 0;
        request[INIT_OPTION_14] = request[INIT_OPTION_15] = 1;
        if (!DeviceIoControl(vcu, VPU_DEC_INIT, request, sizeof request, nullptr, 0, nullptr, nullptr))
            return FALSE;
        uint32_t length = uint32_t(first.size());
        return DeviceIoControl(vcu, VPU_DEC_SEQ_HEADER, &length, 4, sequence, sizeof sequence, nullptr, nullptr);
    }

    // Needs a successful init(), since the size of a buffer comes from the sequence words. All
    // buffers are one block, with buffer i at the base plus i times the frame size. For the 128x72
    // clip a buffer is 128 * 80 * 3 / 2 = 15360 bytes, so buffer 2 starts at 30720. An earlier
    // block must be freed first, because its record is overwritten.
    BOOL register_frames(uint32_t count)
    {
        this->count = count;
        frames = { 0, MEM_COMMAND_ALLOCATE, 0, 0, count * sequence[SEQ_FRAME_SIZE], 0 };
        if (!DeviceIoControl(msc, VPU_MEM_REQUEST, &frames, sizeof frames, nullptr, 0, nullptr, nullptr))
            return FALSE;
        uint32_t request[FB_WORDS] = {};
        request[FB_PHYSICAL_BASE] = frames.dwPhysical;
        request[FB_VIRTUAL_BASE] = frames.dwVirtual;
        request[FB_COUNT] = count;
        return DeviceIoControl(vcu, VPU_DEC_REG_FRAME_BUFFER, request, sizeof request, nullptr, 0, nullptr, nullptr);
    }

    // Length 0: end of stream.
    BOOL decode(const std::vector<uint8_t>& picture)
    {
        // An empty picture leaves the buffer's bytes alone and sends length 0. The result words
        // are overwritten by the next decode, so a caller uses the displayed index before calling
        // again.
        if (!picture.empty())
            put(picture);
        uint32_t request[DEC_REQ_WORDS] = {};
        request[DEC_REQ_BITSTREAM] = bitstream.dwPhysical;
        request[DEC_REQ_BITSTREAM_VIRTUAL] = bitstream.dwVirtual;
        request[DEC_REQ_LENGTH] = uint32_t(picture.size());
        return DeviceIoControl(vcu, VPU_DEC_DECODE, request, sizeof request, result, sizeof result, nullptr, nullptr);
    }

    // The index is the caller's to give back only between the display of that buffer and its
    // release; outside that time the codec answers ERROR_INVALID_PARAMETER.
    BOOL release(uint32_t index) { return DeviceIoControl(vcu, VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, nullptr, nullptr); }

    std::string displayed_checksum() const
    {
        // The picture the stream shows: the frame buffer's picture less the crop words.
        uint32_t stride = (sequence[SEQ_WIDTH] + 15) & ~15u;
        // Luma moves by whole rows and single bytes. The chroma plane has half as many rows and
        // holds interleaved pairs, so its row offset is halved and its column offset made even.
        // With a crop of 4 rows and 3 columns, luma starts at 4 * stride + 3 and chroma at 2 *
        // stride + 2.
        uint32_t left = sequence[SEQ_CROP_LEFT], top = sequence[SEQ_CROP_TOP];
        return media_test::nv12_checksum(result[DEC_LUMA] + top * stride + left, result[DEC_CHROMA] + top / 2 * stride + (left & ~1u), stride,
            shown_width(), shown_height());
    }

    // The crop words count inward from each edge. Both sizes are meaningful after a successful
    // init().
    uint32_t shown_width() const { return sequence[SEQ_WIDTH] - sequence[SEQ_CROP_LEFT] - sequence[SEQ_CROP_RIGHT]; }
    uint32_t shown_height() const { return sequence[SEQ_HEIGHT] - sequence[SEQ_CROP_TOP] - sequence[SEQ_CROP_BOTTOM]; }

    HANDLE vcu, msc;
    // Both records start zeroed. For the frames this matters to the destructor, which reads a zero
    // dwResult as nothing to free.
    VPU_MEM_REQUEST_BLOCK bitstream {}, frames {};
    uint32_t count { 0 };
    uint32_t sequence[SEQ_WORDS] {};
    // Signed, because a decoded index of -1 means that no picture was decoded.
    int32_t result[DEC_WORDS] {};
};

struct Decoded {
    std::vector<std::string> checksums; // in display order
    std::vector<uint32_t> types;        // in decode order
    std::vector<int32_t> decoded;       // in decode order
    std::vector<int32_t> displayed;     // in display order
    std::vector<std::string> faults;
};

// Decodes every picture and then the end of stream, checking the pairing of indexes on the way:
// every displayed buffer was reported decoded and not yet displayed. Displayed buffers are released
// at once unless `hold` says otherwise (by display position).
Decoded decode_all(Session& session, const std::vector<std::vector<uint8_t>>& pictures,
    const std::function<bool(size_t)>& hold = [](size_t) { return false; })
{
    // Two sets follow who may touch a buffer. An index enters pending when the codec decodes into
    // it and leaves when it is displayed; it enters held if the caller keeps it. An index in
    // either set must not come back as the target of a new decode.
    Decoded out;
    std::set<int32_t> pending;
    std::set<int32_t> held;
    auto take_display = [&] {
        if (session.result[DEC_DISPLAY_STATUS] != 1)
            return;
        int32_t index = session.result[DEC_DISPLAY_INDEX];
        // Erase returns 0 when the index was not pending, which catches a buffer displayed twice
        // as well as one never decoded.
        if (!pending.erase(index))
            out.faults.push_back("displayed " + std::to_string(index) + " that was not decoded");
        out.displayed.push_back(index);
        // The checksum comes before the release, since the codec may write the next picture into a
        // released buffer at once.
        out.checksums.push_back(session.displayed_checksum());
        // The position counts from 0 in display order. The index has already been added, so the
        // first picture gives 1 - 1 = 0.
        if (hold(out.displayed.size() - 1))
            held.insert(index);
        else if (!session.release(uint32_t(index)))
            out.faults.push_back("release of " + std::to_string(index) + " refused");
    };
    for (auto& picture : pictures) {
        // A refused picture is noted and skipped without reading the result, and decoding goes on.
        // One bad picture thus adds one fault and the rest of the stream is still checked.
        if (!session.decode(picture)) {
            out.faults.push_back("decode refused, error " + std::to_string(GetLastError()));
            continue;
        }
        if (session.result[DEC_DECODE_STATUS] == 1) {
            int32_t index = session.result[DEC_DECODED_INDEX];
            // The insertion fails if the index is already pending, meaning a decoded picture was
            // overwritten before it was shown.
            if (!pending.insert(index).second)
                out.faults.push_back("decoded into " + std::to_string(index) + " while it was the codec's");
            if (held.count(index))
                out.faults.push_back("decoded into " + std::to_string(index) + " while the program held it");
            out.decoded.push_back(index);
            out.types.push_back(uint32_t(session.result[DEC_PICTURE_TYPE]));
        }
        // Runs whatever the decode status was, because one call can show an earlier picture
        // without decoding a new one. It comes after the insertion because a call may also show
        // the very picture it just decoded.
        take_display();
    }
    // With B pictures some decoded pictures are still waiting at the end. Each empty decode gives
    // out one more, and the first without a display ends the loop. The limit of 64 keeps a codec
    // that never stops displaying from hanging the test.
    for (int i = 0; i < 64 && session.decode({}) && session.result[DEC_DISPLAY_STATUS] == 1; ++i)
        take_display();
    if (!pending.empty())
        out.faults.push_back(std::to_string(pending.size()) + " decoded pictures never displayed");
    return out;
}

} // namespace

TEST(VideoCodec, DisplayedPicturesEqualTheReferenceDecode)
{
    for (auto& clip : k_clips) {
        SCOPED_TRACE(clip.name);
        auto path = media_test::make_clip(clip.file, clip.source, clip.encoding);
        auto reference = media_test::reference_checksums(path);
        auto pictures = pictures_of(clip, path);
        // The clips last at least a second at 25 pictures a second. Fewer than 20 references would
        // mean the clip was not made properly, and comparing it would prove little.
        ASSERT_GE(reference.size(), 20u);
        ASSERT_FALSE(pictures.empty());

        // A session for each clip, so its memory is given back before the next clip allocates.
        Session session;
        ASSERT_TRUE(session.init(clip.standard, pictures[0], clip.width, clip.height)) << GetLastError();
        EXPECT_EQ(session.shown_width(), clip.width);
        EXPECT_EQ(session.shown_height(), clip.height);
        // The frame buffer: the picture's size rounded up to 16 (72 lines are 80, 120 are 128).
        uint32_t aligned_width = (session.sequence[SEQ_WIDTH] + 15) & ~15u, aligned_height = (session.sequence[SEQ_HEIGHT] + 15) & ~15u;
        EXPECT_EQ(session.sequence[SEQ_ALIGNED_WIDTH], aligned_width);
        EXPECT_EQ(session.sequence[SEQ_ALIGNED_HEIGHT], aligned_height);
        // One byte of luma for each pixel and half as much chroma: 160x120 is stored as 160 * 128
        // * 3 / 2 = 30720 bytes.
        EXPECT_EQ(session.sequence[SEQ_FRAME_SIZE], aligned_width * aligned_height * 3 / 2);
        EXPECT_EQ(session.sequence[SEQ_SCAN], 0u); // progressive: scan mode 1
        // The four extra buffers give the codec free ones to decode into while displayed pictures
        // are being released.
        ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4)) << GetLastError();

        auto decoded = decode_all(session, pictures);
        // Comparing with an empty list makes a failure print the faults themselves and not just
        // their number.
        EXPECT_EQ(decoded.faults, std::vector<std::string>());
        EXPECT_EQ(decoded.checksums, reference);
        // The first picture is an I picture; B pictures are reported in decode order where the clip
        // has them, and then display order differs from decode order.
        ASSERT_FALSE(decoded.types.empty());
        EXPECT_EQ(decoded.types[0], PICTURE_TYPE_I);
        // How many B pictures there are is the encoder's choice, so just their presence is
        // compared. This works both ways: a clip without them must not report any.
        bool any_b = std::count(decoded.types.begin(), decoded.types.end(), PICTURE_TYPE_B) > 0;
        EXPECT_EQ(any_b, clip.has_b_pictures);
        EXPECT_EQ(decoded.decoded.size(), decoded.displayed.size());

        uint32_t none[DEC_WORDS];
        EXPECT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
    }
}

TEST(VideoCodec, AHeldFrameBufferIsNeverWritten)
{
    auto path = media_test::make_clip(k_h264.file, k_h264.source, k_h264.encoding);
    auto reference = media_test::reference_checksums(path);
    auto pictures = media_test::compressed_pictures(path);
    Session session;
    ASSERT_TRUE(session.init(STD_AVC, pictures[0], 128, 72));
    ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));

    // The renderer keeps the third picture on screen for the whole clip.
    auto decoded = decode_all(session, pictures, [](size_t position) { return position == 2; });
    EXPECT_EQ(decoded.faults, std::vector<std::string>());
    // There must be a third picture to hold and at least one shown after it, or holding the buffer
    // would test nothing.
    ASSERT_GT(decoded.displayed.size(), 3u);
    int32_t held = decoded.displayed[2];
    EXPECT_EQ(decoded.checksums, reference);
    // The picture is read again straight from the held buffer after the whole clip has been
    // decoded. Each buffer is 15360 bytes, with 128 * 80 = 10240 of luma before the chroma: index
    // 3 starts at offset 46080 and its chroma at 56320. Any write during the hold would change the
    // checksum from the third reference.
    auto still = media_test::nv12_checksum(session.frames.dwPhysical + uint32_t(held) * session.sequence[SEQ_FRAME_SIZE],
        session.frames.dwPhysical + uint32_t(held) * session.sequence[SEQ_FRAME_SIZE] + 128 * 80, 128, 128, 72);
    EXPECT_EQ(still, reference[2]);
    EXPECT_TRUE(session.release(uint32_t(held)));
    // The first release gave the buffer back to the codec, so the program has nothing left to
    // release under that index.
    EXPECT_FALSE(session.release(uint32_t(held)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(VideoCodec, ReleasesFromAnotherThreadDuringDecoding)
{
    auto path = media_test::make_clip(k_h264.file, k_h264.source, k_h264.encoding);
    auto reference = media_test::reference_checksums(path);
    auto pictures = media_test::compressed_pictures(path);
    Session session;
    ASSERT_TRUE(session.init(STD_AVC, pictures[0], 128, 72));
    // As few buffers as the codec accepts: the decoding thread often waits for the releasing one.
    ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT]));

    std::mutex lock;
    std::deque<uint32_t> to_release;
    std::atomic<bool> done { false };
    std::atomic<int> refused { 0 };
    std::thread releaser([&] {
        while (!done || !to_release.empty()) {
            std::optional<uint32_t> index;
            {
                std::lock_guard guard(lock);
                if (!to_release.empty()) {
                    index = to_release.front();
                    to_release.pop_front();
                }
            }
            if (!index) {
                std::this_thread::yield();
                continue;
            }
            // The release is sent after the lock is dropped, so the decoding thread can queue
            // another index while the codec handles this one.
            if (!session.release(*index))
                ++refused;
        }
    });
    std::vector<std::string> checksums;
    auto take = [&] {
        if (session.result[DEC_DISPLAY_STATUS] != 1)
            return;
        // The checksum is taken before the index is queued: from then on the other thread may
        // release the buffer and the codec may overwrite it.
        checksums.push_back(session.displayed_checksum());
        std::lock_guard guard(lock);
        to_release.push_back(uint32_t(session.result[DEC_DISPLAY_INDEX]));
    };
    int busy = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!session.decode(pictures[i])) {
            // No free buffer yet: the input was not consumed, so it is given again.
            ASSERT_EQ(GetLastError(), DWORD(ERROR_BUSY));
            ++busy;
            // Cancels the loop's own increment so that the same picture is sent again. Skipping it
            // would leave a gap in the stream and spoil the pictures that depend on it.
            --i;
            std::this_thread::yield();
            continue;
        }
        take();
    }
    while (session.decode({}) && session.result[DEC_DISPLAY_STATUS] == 1)
        take();
    done = true;
    releaser.join();
    // Read after the join, when no other thread can still add to it.
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(checksums, reference);
}

TEST(VideoCodec, RefusesRequestsOutOfOrderAndBadInput)
{
    auto path = media_test::make_clip(k_h264.file, k_h264.source, k_h264.encoding);
    auto pictures = media_test::compressed_pictures(path);
    Session session;
    auto vcu = session.vcu;
    uint32_t result[DEC_WORDS];
    uint32_t info[SEQ_WORDS];
    // Matches the 100 bytes of garbage written to the bitstream buffer further down, so the header
    // request covers exactly those.
    uint32_t length = 100;
    uint32_t decode_request[DEC_REQ_WORDS] = {};
    decode_request[DEC_REQ_BITSTREAM] = session.bitstream.dwPhysical;
    decode_request[DEC_REQ_LENGTH] = 100;
    auto frame_request = [](uint32_t physical, uint32_t count) {
        std::vector<uint32_t> request(FB_WORDS, 0);
        request[FB_PHYSICAL_BASE] = physical;
        request[FB_COUNT] = count;
        return request;
    };
    auto eight_frames = frame_request(0x40000000, 8);
    uint32_t index = 0;
    auto init_request = [&](uint32_t standard, uint32_t physical) {
        std::vector<uint32_t> request(INIT_WORDS, 0);
        request[INIT_STANDARD] = standard;
        request[INIT_BITSTREAM] = physical;
        request[INIT_BITSTREAM_SIZE] = BITSTREAM_BUFFER_SIZE;
        request[INIT_WIDTH] = 128;
        request[INIT_HEIGHT] = 72;
        return request;
    };

    // Before INIT, nothing but INIT (and memory requests).
    struct Case {
        const char* what;
        DWORD code;
        void* in;
        DWORD in_size;
        void* out;
        DWORD out_size;
        DWORD error;
    };
    // Sizes are in bytes, so the 36 of a decode request are nine 32-bit words. RELEASE_FRAME
    // differs from the other decoder requests in this list: with no decoder open it answers
    // ERROR_INVALID_PARAMETER, as for any index the program does not hold.
    std::vector<Case> closed = {
        { "SEQ_HEADER before INIT", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_NOT_READY },
        { "REG_FRAME_BUFFER before INIT", VPU_DEC_REG_FRAME_BUFFER, eight_frames.data(), 20, nullptr, 0, ERROR_NOT_READY },
        { "DECODE before INIT", VPU_DEC_DECODE, decode_request, 36, result, sizeof result, ERROR_NOT_READY },
        { "RELEASE_FRAME before INIT", VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, ERROR_INVALID_PARAMETER },
        { "CLOSE before INIT", VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, ERROR_NOT_READY },
        { "unknown request", 0x00223FA0, nullptr, 0, nullptr, 0, ERROR_NOT_SUPPORTED },
    };
    // These requests need names because the cases keep bare pointers into them. Temporaries would
    // be gone before run() sends them.
    auto short_init = init_request(STD_AVC, session.bitstream.dwPhysical);
    auto outside = init_request(STD_AVC, 0x00001000);
    auto unknown_standard = init_request(9, session.bitstream.dwPhysical);
    closed.push_back({ "short INIT", VPU_DEC_INIT, short_init.data(), 40, nullptr, 0, ERROR_INSUFFICIENT_BUFFER });
    closed.push_back({ "bitstream outside physical memory", VPU_DEC_INIT, outside.data(), 80, nullptr, 0, ERROR_INVALID_ADDRESS });
    closed.push_back({ "unknown standard", VPU_DEC_INIT, unknown_standard.data(), 80, nullptr, 0, ERROR_NOT_SUPPORTED });
    // Sends each case and compares the error, clearing the old one first. A case may assume the
    // state left by the ones before it, so their order counts.
    auto run = [&](const std::vector<Case>& cases) {
        for (auto& c : cases) {
            SetLastError(0);
            EXPECT_FALSE(DeviceIoControl(vcu, c.code, c.in, c.in_size, c.out, c.out_size, nullptr, nullptr)) << c.what;
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        }
    };
    run(closed);

    // Garbage where the sequence header should be: refused; the codec can be closed and started again.
    session.put(std::vector<uint8_t>(100, 0xA5));
    auto good = init_request(STD_AVC, session.bitstream.dwPhysical);
    // INIT succeeds although the garbage is already in the buffer: the content is first judged at
    // SEQ_HEADER. The success also shows that none of the refused requests above left the codec
    // half started.
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_DEC_INIT, good.data(), 80, nullptr, 0, nullptr, nullptr));
    // Runs in order on one initialised codec. The request with too little room for its answer is
    // refused for its size before the garbage is looked at, and after the garbage is refused the
    // codec still counts as having no frame buffers.
    std::vector<Case> initialised = {
        { "INIT twice", VPU_DEC_INIT, good.data(), 80, nullptr, 0, ERROR_NOT_READY },
        { "short SequenceInfo", VPU_DEC_SEQ_HEADER, &length, 4, info, 100, ERROR_INSUFFICIENT_BUFFER },
        { "garbage sequence header", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_INVALID_DATA },
        { "DECODE before REG_FRAME_BUFFER", VPU_DEC_DECODE, decode_request, 36, result, sizeof result, ERROR_NOT_READY },
    };
    run(initialised);
    // A refused sequence header must not stop the codec from closing; the init() that follows
    // shows it can start again.
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, nullptr, nullptr));

    ASSERT_TRUE(session.init(STD_AVC, pictures[0], 128, 72));
    auto too_few = frame_request(0x40000000, session.sequence[SEQ_MIN_FRAME_COUNT] - 1);
    auto off_memory = frame_request(0xE0000000, session.sequence[SEQ_MIN_FRAME_COUNT]);
    // The last case reuses the request with too few buffers but sends 16 bytes of it.
    // ERROR_INSUFFICIENT_BUFFER shows that the length is checked before the count.
    run({
        { "SEQ_HEADER twice", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_NOT_READY },
        { "fewer frame buffers than the minimum", VPU_DEC_REG_FRAME_BUFFER, too_few.data(), 20, nullptr, 0, ERROR_INVALID_PARAMETER },
        { "frame buffers outside physical memory", VPU_DEC_REG_FRAME_BUFFER, off_memory.data(), 20, nullptr, 0, ERROR_INVALID_ADDRESS },
        { "short frame-buffer request", VPU_DEC_REG_FRAME_BUFFER, too_few.data(), 16, nullptr, 0, ERROR_INSUFFICIENT_BUFFER },
    });
    // A valid registration still works after the four refusals, so they changed no state.
    ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));
    uint32_t outside_decode[DEC_REQ_WORDS] = {};
    outside_decode[DEC_REQ_BITSTREAM] = 0xE0000000;
    outside_decode[DEC_REQ_LENGTH] = 100;
    // Nothing has been decoded yet, so buffer 0 exists but was never lent to the program and
    // cannot be released.
    run({
        { "short DecodeResult", VPU_DEC_DECODE, decode_request, 36, result, 200, ERROR_INSUFFICIENT_BUFFER },
        { "bitstream outside physical memory", VPU_DEC_DECODE, outside_decode, 36, result, sizeof result, ERROR_INVALID_ADDRESS },
        { "release of a buffer never displayed", VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, ERROR_INVALID_PARAMETER },
    });

    // Garbage in the middle of a stream: no crash and no picture from it; the stream then goes on.
    // The garbage is refused as data that does not decode, and nothing else goes wrong: every
    // decoded picture is displayed, no buffer is written while it is the program's. The pictures
    // between it and the next key picture may be damaged (their references are); from the key
    // picture on (display position 12, a closed group) every picture is its reference again.
    auto reference = media_test::reference_checksums(path);
    // The numbers below depend on this: 30 pictures, with the second group starting at display
    // position 12.
    ASSERT_EQ(reference.size(), 30u);
    // The 3000 bytes of garbage go in after the first key picture, where later pictures of the
    // group still need earlier ones. All real pictures are kept, so 31 inputs are decoded.
    std::vector<std::vector<uint8_t>> damaged = { pictures[0], std::vector<uint8_t>(3000, 0xFF), pictures[1], pictures[2] };
    for (size_t i = 3; i < pictures.size(); ++i)
        damaged.push_back(pictures[i]);
    auto decoded = decode_all(session, damaged);
    // Exactly one fault is expected, the refusal of the garbage. Any fault from the index
    // bookkeeping in decode_all() would make the lists differ.
    EXPECT_EQ(decoded.faults, std::vector<std::string> { "decode refused, error " + std::to_string(ERROR_INVALID_DATA) });
    ASSERT_GE(decoded.checksums.size(), reference.size() - 12);
    // Counted back from the end, because pictures before the key picture may be missing. The last
    // 30 - 12 = 18 are compared: if 29 were shown, the comparison starts at the 12th of them.
    std::vector<std::string> from_key(decoded.checksums.end() - long(reference.size() - 12), decoded.checksums.end());
    EXPECT_EQ(from_key, std::vector<std::string>(reference.begin() + 12, reference.end()));
    // At most two of the 30 real pictures may be lost to the garbage.
    EXPECT_GE(decoded.checksums.size(), pictures.size() - 2);
    EXPECT_TRUE(DeviceIoControl(vcu, VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, nullptr, nullptr));
}

TEST(VideoCodec, LendsBitstreamMemoryFromItsOwnPool)
{
    HANDLE vcu = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    auto& pool = host::physmem::pool(host::physmem::PoolId::Vcu1Pool0);
    VPU_MEM_REQUEST_BLOCK block { 0, MEM_COMMAND_ALLOCATE, 0, 0, 4 * 1008 + VideoInputAllocator::CODEC_RESERVE, 0 };
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &block, sizeof block, nullptr, 0, nullptr, nullptr));
    EXPECT_GE(block.dwPhysical, pool.base);
    // Added in 64 bits so that a block near the top of the address range cannot wrap and look as
    // if it were inside.
    EXPECT_LE(uint64_t(block.dwPhysical) + block.dwSize, uint64_t(pool.base) + pool.size);
    // The display device has a pool 1 but the codec does not, so the same request that works there
    // must fail here and leave the result word 0.
    VPU_MEM_REQUEST_BLOCK pool1 { 1, MEM_COMMAND_ALLOCATE, 0, 0, 4096, 0 };
    EXPECT_FALSE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &pool1, sizeof pool1, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(pool1.dwResult, 0u);
    VPU_MEM_REQUEST_BLOCK back { 0, MEM_COMMAND_FREE, block.dwPhysical, block.dwVirtual, 0, 0 };
    EXPECT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &back, sizeof back, nullptr, 0, nullptr, nullptr));
    CloseHandle(vcu);
}

// RealVideo: each picture's own time (13 bits of milliseconds; for RealVideo 1 and 2 the container's
// time) in DecodeResult, with the picture type read from its header; samples that are not of the
// form, or of another version than the stream's, are refused.
TEST(VideoCodec, RealVideoPicturesCarryTheirTimesAndTypes)
{
    // The last clip, RealVideo 2. Its version matters for the refusals at the end of the test.
    const Clip& clip = k_clips[std::size(k_clips) - 1];
    auto path = media_test::make_clip(clip.file, clip.source, clip.encoding);
    auto samples = media_test::realvideo_samples(path);
    ASSERT_GE(samples.size(), 25u);
    Session session;
    ASSERT_TRUE(session.init(STD_RV, samples[0], 176, 144)) << GetLastError();
    ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));
    std::vector<uint32_t> times, types;
    for (auto& sample : samples) {
        // This clip has no B pictures, so each sample must be accepted and give one decoded
        // picture.
        ASSERT_TRUE(session.decode(sample)) << GetLastError();
        ASSERT_EQ(session.result[DEC_DECODE_STATUS], 1);
        times.push_back(uint32_t(session.result[DEC_RV_TIME]));
        types.push_back(uint32_t(session.result[DEC_PICTURE_TYPE]));
        if (session.result[DEC_DISPLAY_STATUS] == 1)
            session.release(uint32_t(session.result[DEC_DISPLAY_INDEX]));
    }
    for (size_t i = 0; i < times.size(); ++i) {
        // At 25 pictures a second each lasts 40 ms, so picture 24 has time 960. The mask is the
        // 13-bit limit: picture 205 would be 8200 and come out as 8, though this clip ends well
        // before that.
        EXPECT_EQ(times[i], (i * 40) & 8191) << i;
        EXPECT_EQ(types[i], i % 12 == 0 ? PICTURE_TYPE_I : PICTURE_TYPE_P) << i;
    }

    std::vector<uint8_t> other_version = samples[1];
    // The first four bytes of a sample name its version. Only those change, so the refusal must
    // come from comparing them with the version the stream began with.
    std::memcpy(other_version.data(), "RV10", 4);
    std::vector<uint8_t> codec_data_too_long = samples[1];
    // Byte 4 is the low byte of the codec data length. At 255 or more, the length reaches past the
    // end of the sample.
    codec_data_too_long[4] = 0xFF;
    // Keeps the 12-byte fixed header, the codec data whose length stands in byte 4, and the 9
    // bytes after it, then cuts where the slice data would begin.
    std::vector<uint8_t> no_slice_data(samples[1].begin(), samples[1].begin() + 12 + samples[1][4] + 9);
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        { "another version", other_version },
        { "codec data longer than the sample", codec_data_too_long },
        { "a slice table without slice data", no_slice_data },
        { "shorter than the fixed header", { 'R', 'V', '2', '0', 0 } },
        { "garbage", std::vector<uint8_t>(64, 0xA5) },
    };
    for (auto& [what, bytes] : refused) {
        SetLastError(0);
        EXPECT_FALSE(session.decode(bytes)) << what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << what;
    }
    uint32_t none[DEC_WORDS];
    EXPECT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
}

// ---- VC-1 -----------------------------------------------------------------------------------------
//
// No encoder of Debian's makes VC-1, so these check the forms the decoder prepares at the level of
// the bitstream: sequence layers and headers are read (the size comes from them, and libavcodec's
// decoder takes or refuses the sequence header handed on), and cut or inconsistent forms get failure
// answers. Whether pictures decode right is not shown here.

void put32(std::vector<uint8_t>& out, uint32_t value)
{
    // Lowest byte first whatever the host's own order: 0xC5000000 is stored as 00 00 00 C5.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

// The sequence layer as the decoder writes it in front of the first frame, then a frame header.
std::vector<uint8_t> sequence_layer(std::vector<uint8_t> header, uint32_t width, uint32_t height, uint32_t frame_size = 16)
{
    // Height comes before width. With a 4-byte header the header's length is at offset 4, the
    // header at 8, height at 12, width at 16 and the fixed 12 at 20. Zeros fill 24 to 35, the
    // frame header is at 36 and its data at 44, which makes 60 bytes. The tests below change or
    // cut the layer at these offsets.
    std::vector<uint8_t> out;
    put32(out, 0xC5000000);
    put32(out, uint32_t(header.size()));
    out.insert(out.end(), header.begin(), header.end());
    put32(out, height);
    put32(out, width);
    put32(out, 12);
    out.resize(out.size() + 12, 0);
    put32(out, frame_size);
    put32(out, 0);
    // Sixteen bytes of frame data, matching the default frame_size. A caller that passes another
    // size gets a header that disagrees with the data.
    out.resize(out.size() + 16, 0x5A);
    return out;
}

// Main profile, loop filter, one B picture allowed.
const std::vector<uint8_t> k_main_profile = { 0x40, 0x09, 0x08, 0x11 };
// Simple profile with the old interlaced mode, which libavcodec's decoder refuses.
const std::vector<uint8_t> k_refused_by_the_decoder = { 0x20, 0x00, 0x00, 0x00 };

// The advanced-profile units each begin with 00 00 01 and a type byte: 0F for the sequence header,
// 0E for the entry point, 0D for a frame. They are kept apart so that a test can leave one out.
const std::vector<uint8_t> k_sequence_header = { 0, 0, 1, 0x0F, 0xCA, 0x00, 0x05, 0x70, 0x47, 0x08 }; // advanced, 176x144
const std::vector<uint8_t> k_entry_point = { 0, 0, 1, 0x0E, 0x40, 0x00 };
const std::vector<uint8_t> k_frame = { 0, 0, 1, 0x0D, 0xC0, 0x12, 0x34, 0x56, 0x78 };

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(VideoCodec, Vc1SequenceLayersAndHeadersAreReadOrRefused)
{
    auto layer = sequence_layer(k_main_profile, 176, 144);
    auto short_count = layer;
    // Offset 4 is the low byte of the header length, so 4 becomes 200 in a layer of 60 bytes.
    short_count[4] = 200; // the sequence header would run past the bitstream
    auto no_twelve = layer;
    // 8 bytes of tag and length, 4 of header and 8 of height and width lead to offset 20, where
    // the fixed 12 is stored.
    no_twelve[8 + 4 + 8] = 11;
    auto chroma_422 = k_sequence_header;
    chroma_422[4] = 0xCC; // chroma format 2
    struct Case {
        const char* what;
        std::vector<uint8_t> first;
        uint32_t width, height; // 0: refused
    } const cases[] = {
        // The media type says 320x240: the size must come from the bitstream.
        { "simple/main sequence layer", layer, 176, 144 },
        { "sequence layer cut short", std::vector<uint8_t>(layer.begin(), layer.begin() + 30), 0, 0 },
        { "sequence header length beyond the bitstream", short_count, 0, 0 },
        { "sequence layer without its fixed 12", no_twelve, 0, 0 },
        { "sequence layer of width 0", sequence_layer(k_main_profile, 0, 144), 0, 0 },
        { "a sequence header the decoder refuses", sequence_layer(k_refused_by_the_decoder, 176, 144), 0, 0 },
        { "advanced: sequence header and entry point", joined({ k_sequence_header, k_entry_point, k_frame }), 176, 144 },
        { "advanced: no sequence header", joined({ k_entry_point, k_frame }), 0, 0 },
        { "advanced: no entry point", joined({ k_sequence_header, k_frame }), 0, 0 },
        { "advanced: a frame alone", k_frame, 0, 0 },
        { "advanced: a sequence header the decoder refuses", joined({ chroma_422, k_entry_point, k_frame }), 0, 0 },
        { "neither form", std::vector<uint8_t>(64, 0xA5), 0, 0 },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Session session;
        SetLastError(0);
        // The size given here is wrong on purpose. An accepted case that reported 320x240 would
        // have copied the request and not read the stream.
        BOOL read = session.init(STD_VC1, c.first, 320, 240);
        if (c.width == 0) {
            EXPECT_FALSE(read);
            EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA));
        } else {
            ASSERT_TRUE(read) << GetLastError();
            EXPECT_EQ(session.sequence[SEQ_WIDTH], c.width);
            EXPECT_EQ(session.sequence[SEQ_HEIGHT], c.height);
            // 176 and 144 are multiples of 16, so nothing is added by rounding: 38016 bytes.
            EXPECT_EQ(session.sequence[SEQ_FRAME_SIZE], 176u * 144 * 3 / 2);
            EXPECT_EQ(session.sequence[SEQ_REORDER_DEPTH], 1u) << "B pictures allowed: one held back";
            ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4)) << GetLastError();
        }
        uint32_t none[DEC_WORDS];
        // Closing must succeed for refused cases too, since INIT was accepted and just the header
        // was turned down.
        EXPECT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
    }
}

// Simple/main frames behind their 8-byte headers: cut or inconsistent headers are refused and consume
// nothing; a frame of garbage behind a sound header is decoded or refused, never a crash.
TEST(VideoCodec, Vc1FrameHeadersAreCheckedBeforeDecoding)
{
    Session session;
    auto layer = sequence_layer(k_main_profile, 176, 144);
    ASSERT_TRUE(session.init(STD_VC1, layer, 176, 144)) << GetLastError();
    ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));
    std::vector<uint8_t> size_beyond, reserved_bits, garbage_frame;
    // The header promises 100 bytes of frame data, but the sample is 40 bytes long, 32 of them
    // after the header.
    put32(size_beyond, 100);
    put32(size_beyond, 0);
    size_beyond.resize(40, 0x11);
    // The low part gives a size of 16 and the sample has exactly 8 + 16 = 24 bytes. Everything but
    // the extra bit in the top byte is consistent, so that bit alone must cause the refusal.
    put32(reserved_bits, 0x01000010);
    put32(reserved_bits, 0);
    reserved_bits.resize(24, 0x11);
    // The size of 300 agrees with the data that follows, so this frame passes the header checks
    // and its content reaches the decoder. The bytes come from a fixed formula cut to 8 bits,
    // starting 11, 48, 85, so each run sends the same garbage.
    put32(garbage_frame, 0x80000000 | 300);
    put32(garbage_frame, 0);
    for (int i = 0; i < 300; ++i)
        garbage_frame.push_back(uint8_t(i * 37 + 11));
    const std::pair<const char*, std::vector<uint8_t>> refused[] = {
        { "frame header cut short", { 4, 0, 0, 0 } },
        { "frame size beyond the bitstream", size_beyond },
        { "reserved bits set", reserved_bits },
        { "frame size 0", { 0, 0, 0, 0, 0, 0, 0, 0, 1 } },
        { "sequence layer again, cut short", std::vector<uint8_t>(layer.begin(), layer.begin() + 20) },
    };
    // These go in before any good frame. As each is refused without being consumed, the stream can
    // still begin normally afterwards.
    for (auto& [what, bytes] : refused) {
        SetLastError(0);
        EXPECT_FALSE(session.decode(bytes)) << what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_DATA)) << what;
    }
    // The first bitstream (layer, header, frame) and garbage frames: whatever libavcodec makes of them.
    session.decode(layer);
    // Either answer to a garbage frame is accepted, so nothing is expected of the calls. A
    // displayed buffer is still given back, or the codec could run out of them.
    for (int i = 0; i < 4; ++i) {
        if (session.decode(garbage_frame) && session.result[DEC_DISPLAY_STATUS] == 1)
            session.release(uint32_t(session.result[DEC_DISPLAY_INDEX]));
    }
    for (int i = 0; i < 64 && session.decode({}) && session.result[DEC_DISPLAY_STATUS] == 1; ++i)
        session.release(uint32_t(session.result[DEC_DISPLAY_INDEX]));
    uint32_t none[DEC_WORDS];
    // The codec must still answer properly after the garbage; closing it shows that it does.
    EXPECT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
}

// A sequence the codec cannot decode is refused at SEQ_HEADER, and SEQ_REFUSAL says why.
TEST(VideoCodec, RefusesSequencesItCannotDecodeAndSaysWhy)
{
    struct Case {
        const char* name;
        const char* file;
        const char* source;
        const char* pixel_format;
        DWORD error;
        DWORD refusal;
    };
    // The two accepted entries mark the limits. 4:2:0 at 8 bits passes where the other formats of
    // the same size fail, and 16x16 passes where 16x8 fails, so a width of 16 is not enough when
    // the height is too small.
    const Case cases[] = {
        { "4:2:0", "s420.h264", "testsrc2=size=176x144:rate=25", "yuv420p", ERROR_SUCCESS, SEQ_REFUSAL_NONE },
        { "4:4:4", "s444.h264", "testsrc2=size=176x144:rate=25", "yuv444p", ERROR_NOT_SUPPORTED, SEQ_REFUSAL_CHROMA_FORMAT },
        { "4:2:2", "s422.h264", "testsrc2=size=176x144:rate=25", "yuv422p", ERROR_NOT_SUPPORTED, SEQ_REFUSAL_CHROMA_FORMAT },
        { "10 bits", "s10.h264", "testsrc2=size=176x144:rate=25", "yuv420p10le", ERROR_NOT_SUPPORTED, SEQ_REFUSAL_BIT_DEPTH },
        { "8x8", "s8x8.h264", "testsrc2=size=8x8:rate=25", "yuv420p", ERROR_NOT_SUPPORTED, SEQ_REFUSAL_PICTURE_SIZE },
        { "16x8", "s16x8.h264", "testsrc2=size=16x8:rate=25", "yuv420p", ERROR_NOT_SUPPORTED, SEQ_REFUSAL_PICTURE_SIZE },
        { "16x16", "s16x16.h264", "testsrc2=size=16x16:rate=25", "yuv420p", ERROR_SUCCESS, SEQ_REFUSAL_NONE },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto path = media_test::make_clip(c.file, c.source,
            std::string("-frames:v 2 -c:v libx264 -preset veryfast -pix_fmt ") + c.pixel_format);
        auto pictures = media_test::compressed_pictures(path);
        ASSERT_FALSE(pictures.empty());
        Session session;
        SetLastError(ERROR_SUCCESS);
        // A value that no case expects. The word must be replaced in the refused cases too, so
        // SEQ_HEADER has to fill in its answer even when it fails.
        session.sequence[SEQ_REFUSAL] = 0xFFFFFFFF;
        // The same size is given for all clips, even the 8x8 one, so a refusal for picture size
        // must come from the stream itself.
        BOOL accepted = session.init(STD_AVC, pictures[0], 176, 144);
        EXPECT_EQ(accepted, c.error == ERROR_SUCCESS);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(session.sequence[SEQ_REFUSAL], c.refusal);
        uint32_t none[DEC_WORDS];
        EXPECT_EQ(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr), TRUE)
            << "initialised either way";
    }
}

// A bitstream that begins a sequence of another size is not taken: DEC_SEQUENCE_CHANGE, nothing
// decoded from it. The old sequence's pictures are drained, and the codec started again on that
// same bitstream reads the new size and decodes every picture of the new sequence.
TEST(VideoCodec, ANewSequenceIsReportedAndNotDecodedIntoTheOldFrameBuffers)
{
    // Two standards, because they mark the start of a sequence differently in the bitstream while
    // the codec has to report the change in the same way.
    for (const char* encoding : { "-c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p", "-c:v mpeg2video -bf 2 -g 12" }) {
        SCOPED_TRACE(encoding);
        // Finds "264" in "libx264"; the MPEG-2 string does not contain it.
        bool avc = std::string(encoding).find("264") != std::string::npos;
        auto small = media_test::make_clip(avc ? "seq_small.h264" : "seq_small.m2v", "testsrc=size=176x144:rate=25",
            std::string("-frames:v 8 ") + encoding);
        auto large = media_test::make_clip(avc ? "seq_large.h264" : "seq_large.m2v", "testsrc=size=320x240:rate=25",
            std::string("-frames:v 8 ") + encoding);
        auto first = media_test::compressed_pictures(small), second = media_test::compressed_pictures(large);
        auto reference_first = media_test::reference_checksums(small), reference_second = media_test::reference_checksums(large);
        // One compressed picture for each of the 8 frames, so the counts and references below can
        // be compared directly.
        ASSERT_EQ(first.size(), 8u);
        ASSERT_EQ(second.size(), 8u);

        Session session;
        uint32_t standard = avc ? STD_AVC : STD_MPEG2;
        ASSERT_TRUE(session.init(standard, first[0], 176, 144)) << GetLastError();
        ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));
        std::vector<std::string> shown;
        auto take = [&] {
            if (session.result[DEC_DISPLAY_STATUS] != 1)
                return;
            shown.push_back(session.displayed_checksum());
            session.release(uint32_t(session.result[DEC_DISPLAY_INDEX]));
        };
        for (auto& picture : first) {
            ASSERT_TRUE(session.decode(picture));
            // The flag must stay 0 within one sequence, including at a key picture that repeats
            // its headers.
            EXPECT_EQ(session.result[DEC_SEQUENCE_CHANGE], 0);
            take();
        }
        // The call itself succeeds. The change is reported in the result words and is not an
        // error, so a caller has to look at the flag.
        ASSERT_TRUE(session.decode(second[0]));
        EXPECT_EQ(session.result[DEC_SEQUENCE_CHANGE], 1);
        EXPECT_EQ(session.result[DEC_DECODE_STATUS], 0) << "nothing decoded from it";
        EXPECT_EQ(session.result[DEC_DECODED_INDEX], -1);
        EXPECT_EQ(session.result[DEC_DISPLAY_STATUS], 0);
        // Pictures held back for reordering are still owed when the change is reported. They are
        // drained before closing, while their frame buffers are still registered.
        for (int i = 0; i < 64 && session.decode({}) && session.result[DEC_DISPLAY_STATUS] == 1; ++i)
            take();
        EXPECT_EQ(shown, reference_first) << "the old sequence, all of it";

        uint32_t none[DEC_WORDS];
        ASSERT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
        // The old buffers are too small for the new pictures: 38016 bytes each against 320 * 240 *
        // 3 / 2 = 115200. They go back after the codec is closed, so it no longer uses them.
        VPU_MEM_REQUEST_BLOCK back { 0, MEM_COMMAND_FREE, session.frames.dwPhysical, session.frames.dwVirtual, 0, 0 };
        ASSERT_TRUE(DeviceIoControl(session.msc, VPU_MEM_REQUEST, &back, sizeof back, nullptr, 0, nullptr, nullptr));
        // Clears the record of the freed block. If the init() below fails, the test returns at
        // once and the destructor must not free it again.
        session.frames = {};
        // The picture that reported the change is given again, first for its header and then as
        // the first one decoded; a codec that had consumed it would lose a picture here. The old
        // size is passed on purpose, so 320x240 must come from the stream.
        ASSERT_TRUE(session.init(standard, second[0], 176, 144)) << GetLastError();
        EXPECT_EQ(session.shown_width(), 320u);
        EXPECT_EQ(session.shown_height(), 240u);
        ASSERT_TRUE(session.register_frames(session.sequence[SEQ_MIN_FRAME_COUNT] + 4));
        shown.clear();
        for (auto& picture : second) {
            ASSERT_TRUE(session.decode(picture));
            EXPECT_EQ(session.result[DEC_SEQUENCE_CHANGE], 0);
            take();
        }
        for (int i = 0; i < 64 && session.decode({}) && session.result[DEC_DISPLAY_STATUS] == 1; ++i)
            take();
        EXPECT_EQ(shown, reference_second) << "the new sequence, all of it";
        EXPECT_TRUE(DeviceIoControl(session.vcu, VPU_DEC_CLOSE, nullptr, 0, none, sizeof none, nullptr, nullptr));
    }
}
