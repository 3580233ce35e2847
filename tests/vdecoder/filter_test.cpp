// The decoder filter in a graph of this test program: file source → vcudecoder → checking sink,
// on the codec model. Pictures equal ffmpeg's; a stop closes the codec and the next run starts it
// again; a failed set-up is reported to the graph and retried; the input refuses foreign allocators
// and samples; a sample with nothing downstream is dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "checking_sink.h"
#include "host/faults.h"
#include "media_clips.h"
#include "test_device.h"
#include "vcudecoder.h"

namespace {

size_t count_lines(const std::string& text)
{
    size_t n = 0;
    for (auto& line : test::debug_log_lines())
        n += line.find(text) != std::string::npos;
    return n;
}

IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION wanted)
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

// A downstream whose allocator lends device memory but whose samples cannot describe a picture (no
// IDecodedFrame): every picture is undeliverable.
class PlainFrameAllocator final : public PhysMemAllocator {
public:
    PlainFrameAllocator(HRESULT* phr, std::atomic<int>* handed_out)
        : PhysMemAllocator(u"PlainFrameAllocator", nullptr, phr)
        , m_display(CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
        , m_handed_out(handed_out)
    {
    }
    // The decoder asks for one output sample per picture the codec shows.
    STDMETHODIMP GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override
    {
        HRESULT hr = PhysMemAllocator::GetBuffer(sample, start, stop, flags);
        if (SUCCEEDED(hr))
            (*m_handed_out)++;
        return hr;
    }
    ~PlainFrameAllocator() override
    {
        ReleaseBlock();
        CloseHandle(m_display);
    }

protected:
    DWORD AllocateBlock(DWORD size, DWORD* virtual_base) override { return RequestDeviceMemory(m_display, 0, size, virtual_base); }
    void FreeBlock(DWORD physical, DWORD virtual_base) override { ReturnDeviceMemory(m_display, 0, physical, virtual_base); }

private:
    HANDLE m_display;
    std::atomic<int>* m_handed_out;
};

class PlainSink final : public CBaseFilter {
public:
    PlainSink()
        : CBaseFilter(u"plain sink", nullptr, &m_lock, GUID_NULL)
        , m_pin(this, &m_lock, &m_hr)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    std::atomic<int> received { 0 };
    std::atomic<int> buffers_handed_out { 0 };
    // The flush and end-of-stream calls that reached this sink, each with what the decoder's input
    // pin was doing then (when `watched` is set).
    CBaseInputPin* watched { nullptr };
    std::vector<std::string> calls()
    {
        std::lock_guard guard(m_calls_lock);
        return m_calls;
    }

private:
    void record(const std::string& call)
    {
        std::string line = call;
        if (watched)
            line += watched->IsFlushing() ? ", decoder flushing" : ", decoder not flushing";
        std::lock_guard guard(m_calls_lock);
        m_calls.push_back(line);
    }
    std::mutex m_calls_lock;
    std::vector<std::string> m_calls;

    class Pin final : public CBaseInputPin {
    public:
        Pin(PlainSink* sink, CCritSec* lock, HRESULT* phr)
            : CBaseInputPin(u"plain sink pin", sink, lock, phr, u"In")
            , m_sink(sink)
        {
        }
        HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
        STDMETHODIMP GetAllocator(IMemAllocator** out) override
        {
            CAutoLock lock(m_pLock);
            if (!m_pAllocator) {
                HRESULT hr = S_OK;
                auto* allocator = new PlainFrameAllocator(&hr, &m_sink->buffers_handed_out);
                allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
            }
            m_pAllocator->AddRef();
            *out = m_pAllocator;
            return S_OK;
        }
        STDMETHODIMP Receive(IMediaSample*) override
        {
            m_sink->received++;
            return S_OK;
        }
        STDMETHODIMP EndOfStream() override
        {
            m_sink->record("EndOfStream after " + std::to_string(m_sink->buffers_handed_out) + " pictures");
            m_sink->NotifyEvent(EC_COMPLETE, S_OK, 0);
            return S_OK;
        }
        STDMETHODIMP BeginFlush() override
        {
            m_sink->record("BeginFlush");
            return CBaseInputPin::BeginFlush();
        }
        STDMETHODIMP EndFlush() override
        {
            m_sink->record("EndFlush");
            return CBaseInputPin::EndFlush();
        }

