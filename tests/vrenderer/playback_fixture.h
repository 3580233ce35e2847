// What the playback suite shares: a clip made with ffmpeg and stored in the device, a graph of this
// test program playing it (file source → vcudecoder → panelrenderer on the codec and display device
// models) with every picture the renderer puts on a layer copied out as it goes there, and ffmpeg's
// decode of the same clip as the reference: each picture scaled as the renderer's geometry scaled
// it, its presentation time and whether it is a key picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sstream>
#include <utility>
#include <thread>

#include "lcdc/scanout.h"
#include "media_clips.h"
#include "panelrenderer.h"
#include "renderer_fixture.h"
#include "test_device.h"
#include "vcudecoder.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace playback_test {

struct Presented {
    REFERENCE_TIME start { 0 };
    REFERENCE_TIME stop { 0 };
    bool timed { false };
    OutputRect placement {};
    int layer { -1 };               // the layer whose base address named the picture after it was shown
    devices::lcdc::Layer registers {};
    std::vector<uint16_t> pixels; // RGB565, placement.width x placement.height
};

// The renderer, with every picture it puts on a layer copied out of its display buffer, and the
// layer registers that show it.
class CapturingRenderer final : public panelrenderer {
public:
    CapturingRenderer(HRESULT* phr) : panelrenderer(CLSID_panelrenderer, u"panelrenderer", nullptr, phr) {}
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        if (sample->IsPreroll() == S_OK)
            return panelrenderer::DoRenderSample(sample);
        auto* image = static_cast<LCDImageSample*>(static_cast<CMediaSample*>(sample));
        Presented p;
        p.placement = image->Placement();
        p.timed = sample->GetTime(&p.start, &p.stop) == S_OK;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        auto* first = reinterpret_cast<const uint16_t*>(buffer);
        p.pixels.assign(first, first + size_t(p.placement.width) * p.placement.height);
        // Listed before the layer is pointed at it, so whoever watches the screen finds every
        // picture it can show among those listed.
        size_t index = 0;
        {
            std::lock_guard guard(lock);
            index = presented.size();
            presented.push_back(std::move(p));
        }
        HRESULT hr = panelrenderer::DoRenderSample(sample);
        if (auto layers = devices::lcdc::read_layers(); !layers.is_error()) {
            for (auto& layer : layers.value()) {
                if (layer.enabled() && layer.base0 == image->GetPhysicalAddress()) {
                    std::lock_guard guard(lock);
                    presented[index].layer = layer.index;
                    presented[index].registers = layer;
                }
            }
        }
        return hr;
    }
    // Where the graph's clock stands for this filter now (stream time).
    REFERENCE_TIME stream_time()
    {
        REFERENCE_TIME now = 0;
        StreamTime(now);
        return now;
    }
    std::mutex lock;
    std::vector<Presented> presented;
};

inline std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A clip made with `ffmpeg -f lavfi -i SOURCE ENCODING`, copied to "\NAND\<file>".
struct Clip {
    std::filesystem::path host;
    std::u16string device;
};
inline Clip store_clip(const std::string& file, const std::string& source, const std::string& encoding)
{
    Clip clip { media_test::make_clip(file, source, encoding), wide("\\NAND\\" + file) };
    auto device_clip = test::host_path("\\NAND\\" + file);
    std::filesystem::create_directories(device_clip.parent_path());
    std::filesystem::copy_file(clip.host, device_clip, std::filesystem::copy_options::overwrite_existing);
    return clip;
}

inline IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            break;
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// How a playback ended: EC_COMPLETE, an error event, or nothing within the time allowed.
struct Ending {
    bool complete { false };
    bool error { false };  // EC_ERRORABORT, EC_STREAM_ERROR_STILLPLAYING or the decoder's own event
    bool timed_out { false };
    std::vector<LONG> codes;
};

