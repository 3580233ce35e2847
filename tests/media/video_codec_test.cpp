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
#include "vcu_protocol.h"
#include "windows.h"

namespace {

constexpr uint32_t k_bitstream_size = 0x00100000;
constexpr uint32_t k_reserve = 0xC0000;

struct MemRequest {
    uint32_t pool, command, physical, virtual_address, size, result;
};

struct Clip {
    const char* name;
    uint32_t standard;
    const char* file;
    const char* source;
    const char* encoding;
    uint32_t width, height;
    bool has_b_pictures;
};

const Clip k_h264 { "H.264 with B pictures", STD_AVC, "b.h264", "testsrc2=size=128x72:rate=25",
    "-t 1.2 -c:v libx264 -preset fast -bf 2 -g 12 -pix_fmt yuv420p", 128, 72, true };
const Clip k_clips[] = {
    k_h264,
    { "MPEG-4 part 2", STD_MPEG4, "b.m4v", "testsrc=size=176x144:rate=25", "-t 1 -c:v mpeg4 -bf 2 -g 12", 176, 144, true },
    { "MPEG-2", STD_MPEG2, "b.m2v", "testsrc2=size=160x120:rate=25", "-t 1 -c:v mpeg2video -bf 2 -g 12", 160, 120, true },
    { "DivX 3", STD_DIV3, "div3.avi", "testsrc=size=160x120:rate=25", "-t 1 -c:v msmpeg4 -vtag DIV3 -g 12", 160, 120, false },
};

// One open of the codec with its bitstream buffer (pool 0 of the codec) and frame buffers (pool 0 of
// the display device), as the decoder and the renderer's allocator get them.
class Session {
public:
    Session()
    {
        vcu = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        msc = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        bitstream = { 0, 1, 0, 0, k_bitstream_size + k_reserve, 0 };
        EXPECT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &bitstream, 24, nullptr, 0, nullptr, nullptr));
    }
    ~Session()
    {
        if (frames.result) {
            MemRequest back { 0, 0, frames.physical, frames.virtual_address, 0, 0 };
            DeviceIoControl(msc, VPU_MEM_REQUEST, &back, 24, nullptr, 0, nullptr, nullptr);
        }
        MemRequest back { 0, 0, bitstream.physical, bitstream.virtual_address, 0, 0 };
        DeviceIoControl(vcu, VPU_MEM_REQUEST, &back, 24, nullptr, 0, nullptr, nullptr);
        CloseHandle(vcu);
        CloseHandle(msc);
    }

    void put(const std::vector<uint8_t>& picture)
    {
        std::memcpy(reinterpret_cast<void*>(uintptr_t(bitstream.virtual_address)), picture.data(), picture.size());
    }

    BOOL init(uint32_t standard, const std::vector<uint8_t>& first, uint32_t width, uint32_t height)
    {
        put(first);
        uint32_t request[20] = {};
        request[3] = standard;
        request[4] = bitstream.physical;
        request[5] = bitstream.virtual_address;
        request[6] = k_bitstream_size;
        request[7] = width;
        request[8] = height;
        request[10] = standard == STD_AVC ? bitstream.physical + k_bitstream_size : 0;
        request[11] = standard == STD_AVC ? 0x80000 : 0;
        request[14] = request[15] = 1;
        if (!DeviceIoControl(vcu, VPU_DEC_INIT, request, sizeof request, nullptr, 0, nullptr, nullptr))
            return FALSE;
        uint32_t length = uint32_t(first.size());
        return DeviceIoControl(vcu, VPU_DEC_SEQ_HEADER, &length, 4, sequence, sizeof sequence, nullptr, nullptr);
    }

    BOOL register_frames(uint32_t count)
    {
        this->count = count;
        frames = { 0, 1, 0, 0, count * sequence[4], 0 };
        if (!DeviceIoControl(msc, VPU_MEM_REQUEST, &frames, 24, nullptr, 0, nullptr, nullptr))
            return FALSE;
        uint32_t request[5] = { frames.physical, frames.virtual_address, count, 0, 0 };
        return DeviceIoControl(vcu, VPU_DEC_REG_FRAME_BUFFER, request, sizeof request, nullptr, 0, nullptr, nullptr);
    }

    // Length 0: end of stream.
    BOOL decode(const std::vector<uint8_t>& picture)
    {
        if (!picture.empty())
            put(picture);
        uint32_t request[9] = { bitstream.physical, bitstream.virtual_address, uint32_t(picture.size()) };
        return DeviceIoControl(vcu, VPU_DEC_DECODE, request, sizeof request, result, sizeof result, nullptr, nullptr);
    }

    BOOL release(uint32_t index) { return DeviceIoControl(vcu, VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, nullptr, nullptr); }

    std::string displayed_checksum() const
    {
        return media_test::nv12_checksum(result[40], result[41], (sequence[0] + 15) & ~15u, sequence[0], sequence[1]);
    }

    HANDLE vcu, msc;
    MemRequest bitstream {}, frames {};
    uint32_t count { 0 };
    uint32_t sequence[26] {};
    int32_t result[58] {};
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
    Decoded out;
    std::set<int32_t> pending;
    std::set<int32_t> held;
    auto take_display = [&] {
        if (session.result[3] != 1)
            return;
        int32_t index = session.result[1];
        if (!pending.erase(index))
            out.faults.push_back("displayed " + std::to_string(index) + " that was not decoded");
        out.displayed.push_back(index);
        out.checksums.push_back(session.displayed_checksum());
        if (hold(out.displayed.size() - 1))
            held.insert(index);
        else if (!session.release(uint32_t(index)))
            out.faults.push_back("release of " + std::to_string(index) + " refused");
    };
    for (auto& picture : pictures) {
        if (!session.decode(picture)) {
            out.faults.push_back("decode refused, error " + std::to_string(GetLastError()));
            continue;
        }
        if (session.result[4] == 1) {
            int32_t index = session.result[2];
            if (!pending.insert(index).second)
                out.faults.push_back("decoded into " + std::to_string(index) + " while it was the codec's");
            if (held.count(index))
                out.faults.push_back("decoded into " + std::to_string(index) + " while the program held it");
            out.decoded.push_back(index);
            out.types.push_back(uint32_t(session.result[0]));
        }
        take_display();
    }
    for (int i = 0; i < 64 && session.decode({}) && session.result[3] == 1; ++i)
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
        auto pictures = media_test::compressed_pictures(path);
        ASSERT_GE(reference.size(), 20u);
        ASSERT_FALSE(pictures.empty());

        Session session;
        ASSERT_TRUE(session.init(clip.standard, pictures[0], clip.width, clip.height)) << GetLastError();
        EXPECT_EQ(session.sequence[0], clip.width);
        EXPECT_EQ(session.sequence[1], clip.height);
        uint32_t aligned_width = (clip.width + 15) & ~15u, aligned_height = (clip.height + 15) & ~15u;
        EXPECT_EQ(session.sequence[4], aligned_width * aligned_height * 3 / 2);
        EXPECT_EQ(session.sequence[24], 0u); // progressive: scan mode 1
        ASSERT_TRUE(session.register_frames(session.sequence[3] + 4)) << GetLastError();

        auto decoded = decode_all(session, pictures);
        EXPECT_EQ(decoded.faults, std::vector<std::string>());
        EXPECT_EQ(decoded.checksums, reference);
        // The first picture is an I picture; B pictures are reported in decode order where the clip
        // has them, and then display order differs from decode order.
        ASSERT_FALSE(decoded.types.empty());
        EXPECT_EQ(decoded.types[0], 0u);
        bool any_b = std::count(decoded.types.begin(), decoded.types.end(), 2u) > 0;
        EXPECT_EQ(any_b, clip.has_b_pictures);
        EXPECT_EQ(decoded.decoded.size(), decoded.displayed.size());

        uint32_t none[58];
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
    ASSERT_TRUE(session.register_frames(session.sequence[3] + 4));

    // The renderer keeps the third picture on screen for the whole clip.
    auto decoded = decode_all(session, pictures, [](size_t position) { return position == 2; });
    EXPECT_EQ(decoded.faults, std::vector<std::string>());
    ASSERT_GT(decoded.displayed.size(), 3u);
    int32_t held = decoded.displayed[2];
    EXPECT_EQ(decoded.checksums, reference);
    auto still = media_test::nv12_checksum(session.frames.physical + uint32_t(held) * session.sequence[4],
        session.frames.physical + uint32_t(held) * session.sequence[4] + 128 * 80, 128, 128, 72);
    EXPECT_EQ(still, reference[2]);
    EXPECT_TRUE(session.release(uint32_t(held)));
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
    ASSERT_TRUE(session.register_frames(session.sequence[3]));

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
            if (!session.release(*index))
                ++refused;
        }
    });
    std::vector<std::string> checksums;
    auto take = [&] {
        if (session.result[3] != 1)
            return;
        checksums.push_back(session.displayed_checksum());
        std::lock_guard guard(lock);
        to_release.push_back(uint32_t(session.result[1]));
    };
    int busy = 0;
    for (size_t i = 0; i < pictures.size(); ++i) {
        if (!session.decode(pictures[i])) {
            // No free buffer yet: the input was not consumed, so it is given again.
            ASSERT_EQ(GetLastError(), DWORD(ERROR_BUSY));
            ++busy;
            --i;
            std::this_thread::yield();
            continue;
        }
        take();
    }
    while (session.decode({}) && session.result[3] == 1)
        take();
    done = true;
    releaser.join();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(checksums, reference);
}