    private:
        PlainSink* m_sink;
    };
    CCritSec m_lock;
    HRESULT m_hr { S_OK };
    Pin m_pin;
};

struct Picture {
    std::string checksum;
    bool has_time;
    REFERENCE_TIME start;
    bool preroll;
    uint32_t width, height, scan_mode; // as the descriptor names it, crop applied
};

class DecoderGraph : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        clip = media_test::make_clip("b.mp4", "testsrc2=size=176x144:rate=25", "-t 1 -c:v libx264 -bf 2 -g 12 -pix_fmt yuv420p");
        std::filesystem::copy_file(clip, test::host_path("\\NAND\\b.mp4"), std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    }
    void TearDown() override
    {
        // The faults a test set are the device's and would outlive the test: the next one would
        // find a codec that does not start.
        EXPECT_FALSE(host::faults::clear().is_error());
        if (control)
            control->Stop();
        if (decoder)
            decoder->Release();
        if (source)
            source->Release();
        if (sink)
            sink->Release();
        if (control)
            control->Release();
        if (events)
            events->Release();
        if (graph)
            graph->Release();
        CoUninitialize();
    }

    // The graph built on an MPEG-2 clip of key pictures only, each with its sequence header in front,
    // so any one sample can start the codec; the clip on the host is returned.
    std::filesystem::path build_on_intra_clip(bool with_sink)
    {
        auto intra = media_test::make_clip("intra.ts", "testsrc=size=176x144:rate=25", "-t 0.4 -c:v mpeg2video -g 1 -bf 0 -f mpegts");
        std::filesystem::copy_file(intra, test::host_path("\\NAND\\intra.ts"), std::filesystem::copy_options::overwrite_existing);
        build(with_sink, u"\\NAND\\intra.ts");
        return intra;
    }

    // Source → decoder, and the decoder's output to the checking sink unless `with_sink` is off.
    void build(bool with_sink = true, const char16_t* file = u"\\NAND\\b.mp4")
    {
        ASSERT_EQ(graph->AddSourceFilter(file, u"source", &source), S_OK);
        HRESULT hr = S_OK;
        auto* filter = static_cast<vcudecoder*>(vcudecoder::CreateInstance(nullptr, &hr));
        ASSERT_EQ(hr, S_OK);
        filter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&decoder));
        codec = &filter->Codec();
        ASSERT_EQ(graph->AddFilter(decoder, u"vcudecoder"), S_OK);
        IPin* out = first_pin(source, PINDIR_OUTPUT);
        IPin* in = first_pin(decoder, PINDIR_INPUT);
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
        if (!with_sink)
            return;
        sink = CreateCheckingSink([this](const CheckedSample& sample) {
            std::lock_guard guard(lock);
            char sum[16];
            snprintf(sum, sizeof sum, "0x%08x", sample.adler32);
            pictures.push_back({ sample.readable ? sum : "unreadable", sample.has_time, sample.start, sample.preroll, sample.width,
                sample.height, sample.scan_mode });
        });
        ASSERT_EQ(graph->AddFilter(sink, u"sink"), S_OK);
        out = first_pin(decoder, PINDIR_OUTPUT);
        in = first_pin(sink, PINDIR_INPUT);
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
    }

    // The decoder's output to a PlainSink instead of the checking sink.
    PlainSink* connect_plain_sink()
    {
        auto* plain = new PlainSink();
        IBaseFilter* plain_filter = nullptr;
        plain->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&plain_filter));
        sink = plain_filter;
        EXPECT_EQ(graph->AddFilter(sink, u"plain"), S_OK);
        IPin* out = first_pin(decoder, PINDIR_OUTPUT);
        IPin* in = first_pin(sink, PINDIR_INPUT);
        EXPECT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
        return plain;
    }

    // Runs to the end of the stream; the events the decoder sent on the way.
    std::vector<LONG> run()
    {
        std::vector<LONG> seen;
        EXPECT_EQ(control->Run(), S_OK);
        for (;;) {
            LONG code = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (events->GetEvent(&code, &p1, &p2, 30000) != S_OK) {
                ADD_FAILURE() << "no end of stream";
                break;
            }
            if (code == EC_COMPLETE)
                break;
            seen.push_back(code);
            if (code == EC_ERRORABORT)
                break;
        }
        return seen;
    }

    std::vector<std::string> checksums()
    {
        std::lock_guard guard(lock);
        std::vector<std::string> sums;
        for (auto& picture : pictures)
            sums.push_back(picture.checksum);
        return sums;
    }

    std::filesystem::path clip;
    IGraphBuilder* graph {};
    IMediaControl* control {};
    IMediaEvent* events {};
    IBaseFilter* source {};
    IBaseFilter* decoder {};
    IBaseFilter* sink {};
    VideoCodec* codec {};
    std::mutex lock;
    std::vector<Picture> pictures;
};