// File source → vcudecoder → CapturingRenderer, connected directly, in a graph of this program.
class PlaybackGraph {
public:
    explicit PlaybackGraph(const std::u16string& path)
    {
        if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)) != S_OK)
            return;
        if (graph->AddSourceFilter(path.c_str(), u"source", &source) != S_OK)
            return;
        HRESULT hr = S_OK;
        auto* decoder_object = vcudecoder::CreateInstance(nullptr, &hr);
        if (hr != S_OK || !decoder_object)
            return;
        decoder_object->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder));
        capture = new CapturingRenderer(&hr);
        if (hr != S_OK)
            return;
        capture->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&renderer));
        if (graph->AddFilter(decoder, u"vcudecoder") != S_OK || graph->AddFilter(renderer, u"panelrenderer") != S_OK)
            return;
        for (auto [from, to] : { std::pair { source, decoder }, std::pair { decoder, renderer } }) {
            IPin* out = first_pin(from, PINDIR_OUTPUT);
            IPin* in = first_pin(to, PINDIR_INPUT);
            hr = graph->ConnectDirect(out, in, nullptr);
            out->Release();
            in->Release();
            if (hr != S_OK)
                return;
        }
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        source->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
        graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&graph_seeking));
        built = control && events && seeking && graph_seeking;
    }
    ~PlaybackGraph()
    {
        if (control)
            control->Stop();
        for (IUnknown* p : std::initializer_list<IUnknown*> { graph_seeking, seeking, events, control, source, decoder, renderer, graph }) {
            if (p)
                p->Release();
        }
    }
    PlaybackGraph(const PlaybackGraph&) = delete;
    PlaybackGraph& operator=(const PlaybackGraph&) = delete;

    // Events until the end: EC_COMPLETE, or an error that ends the playback. An error the graph goes
    // on after (a stream error while still playing, the decoder's event) is noted and waited past.
    Ending wait_for_end(LONG milliseconds = 20000)
    {
        Ending ending;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (left <= 0 || events->GetEvent(&code, &p1, &p2, LONG(left)) != S_OK) {
                ending.timed_out = true;
                return ending;
            }
            ending.codes.push_back(code);
            if (code == EC_COMPLETE) {
                ending.complete = true;
                return ending;
            }
            if (code == EC_ERRORABORT || code == EC_USERABORT) {
                ending.error = true;
                return ending;
            }
            if (code == EC_STREAM_ERROR_STILLPLAYING || code == EC_USER + 1001)
                ending.error = true;
        }
    }
    // Waits (bounded) until at least `count` pictures were put on a layer.
    bool wait_for_presented(size_t count, int milliseconds = 10000)
    {
        for (int waited = 0; waited < milliseconds; waited += 2) {
            if (presented_count() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    size_t presented_count()
    {
        std::lock_guard guard(capture->lock);
        return capture->presented.size();
    }
    std::vector<Presented> presented()
    {
        std::lock_guard guard(capture->lock);
        return capture->presented;
    }
    void forget_presented()
    {
        std::lock_guard guard(capture->lock);
        capture->presented.clear();
    }
    PresentationFigures figures()
    {
        PresentationFigures figures {};
        IPresentationFigures* counter = nullptr;
        if (renderer->QueryInterface(IID_IPresentationFigures, reinterpret_cast<void**>(&counter)) == S_OK) {
            counter->GetFigures(&figures);
            counter->Release();
        }
        return figures;
    }
    template<typename Interface>
    Interface* renderer_interface(REFIID iid)
    {
        Interface* p = nullptr;
        renderer->QueryInterface(iid, reinterpret_cast<void**>(&p));
        return p;
    }

    bool built { false };
    IGraphBuilder* graph { nullptr };
    IBaseFilter* source { nullptr };
    IBaseFilter* decoder { nullptr };
    IBaseFilter* renderer { nullptr };
    CapturingRenderer* capture { nullptr };
    IMediaControl* control { nullptr };
    IMediaEvent* events { nullptr };
    IMediaSeeking* seeking { nullptr };       // the file source's own
    IMediaSeeking* graph_seeking { nullptr }; // the graph's, as a program seeks
};

// ffmpeg's decode of a clip: every picture in display order scaled to width x height RGB565 the way
// the display device's scaler scales, its presentation time counted from the stream's start as the
// file source counts it (100-ns units) and whether it is a key picture.
struct Reference {
    std::vector<std::vector<uint16_t>> pictures;
    std::vector<REFERENCE_TIME> times;
    std::vector<bool> key;

    // The picture whose presentation time `time` is, within one tick of the clock (100 ns: both
    // sides convert the same stream times); -1 for none.
    int index_at(REFERENCE_TIME time) const
    {
        for (size_t i = 0; i < times.size(); ++i) {
            if (std::llabs(times[i] - time) <= 1)
                return int(i);
        }
        return -1;
    }
};

// The video packets of a clip in file order: their time in 100-ns units from the stream's start (a
// presentation time, else the decoding time where the container keeps none), key flag, position
// in the file and size.
struct StreamPacket {
    REFERENCE_TIME time;
    bool key;
    int64_t position;
    int size;
};
template<typename Visit>
void for_each_packet(const std::filesystem::path& clip, Visit visit)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, clip.c_str(), nullptr, nullptr) < 0)
        return;
    avformat_find_stream_info(format, nullptr);
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVStream* stream = format->streams[index];
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (packet->stream_index == index && time != AV_NOPTS_VALUE)
            visit(StreamPacket { av_rescale_q(time - start, stream->time_base, AVRational { 1, 10000000 }),
                (packet->flags & AV_PKT_FLAG_KEY) != 0, packet->pos, packet->size });
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
}

