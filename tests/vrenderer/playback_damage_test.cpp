// Damaged clips played through file source → vcudecoder → panelrenderer: a file cut short and one
// with garbage written over its middle play what they can and end cleanly (EC_COMPLETE, or an error
// event and then the end), without hanging or crashing; every picture shown from before the damage
// is its reference picture, in order from the first, and where the container keeps the pictures'
// times the playback is whole again from the first key picture behind the garbage.
#include <fstream>

#include "playback_fixture.h"

namespace {

using namespace playback_test;

constexpr const char* k_source = "testsrc2=size=176x144:rate=25";

enum class Damage { Cut, Garbage };

struct DamageCase {
    const char* name;
    const char* file;
    const char* encoding;
    Damage damage;
    double where; // share of the file's length where the damage starts
    // The container keeps each picture's time, so from the first key picture wholly behind the
    // garbage every picture is its reference at its own time again. An AVI keeps none: a chunk lost
    // to the garbage moves every later time one picture on, so only the cut-short part is checked.
    bool recovers;
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

constexpr int64_t k_garbage = 3000;

struct Damaged {
    // The earliest presentation time of a packet that lies at or behind the damage: every picture
    // before it was decoded from intact packets only (a picture's references come before it in
    // decoding order, and a packet decoded later but shown earlier is behind the damage itself).
    REFERENCE_TIME from { INT64_MAX };
    // The earliest key picture that begins behind the garbage.
    REFERENCE_TIME key_after { INT64_MAX };
};

Damaged damaged_times(const std::filesystem::path& clip, int64_t offset)
{
    Damaged damaged;
    for_each_packet(clip, [&](const StreamPacket& packet) {
        if (packet.position < 0)
            return;
        // A transport stream carries a packet in 188-byte pieces of 184 bytes of payload at most,
        // with tables between them: counted generously, so no damaged packet is taken as whole.
        if (packet.position + int64_t(packet.size) * 188 / 184 + 4 * 188 > offset)
            damaged.from = std::min(damaged.from, packet.time);
        if (packet.position > offset + k_garbage && packet.key)
            damaged.key_after = std::min(damaged.key_after, packet.time);
    });
    return damaged;
}

// Writes the damage into the device's copy of the clip; the offset where it starts.
int64_t damage(const DamageCase& c, const std::filesystem::path& device_copy)
{
    const auto size = int64_t(std::filesystem::file_size(device_copy));
    const auto offset = int64_t(double(size) * c.where);
    if (c.damage == Damage::Cut) {
        std::filesystem::resize_file(device_copy, uintmax_t(offset));
        return offset;
    }
    std::fstream file(device_copy, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    uint32_t state = 0x2545F491;
    for (int64_t i = 0; i < k_garbage; ++i) {
        state = state * 1664525 + 1013904223;
        file.put(char(state >> 24));
    }
    return offset;
}

class DamagedClips : public Playback, public testing::WithParamInterface<DamageCase> { };

TEST_P(DamagedClips, PlaysWhatItCanAndEndsCleanly)
{
    auto& c = GetParam();
    auto clip = store_clip(c.file, k_source, c.encoding);
    const int64_t offset = damage(c, test::host_path(std::string("\\NAND\\") + c.file));
    const Damaged damaged = damaged_times(clip.host, offset);
    const REFERENCE_TIME damaged_from = damaged.from;
    Reference reference = reference_of(clip.host, 704, 480);
    ASSERT_EQ(reference.times.size(), reference.pictures.size());
    size_t intact = 0;
    while (intact < reference.times.size() && reference.times[intact] < damaged_from)
        ++intact;
    ASSERT_GT(intact, 5u) << "the damage leaves pictures in front of it";
    ASSERT_LT(intact, reference.times.size()) << "and is in the stream";

    PlaybackGraph playback(clip.device);
    ASSERT_TRUE(playback.built);
    ASSERT_EQ(playback.control->Run(), S_OK);
    Ending ending = playback.wait_for_end();
    EXPECT_FALSE(ending.timed_out) << "the playback ends, with EC_COMPLETE or an error";
    EXPECT_EQ(playback.control->Stop(), S_OK);

    std::vector<Presented> before;
    for (auto& p : playback.presented()) {
        if (p.timed && p.start < damaged_from)
            before.push_back(p);
    }
    expect_consecutive(match_references(before, reference), 0, "before the damage");
    EXPECT_GE(before.size(), intact) << "every picture before the damage";
    if (!c.recovers)
        return;

    const int key = reference.index_at(damaged.key_after);
    ASSERT_GE(key, 0) << "a key picture behind the garbage";
    std::vector<Presented> after;
    for (auto& p : playback.presented()) {
        if (p.timed && p.start >= damaged.key_after)
            after.push_back(p);
    }
    expect_consecutive(match_references(after, reference), key, "from the key picture behind the garbage");
    EXPECT_EQ(size_t(key) + after.size(), reference.pictures.size()) << "on to the end";
}

const DamageCase k_damage[] = {
    { "CutTransportStream", "cut.ts", "-t 0.72 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -f mpegts", Damage::Cut, 0.6, false },
    // The index in front: the file opens, and the packets it promises past the cut cannot be read.
    { "CutMp4WithItsIndexInFront", "cut.mp4", "-t 0.72 -c:v libx264 -preset veryfast -bf 2 -g 12 -pix_fmt yuv420p -movflags +faststart",
        Damage::Cut, 0.6, false },
    // An AVI keeps the decoding order's times only; without B pictures they are the pictures' own.
    { "CutDivX3Avi", "cut.avi", "-t 0.72 -c:v msmpeg4", Damage::Cut, 0.6, false },
    { "GarbageInTransportStream", "garbage.ts", "-t 0.72 -c:v libx264 -preset veryfast -bf 2 -g 6 -pix_fmt yuv420p -f mpegts",
        Damage::Garbage, 0.5, true },
    { "GarbageInMp4", "garbage.mp4", "-t 0.72 -c:v libx264 -preset veryfast -bf 2 -g 6 -pix_fmt yuv420p -movflags +faststart",
        Damage::Garbage, 0.5, true },
    { "GarbageInMpeg2", "garbage.mpg", "-t 0.72 -c:v mpeg2video -bf 2 -g 6 -flags +cgop -sc_threshold 1000000000 -f mpegts", Damage::Garbage, 0.5, true },
    { "GarbageInDivX3", "garbage.avi", "-t 0.72 -c:v msmpeg4 -g 6", Damage::Garbage, 0.6, false },
};

INSTANTIATE_TEST_SUITE_P(Clips, DamagedClips, testing::ValuesIn(k_damage), [](const auto& info) { return std::string(info.param.name); });

// An MP4 cut short whose index was written at its end has nothing to play: the source refuses it at
// loading, and the graph is never built.
TEST_F(Playback, AnMp4CutBeforeItsIndexIsRefusedAtLoading)
{
    auto clip = store_clip("noindex.mp4", k_source, "-t 0.72 -c:v libx264 -preset veryfast -pix_fmt yuv420p");
    auto device_copy = test::host_path("\\NAND\\noindex.mp4");
    std::filesystem::resize_file(device_copy, std::filesystem::file_size(device_copy) / 2);
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    IBaseFilter* source = nullptr;
    EXPECT_EQ(graph->AddSourceFilter(clip.device.c_str(), u"source", &source), VFW_E_UNKNOWN_FILE_TYPE);
    EXPECT_EQ(source, nullptr);
    graph->Release();
}

} // namespace