// The filter drains the codec at the end of the stream, as ffmpeg drains its decoder: the last two
// pictures in display order, which the codec holds back for the B pictures, come out too.
TEST_F(DecoderGraph, PicturesEqualTheReferenceAndAStopStartsTheCodecAgain)
{
    build();
    auto reference = media_test::reference_checksums(clip);
    ASSERT_EQ(reference.size(), 25u);

    EXPECT_TRUE(run().empty());
    EXPECT_EQ(checksums(), reference);
    {
        std::lock_guard guard(lock);
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_TRUE(pictures[i].has_time) << i;
            EXPECT_EQ(pictures[i].start, REFERENCE_TIME(i) * 400000) << i;
            EXPECT_FALSE(pictures[i].preroll) << i;
        }
        pictures.clear();
    }
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(codec->IsInitialised()) << "Stop closes the codec";
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    LONGLONG zero = 0;
    ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(checksums(), reference) << "the second run starts the codec again from its first sample";
    EXPECT_EQ(count_lines("Initialize Complete frame buffer count=11"), 2u) << "minimum 7 + 4, once per run";

    // A new segment drops the pending times and waits for a key picture again.
    EXPECT_FALSE(codec->IsAwaitingKeyPicture());
    IPin* in = first_pin(decoder, PINDIR_INPUT);
    EXPECT_EQ(in->NewSegment(0, 1000, 1.0), S_OK) << "passed on downstream";
    in->Release();
    EXPECT_TRUE(codec->IsAwaitingKeyPicture());
}

// After a seek the codec starts at the key picture before the target; the pictures from there up to
// the target end before the new segment starts and are delivered as preroll (the renderer neither
// converts nor shows them). The first picture that is not preroll is the one at the target, at time
// 0 of the segment.
TEST_F(DecoderGraph, AfterASeekThePicturesBeforeTheTargetArePreroll)
{
    build();
    auto reference = media_test::reference_checksums(clip);
    ASSERT_EQ(reference.size(), 25u);
    IMediaSeeking* seeking = nullptr;
    ASSERT_EQ(source->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking)), S_OK);
    // Picture 15; the key pictures are 0, 12 and 24.
    LONGLONG target = 15 * 400000;
    ASSERT_EQ(seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    seeking->Release();
    EXPECT_TRUE(run().empty());

    std::lock_guard guard(lock);
    size_t first = 0;
    while (first < pictures.size() && pictures[first].preroll) {
        EXPECT_LT(pictures[first].start, 0) << "picture " << first << " ends before the segment starts";
        ++first;
    }
    EXPECT_EQ(first, 3u) << "pictures 12, 13 and 14 are decoded, not shown";
    ASSERT_EQ(pictures.size() - first, 10u) << "from the target to the end";
    for (size_t i = first; i < pictures.size(); ++i) {
        EXPECT_FALSE(pictures[i].preroll) << i;
        EXPECT_EQ(pictures[i].start, REFERENCE_TIME(i - first) * 400000) << i;
        EXPECT_EQ(pictures[i].checksum, reference[15 + i - first]) << i;
    }
}