inline Reference reference_of(const std::filesystem::path& clip, int width, int height)
{
    Reference reference;
    std::string bytes = media_test::run_and_read("ffmpeg -nostdin -loglevel error -i '" + clip.string()
        + "' -fps_mode passthrough -vf scale=" + std::to_string(width) + ":" + std::to_string(height)
        + ":flags=bilinear -pix_fmt rgb565le -f rawvideo - 2>/dev/null");
    const size_t pixels = size_t(width) * height;
    for (size_t at = 0; at + pixels * 2 <= bytes.size(); at += pixels * 2) {
        auto* first = reinterpret_cast<const uint16_t*>(bytes.data() + at);
        reference.pictures.emplace_back(first, first + pixels);
    }

    // The stream's own times as the container holds them (a presentation time, else the decoding
    // time of a container that keeps none, as in AVI), one packet per picture, in display order.
    std::vector<std::pair<REFERENCE_TIME, bool>> packets;
    for_each_packet(clip, [&](const StreamPacket& packet) { packets.emplace_back(packet.time, packet.key); });
    std::sort(packets.begin(), packets.end());
    for (auto& [time, key] : packets) {
        reference.times.push_back(time);
        reference.key.push_back(key);
    }
    return reference;
}

// Peak signal-to-noise ratio over the three colour channels, each widened to 8 bits.
inline double psnr(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const int channels[3][2] = { { (a[i] >> 11) << 3, (b[i] >> 11) << 3 }, { ((a[i] >> 5) & 63) << 2, ((b[i] >> 5) & 63) << 2 },
            { (a[i] & 31) << 3, (b[i] & 31) << 3 } };
        for (auto& c : channels)
            sum += double(c[0] - c[1]) * (c[0] - c[1]);
    }
    const double mse = sum / (3.0 * a.size());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The display device's model scales with the same library and filter as the reference, so today the
// pictures agree bit for bit; 40 dB leaves room for a scaler with rounding of its own and still lies
// far above the ~21 dB that the next picture of these moving patterns scores against a reference.
constexpr double k_min_psnr = 40.0;

// The reference pictures that presented pictures are, found by their presentation times (`offset`
// added: the position a seek counted them from). Each must be its reference scaled (and closer to it
// than to its neighbours); -1 for a picture whose time names no reference picture.
inline std::vector<int> match_references(const std::vector<Presented>& shown, const Reference& reference, REFERENCE_TIME offset = 0)
{
    std::vector<int> indexes;
    for (size_t i = 0; i < shown.size(); ++i) {
        const int j = shown[i].timed ? reference.index_at(shown[i].start + offset) : -1;
        indexes.push_back(j);
        if (j < 0) {
            std::ostringstream known;
            for (auto t : reference.times)
                known << " " << t;
            ADD_FAILURE() << "picture " << i << " at " << shown[i].start << " has the time of no reference picture:" << known.str();
        }
        if (j < 0)
            continue;
        const double own = psnr(shown[i].pixels, reference.pictures[size_t(j)]);
        EXPECT_GT(own, k_min_psnr) << "picture " << i << " (reference " << j << ")";
        for (int k : { j - 1, j + 1 }) {
            if (k >= 0 && size_t(k) < reference.pictures.size()) {
                EXPECT_GT(own, psnr(shown[i].pixels, reference.pictures[size_t(k)])) << "picture " << i << " is closer to " << k;
            }
        }
    }
    return indexes;
}

// Index list check: `indexes` are first, first + 1, ... with nothing repeated or skipped.
inline void expect_consecutive(const std::vector<int>& indexes, int first, const std::string& what)
{
    for (size_t i = 0; i < indexes.size(); ++i)
        EXPECT_EQ(indexes[i], first + int(i)) << what << ": picture " << i;
}

using renderer_test::set_hdmi;

class Playback : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        set_hdmi(0, 0, 0);
    }
    void TearDown() override { CoUninitialize(); }
};

} // namespace playback_test