TEST(VideoCodec, RefusesRequestsOutOfOrderAndBadInput)
{
    auto path = media_test::make_clip(k_h264.file, k_h264.source, k_h264.encoding);
    auto pictures = media_test::compressed_pictures(path);
    Session session;
    auto vcu = session.vcu;
    uint32_t result[58];
    uint32_t info[26];
    uint32_t length = 100;
    uint32_t decode_request[9] = { session.bitstream.physical, 0, 100 };
    uint32_t frame_request[5] = { 0x40000000, 0, 8, 0, 0 };
    uint32_t index = 0;
    auto init_request = [&](uint32_t standard, uint32_t physical) {
        std::vector<uint32_t> request(20, 0);
        request[3] = standard;
        request[4] = physical;
        request[6] = k_bitstream_size;
        request[7] = 128;
        request[8] = 72;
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
    std::vector<Case> closed = {
        { "SEQ_HEADER before INIT", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_NOT_READY },
        { "REG_FRAME_BUFFER before INIT", VPU_DEC_REG_FRAME_BUFFER, frame_request, 20, nullptr, 0, ERROR_NOT_READY },
        { "DECODE before INIT", VPU_DEC_DECODE, decode_request, 36, result, sizeof result, ERROR_NOT_READY },
        { "RELEASE_FRAME before INIT", VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, ERROR_INVALID_PARAMETER },
        { "CLOSE before INIT", VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, ERROR_NOT_READY },
        { "unknown request", 0x00223FA0, nullptr, 0, nullptr, 0, ERROR_NOT_SUPPORTED },
    };
    auto short_init = init_request(STD_AVC, session.bitstream.physical);
    auto outside = init_request(STD_AVC, 0x00001000);
    auto unknown_standard = init_request(9, session.bitstream.physical);
    auto vc1_unsupported = init_request(1, session.bitstream.physical);
    closed.push_back({ "short INIT", VPU_DEC_INIT, short_init.data(), 40, nullptr, 0, ERROR_INSUFFICIENT_BUFFER });
    closed.push_back({ "bitstream outside physical memory", VPU_DEC_INIT, outside.data(), 80, nullptr, 0, ERROR_INVALID_ADDRESS });
    closed.push_back({ "unknown standard", VPU_DEC_INIT, unknown_standard.data(), 80, nullptr, 0, ERROR_NOT_SUPPORTED });
    closed.push_back({ "VC-1 (not modelled)", VPU_DEC_INIT, vc1_unsupported.data(), 80, nullptr, 0, ERROR_NOT_SUPPORTED });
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
    auto good = init_request(STD_AVC, session.bitstream.physical);
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_DEC_INIT, good.data(), 80, nullptr, 0, nullptr, nullptr));
    std::vector<Case> initialised = {
        { "INIT twice", VPU_DEC_INIT, good.data(), 80, nullptr, 0, ERROR_NOT_READY },
        { "short SequenceInfo", VPU_DEC_SEQ_HEADER, &length, 4, info, 100, ERROR_INSUFFICIENT_BUFFER },
        { "garbage sequence header", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_INVALID_DATA },
        { "DECODE before REG_FRAME_BUFFER", VPU_DEC_DECODE, decode_request, 36, result, sizeof result, ERROR_NOT_READY },
    };
    run(initialised);
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, nullptr, nullptr));

    ASSERT_TRUE(session.init(STD_AVC, pictures[0], 128, 72));
    uint32_t too_few[5] = { 0x40000000, 0, session.sequence[3] - 1, 0, 0 };
    uint32_t off_memory[5] = { 0xE0000000, 0, session.sequence[3], 0, 0 };
    run({
        { "SEQ_HEADER twice", VPU_DEC_SEQ_HEADER, &length, 4, info, sizeof info, ERROR_NOT_READY },
        { "fewer frame buffers than the minimum", VPU_DEC_REG_FRAME_BUFFER, too_few, 20, nullptr, 0, ERROR_INVALID_PARAMETER },
        { "frame buffers outside physical memory", VPU_DEC_REG_FRAME_BUFFER, off_memory, 20, nullptr, 0, ERROR_INVALID_ADDRESS },
        { "short frame-buffer request", VPU_DEC_REG_FRAME_BUFFER, too_few, 16, nullptr, 0, ERROR_INSUFFICIENT_BUFFER },
    });
    ASSERT_TRUE(session.register_frames(session.sequence[3] + 4));
    uint32_t outside_decode[9] = { 0xE0000000, 0, 100 };
    run({
        { "short DecodeResult", VPU_DEC_DECODE, decode_request, 36, result, 200, ERROR_INSUFFICIENT_BUFFER },
        { "bitstream outside physical memory", VPU_DEC_DECODE, outside_decode, 36, result, sizeof result, ERROR_INVALID_ADDRESS },
        { "release of a buffer never displayed", VPU_DEC_RELEASE_FRAME, &index, 4, nullptr, 0, ERROR_INVALID_PARAMETER },
    });

    // Garbage in the middle of a stream: no crash and no picture from it; the stream then goes on.
    std::vector<std::vector<uint8_t>> damaged = { pictures[0], std::vector<uint8_t>(3000, 0xFF), pictures[1], pictures[2] };
    for (size_t i = 3; i < pictures.size(); ++i)
        damaged.push_back(pictures[i]);
    auto decoded = decode_all(session, damaged);
    EXPECT_GE(decoded.checksums.size(), pictures.size() - 2);
    EXPECT_TRUE(DeviceIoControl(vcu, VPU_DEC_CLOSE, nullptr, 0, result, sizeof result, nullptr, nullptr));
}

TEST(VideoCodec, LendsBitstreamMemoryFromItsOwnPool)
{
    HANDLE vcu = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    auto& pool = host::physmem::pool(host::physmem::PoolId::Vcu1Pool0);
    MemRequest block { 0, 1, 0, 0, 4 * 1008 + k_reserve, 0 };
    ASSERT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &block, 24, nullptr, 0, nullptr, nullptr));
    EXPECT_GE(block.physical, pool.base);
    EXPECT_LE(uint64_t(block.physical) + block.size, uint64_t(pool.base) + pool.size);
    MemRequest pool1 { 1, 1, 0, 0, 4096, 0 };
    EXPECT_FALSE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &pool1, 24, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(pool1.result, 0u);
    MemRequest back { 0, 0, block.physical, block.virtual_address, 0, 0 };
    EXPECT_TRUE(DeviceIoControl(vcu, VPU_MEM_REQUEST, &back, 24, nullptr, 0, nullptr, nullptr));
    CloseHandle(vcu);
}