// What the codec says of the stream reaches each picture's descriptor: an interlaced sequence gives
// scan mode 2 for a picture whose top field comes first and 3 for one whose bottom field does; a
// stream whose coded size is cropped (200x150 is coded as 208x160) gives the crop words, and the
// picture the descriptor names is ffmpeg's 200x150 decode.
struct FormCase {
    const char* name;
    const char* file;
    const char* source;
    const char* encoding;
    DWORD sequence_scan;
    uint32_t scan_mode;
    DWORD width, height;                       // SequenceInfo: the picture in the frame buffer
    DWORD crop_right, crop_bottom;             // SequenceInfo crop words
    uint32_t shown_width, shown_height;        // what the descriptor names
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class DeliveryForms : public DecoderGraph, public testing::WithParamInterface<FormCase> { };

TEST_P(DeliveryForms, ScanModeAndCropReachEveryPicturesDescriptor)
{
    auto& c = GetParam();
    auto path = media_test::make_clip(c.file, c.source, c.encoding);
    std::u16string device_name = u"\\NAND\\";
    for (const char* at = c.file; *at; ++at)
        device_name += char16_t(*at);
    std::filesystem::copy_file(path, test::host_path("\\NAND\\" + std::string(c.file)), std::filesystem::copy_options::overwrite_existing);
    build(true, device_name.c_str());
    auto reference = media_test::reference_checksums(path);
    ASSERT_EQ(reference.size(), 10u);
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(codec->SequenceWord(SEQ_SCAN), c.sequence_scan);
    EXPECT_EQ(codec->SequenceWord(SEQ_WIDTH), c.width);
    EXPECT_EQ(codec->SequenceWord(SEQ_HEIGHT), c.height);
    EXPECT_EQ(codec->SequenceWord(SEQ_CROP_LEFT), 0u);
    EXPECT_EQ(codec->SequenceWord(SEQ_CROP_TOP), 0u);
    EXPECT_EQ(codec->SequenceWord(SEQ_CROP_RIGHT), c.crop_right);
    EXPECT_EQ(codec->SequenceWord(SEQ_CROP_BOTTOM), c.crop_bottom);
    EXPECT_EQ(checksums(), reference);
    std::lock_guard guard(lock);
    for (size_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(pictures[i].scan_mode, c.scan_mode) << i;
        EXPECT_EQ(pictures[i].width, c.shown_width) << i;
        EXPECT_EQ(pictures[i].height, c.shown_height) << i;
    }
}

const FormCase k_forms[] = {
    { "Progressive", "p.ts", "testsrc=size=176x144:rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -f mpegts", 0, 1, 176, 144, 0, 0, 176, 144 },
    { "Mpeg2TopFieldFirst", "tff.ts", "testsrc=size=176x144:rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -flags +ildct+ilme -top 1 -f mpegts", 1, 2,
        176, 144, 0, 0, 176, 144 },
    { "Mpeg2BottomFieldFirst", "bff.ts", "testsrc=size=176x144:rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -flags +ildct+ilme -top 0 -f mpegts", 1,
        3, 176, 144, 0, 0, 176, 144 },
    // Interlaced H.264 codes its height in pairs of macroblock rows: 144 lines as 160, 16 cropped.
    // x264's interlaced pictures carry no field order libavcodec reads, which takes them as bottom
    // field first.
    { "H264Interlaced", "i.h264.ts", "testsrc2=size=176x144:rate=25",
        "-t 0.4 -c:v libx264 -preset veryfast -flags +ildct -pix_fmt yuv420p -f mpegts", 1, 3, 176, 160, 0, 16, 176, 144 },
    // 168x120 is not a multiple of 16: the frame buffers are 176x128 (SEQ_ALIGNED_WIDTH and
    // SEQ_ALIGNED_HEIGHT) and the descriptor crops the padding away.
    { "Mpeg2Unaligned", "unaligned.ts", "testsrc=size=168x120:rate=25", "-t 0.4 -c:v mpeg2video -bf 2 -f mpegts", 0, 1, 168, 120, 0, 0, 168,
        120 },
    { "H264Cropped", "crop.ts", "testsrc2=size=200x150:rate=25", "-t 0.4 -c:v libx264 -preset veryfast -bf 2 -pix_fmt yuv420p -f mpegts", 0, 1,
        208, 160, 8, 10, 200, 150 },
};

INSTANTIATE_TEST_SUITE_P(Clips, DeliveryForms, testing::ValuesIn(k_forms), [](const auto& info) { return std::string(info.param.name); });

// Flushes and the end of the stream pass through the decoder in this order: at BeginFlush the
// decoder's input refuses samples before the downstream is told, at EndFlush the downstream ends its
// flush before the decoder takes samples again, and the end of the stream follows the pictures the
// codec still held. Outside streaming the end of the stream is answered, not passed on.
struct ForwardingCase {
    const char* name;
    bool paused;
    int samples;                      // decoded before the calls
    std::vector<const char*> steps;   // "BeginFlush", "EndFlush", "EndOfStream", in order
    HRESULT last;                     // the last step's result
    std::vector<std::string> downstream;
};
void PrintTo(const ForwardingCase& c, std::ostream* os) { *os << c.name; }

class Forwarding : public DecoderGraph, public testing::WithParamInterface<ForwardingCase> { };

TEST_P(Forwarding, FlushAndEndOfStreamReachTheDownstreamInOrder)
{
    auto& c = GetParam();
    auto intra = build_on_intra_clip(false);
    auto* plain = connect_plain_sink();
    IPin* in = first_pin(decoder, PINDIR_INPUT);
    plain->watched = static_cast<CBaseInputPin*>(static_cast<vcudecoder*>(static_cast<CBaseFilter*>(decoder))->GetPin(0));
    // The decoder alone streams: the source sends nothing of its own.
    if (c.paused) {
        ASSERT_EQ(decoder->Pause(), S_OK);
    }
    IMemInputPin* memory = nullptr;
    ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)), S_OK);
    IMemAllocator* own = nullptr;
    ASSERT_EQ(memory->GetAllocator(&own), S_OK);
    ASSERT_EQ(own->Commit(), S_OK);
    auto samples = media_test::compressed_pictures(intra);
    ASSERT_GE(samples.size(), size_t(c.samples));
    for (int i = 0; i < c.samples; ++i) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(own->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        std::memcpy(data, samples[size_t(i)].data(), samples[size_t(i)].size());
        sample->SetActualDataLength(LONG(samples[size_t(i)].size()));
        REFERENCE_TIME start = i * 400000, stop = start + 400000;
        sample->SetTime(&start, &stop);
        EXPECT_EQ(memory->Receive(sample), S_OK) << i;
        sample->Release();
    }
    HRESULT hr = S_OK;
    for (const char* step : c.steps) {
        std::string name = step;
        hr = name == "BeginFlush" ? in->BeginFlush() : name == "EndFlush" ? in->EndFlush() : in->EndOfStream();
    }
    EXPECT_EQ(hr, c.last);
    EXPECT_EQ(plain->calls(), c.downstream);
    own->Release();
    memory->Release();
    in->Release();
}

const ForwardingCase k_forwarding[] = {
    { "BeginFlush", true, 0, { "BeginFlush" }, S_OK, { "BeginFlush, decoder flushing" } },
    { "EndFlush", true, 0, { "BeginFlush", "EndFlush" }, S_OK, { "BeginFlush, decoder flushing", "EndFlush, decoder flushing" } },
    // MPEG-2 holds its last reference picture back: the drain brings it out before the end.
    { "EndOfStreamAfterTheHeldPictures", true, 3, { "EndOfStream" }, S_OK, { "EndOfStream after 3 pictures, decoder not flushing" } },
    { "EndOfStreamWhileFlushing", true, 3, { "BeginFlush", "EndOfStream" }, S_FALSE, { "BeginFlush, decoder flushing" } },
    { "EndOfStreamAfterAFlush", true, 0, { "BeginFlush", "EndFlush", "EndOfStream" }, S_OK,
        { "BeginFlush, decoder flushing", "EndFlush, decoder flushing", "EndOfStream after 0 pictures, decoder not flushing" } },
    { "EndOfStreamWhileStopped", false, 0, { "EndOfStream" }, VFW_E_WRONG_STATE, {} },
    // A flush is passed on whatever the state: the base pin takes it while stopped too.
    { "BeginFlushWhileStopped", false, 0, { "BeginFlush" }, S_OK, { "BeginFlush, decoder flushing" } },
};

INSTANTIATE_TEST_SUITE_P(Calls, Forwarding, testing::ValuesIn(k_forwarding), [](const auto& info) { return std::string(info.param.name); });

// The first compressed picture of a clip in a sample of the input pin's own allocator, committed,
// ready to hand to Receive; everything it holds is let go at the end of the scope.
struct OwnSample {
    IMemInputPin* memory = nullptr;
    IMemAllocator* allocator = nullptr;
    IMediaSample* sample = nullptr;

    void hold_first_picture(IPin* in, const std::filesystem::path& clip)
    {
        ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)), S_OK);
        ASSERT_EQ(memory->GetAllocator(&allocator), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        auto pictures = media_test::compressed_pictures(clip);
        ASSERT_FALSE(pictures.empty());
        std::memcpy(data, pictures[0].data(), pictures[0].size());
        sample->SetActualDataLength(LONG(pictures[0].size()));
    }
    ~OwnSample()
    {
        if (sample)
            sample->Release();
        if (allocator)
            allocator->Release();
        if (memory)
            memory->Release();
    }
};

// The input pin makes the checks every input pin makes before it looks at a sample: nothing is
// decoded while stopped or flushing; a sample that arrives in between is refused, not decoded.
struct StreamingCase {
    const char* name;
    bool paused;
    bool flushing;
    HRESULT expected;
    bool decoded;
};
void PrintTo(const StreamingCase& c, std::ostream* os) { *os << c.name; }

class SampleChecks : public DecoderGraph, public testing::WithParamInterface<StreamingCase> { };

TEST_P(SampleChecks, ASampleIsDecodedOnlyWhileStreaming)
{
    auto& c = GetParam();
    auto intra = build_on_intra_clip(true);
    // The decoder alone streams: the source sends nothing of its own.
    if (c.paused) {
        ASSERT_EQ(decoder->Pause(), S_OK);
    }
    IPin* in = first_pin(decoder, PINDIR_INPUT);
    if (c.flushing) {
        ASSERT_EQ(in->BeginFlush(), S_OK);
    }
    OwnSample own;
    ASSERT_NO_FATAL_FAILURE(own.hold_first_picture(in, intra));
    IMemInputPin* memory = own.memory;
    IMediaSample* sample = own.sample;
    EXPECT_EQ(memory->Receive(sample), c.expected);
    EXPECT_EQ(codec->IsInitialised(), c.decoded) << "the codec starts with the first sample it decodes";
    if (c.flushing) {
        ASSERT_EQ(in->EndFlush(), S_OK);
        EXPECT_EQ(memory->Receive(sample), S_OK) << "after the flush";
        EXPECT_TRUE(codec->IsInitialised());
    }
    in->Release();
}

const StreamingCase k_streaming[] = {
    { "Stopped", false, false, VFW_E_WRONG_STATE, false },
    { "Flushing", true, true, S_FALSE, false },
    { "Paused", true, false, S_OK, true },
};

INSTANTIATE_TEST_SUITE_P(States, SampleChecks, testing::ValuesIn(k_streaming), [](const auto& info) { return std::string(info.param.name); });

// Every picture of this clip carries its sequence header, so the sample after a failed set-up can
// start the codec again.
TEST_F(DecoderGraph, AFailedSetUpIsReportedAndTheNextSampleTriesAgain)
{
    auto intra = build_on_intra_clip(true);
    // The first frame-buffer pool the sink's allocator asks the display device for is refused.
    ASSERT_FALSE(host::faults::add("ioctl:MSC0:0x00223ED0").is_error());
    EXPECT_EQ(run(), std::vector<LONG> { EC_VCUDECODER_INIT_FAILED });
    auto reference = media_test::reference_checksums(intra);
    ASSERT_EQ(reference.size(), 10u);
    // The first picture went by undecoded; the last, held back by the codec, is drained at the end.
    reference.erase(reference.begin());
    EXPECT_EQ(checksums(), reference);
}

TEST_F(DecoderGraph, ACodecThatRefusesToStartSendsTheEventForEverySample)
{
    build();
    ASSERT_FALSE(host::faults::add("ioctl:VCU1:0x00223F74", 1, 0).is_error());
    auto events_seen = run();
    ASSERT_EQ(events_seen.size(), 26u) << "one event per sample, then the end";
    for (size_t i = 0; i < 25; ++i)
        EXPECT_EQ(events_seen[i], 0x83E9) << i;
    EXPECT_EQ(events_seen.back(), EC_ERRORABORT) << "a stream that gave no picture does not end as complete";
    EXPECT_TRUE(checksums().empty());
}

// Nothing releases a picture that was never delivered: the decoder hands its frame buffer back to
// the codec itself, so the codec never runs dry of frame buffers.
TEST_F(DecoderGraph, UndeliverablePicturesGiveTheirFrameBuffersBack)
{
    build(false);
    auto* plain = connect_plain_sink();
    EXPECT_TRUE(run().empty());
    EXPECT_EQ(plain->received, 0) << "a sample that cannot describe a picture is not delivered";
    EXPECT_EQ(count_lines("VPU_DEC_DECODE fail"), 0u) << "25 pictures through 11 frame buffers";
    // No failed decode is also what a decode that stopped early would leave: every picture must
    // have been shown by the codec and offered downstream.
    EXPECT_EQ(plain->buffers_handed_out, 25) << "every picture of the clip decoded";
    EXPECT_GE(count_lines("Initialize Complete frame buffer count=11"), 1u);
}

TEST_F(DecoderGraph, InputTakesOnlyItsOwnAllocatorAndItsSamples)
{
    build(false);
    // Only the decoder streams: the source stays stopped and sends nothing of its own.
    ASSERT_EQ(decoder->Pause(), S_OK);
    IPin* in = first_pin(decoder, PINDIR_INPUT);
    IMemInputPin* memory = nullptr;
    ASSERT_EQ(in->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)), S_OK);
    EXPECT_EQ(memory->GetAllocator(nullptr), E_POINTER);
    IMemAllocator* own = nullptr;
    ASSERT_EQ(memory->GetAllocator(&own), S_OK);
    IMemAllocator* again = nullptr;
    ASSERT_EQ(memory->GetAllocator(&again), S_OK);
    EXPECT_EQ(own, again) << "one allocator per pin";
    again->Release();

    HRESULT hr = S_OK;
    auto* foreign = static_cast<CMemAllocator*>(CMemAllocator::CreateInstance(nullptr, &hr));
    IMemAllocator* other = nullptr;
    foreign->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&other));
    EXPECT_EQ(memory->NotifyAllocator(other, FALSE), E_FAIL);
    EXPECT_EQ(memory->NotifyAllocator(own, FALSE), S_OK);

    // A sample of another allocator has no room in front and is not in the codec's memory: it is
    // dropped unread, and the upstream still hears S_OK.
    ALLOCATOR_PROPERTIES request { 1, 4096, 1, 0 }, actual {};
    ASSERT_EQ(other->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(other->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    ASSERT_EQ(other->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    sample->SetActualDataLength(100);
    EXPECT_EQ(memory->Receive(sample), S_OK);
    EXPECT_FALSE(codec->IsInitialised());
    sample->Release();
    other->Decommit();
    other->Release();
    own->Release();
    memory->Release();
    in->Release();
}

TEST_F(DecoderGraph, SamplesWithNothingDownstreamAreDropped)
{
    build(false);
    ASSERT_EQ(decoder->Pause(), S_OK);
    IPin* in = first_pin(decoder, PINDIR_INPUT);
    {
        OwnSample own;
        ASSERT_NO_FATAL_FAILURE(own.hold_first_picture(in, clip));
        EXPECT_EQ(own.memory->Receive(own.sample), S_OK);
        EXPECT_FALSE(codec->IsInitialised()) << "no frame-buffer pool to start the codec with";
    }
    in->Release();
}

} // namespace
