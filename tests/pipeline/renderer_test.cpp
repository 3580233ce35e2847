// The renderer base classes in a graph: a test renderer that records what it is asked to show, fed
// by a source whose samples the test writes, or by the file source playing a clip made with ffmpeg.
// Samples are shown in order and never before their time by the clock's own reading; late ones are
// decided by ShouldDrawSampleNow; the first picture after each Pause and Run goes through
// OnReceiveFirstSample; flush and stop release the pending sample; end of stream reaches the graph,
// which completes once every renderer has reached it; the streaming thread and the render thread
// take their priorities from the registry.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "media_clips.h"
#include "mmsystem.h"
#include "streams.h"
#include "test_device.h"
#include "winreg.h"

namespace {

// A Rig builds a graph from a PushSource and a TestRenderer and connects the two. A test starts
// the graph and calls push_all, whose thread sends samples through PushSource::push and the
// PushPin into the renderer; the renderer's overrides note each call in a Log and mostly pass it
// on to the base class under test. The test thread meanwhile waits for the graph's completion
// event or polls the Log, then compares the entries with what it expects. Several threads touch
// the Log, so its mutex guards the entries. The last test replaces the push source with the
// graph's file source.
DEFINE_GUID(CLSID_PushSource, 0x1A2B3C4D, 0x0101, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01);
DEFINE_GUID(CLSID_TestRenderer, 0x1A2B3C4D, 0x0102, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02);

// REFERENCE_TIME counts units of 100 ns, so 20 * ms is 200000, or 20 milliseconds.
constexpr REFERENCE_TIME ms = 10000;

// What the renderer was asked to do, in order.
struct Entry {
    enum Kind { First, Draw, Drop } kind;
    REFERENCE_TIME start; // the sample's start time
    REFERENCE_TIME clock; // the stream time the renderer's clock read then
    bool running;
    // The clock reading is left out because it differs from run to run. Expected entries put 0
    // there, and expect_not_early checks the real readings separately.
    bool operator==(const Entry& other) const { return kind == other.kind && start == other.start && running == other.running; }
};

std::ostream& operator<<(std::ostream& out, const Entry& entry)
{
    // Indexed by Kind, so the order must follow the enumerators. An entry with start 200000 that
    // was recorded while running prints as "First(20 ms, running)".
    const char* kinds[] = { "First", "Draw", "Drop" };
    return out << kinds[entry.kind] << "(" << entry.start / ms << " ms, " << (entry.running ? "running" : "paused") << ")";
}

// The renderer keeps a reference to its Log, so the Log has to outlive the renderer.
struct Log {
    std::mutex lock;
    std::vector<Entry> entries;
    int scheduled = 0;       // ShouldDrawSampleNow calls
    int clear_calls = 0;     // ClearPendingSample calls
    int cleared_pending = 0; // ... that found a pending sample
    // Both priorities stay at -1 until a sample has passed through; after that they hold the
    // latest reading.
    int render_priority = -1;
    int streaming_priority = -1;

    std::vector<Entry> copy()
    {
        // Returning a copy lets the caller walk the entries without holding the lock while the
        // renderer's threads may still be adding to them.
        std::lock_guard guard(lock);
        return entries;
    }
    int count(Entry::Kind kind)
    {
        std::lock_guard guard(lock);
        int n = 0;
        for (auto& entry : entries)
            n += entry.kind == kind;
        return n;
    }
};

// A renderer on either base that records what it shows. With `never_drop` it draws late pictures at
// once instead of letting the base drop them, as the panel renderer does.
template<class Base>
class TestRenderer final : public Base {
public:
    TestRenderer(Log& log, bool never_drop)
        : Base(CLSID_TestRenderer, u"Test renderer", nullptr, &m_hr)
        , m_log(log)
        , m_never_drop(never_drop)
    {
    }
    // The subtype is not looked at, so compressed H.264 connects straight to this renderer with no
    // decoder between.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL; }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        // record takes and releases the lock itself. The mutex is not recursive, so the guard for
        // the priority must come after this call, not before it.
        record(Entry::Draw, sample);
        std::lock_guard guard(m_log.lock);
        // Read on the thread that calls DoRenderSample, which makes it the priority pictures are
        // shown at.
        m_log.render_priority = CeGetThreadPriority(GetCurrentThread());
        return S_OK;
    }
    HRESULT OnReceiveFirstSample(IMediaSample* sample) override
    {
        record(Entry::First, sample);
        return Base::OnReceiveFirstSample(sample);
    }
    HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end) override
    {
        {
            // Counted before the base decides, so a test that sees the count rise knows the sample
            // has reached scheduling. The inner scope frees the lock before the base runs, as
            // other overrides need it too.
            std::lock_guard guard(m_log.lock);
            m_log.scheduled++;
        }
        HRESULT hr = Base::ShouldDrawSampleNow(sample, start, end);
        // A failure from the base means drop the sample, S_OK means draw it at once and S_FALSE
        // means wait for its time. Only the failure is replaced, so early samples still wait.
        return m_never_drop && FAILED(hr) ? S_OK : hr;
    }
    void OnSampleDropped(IMediaSample* sample, REFERENCE_TIME late) override
    {
        record(Entry::Drop, sample);
        Base::OnSampleDropped(sample, late);
    }
    HRESULT ClearPendingSample() override
    {
        {
            std::lock_guard guard(m_log.lock);
            m_log.clear_calls++;
            // Must be read before the base call, which lets the sample go and clears the pointer.
            // The comparison adds 1 when a sample was pending and 0 otherwise.
            m_log.cleared_pending += this->m_pMediaSample != nullptr;
        }
        return Base::ClearPendingSample();
    }
    HRESULT Receive(IMediaSample* sample) override
    {
        HRESULT hr = Base::Receive(sample);
        std::lock_guard guard(m_log.lock);
        // Taken after the base has returned, on the delivering thread, so a priority change made
        // during Receive is seen.
        m_log.streaming_priority = CeGetThreadPriority(GetCurrentThread());
        return hr;
    }
    REFERENCE_TIME stream_time()
    {
        REFERENCE_TIME now = 0;
        this->StreamTime(now);
        return now;
    }

private:
    void record(Entry::Kind kind, IMediaSample* sample)
    {
        REFERENCE_TIME start = 0, end = 0;
        sample->GetTime(&start, &end);
        // The clock is read before the lock is taken, close to the event being recorded. The
        // comparison with FALSE turns a BOOL into a bool, which brace initialization would
        // otherwise reject as narrowing.
        Entry entry { kind, start, stream_time(), this->IsStreaming() != FALSE };
        std::lock_guard guard(m_log.lock);
        m_log.entries.push_back(entry);
    }

    HRESULT m_hr { S_OK };
    Log& m_log;
    bool m_never_drop;
};

// ---- a source whose samples the test writes ----

class PushPin final : public CBaseOutputPin {
public:
    PushPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(u"Push pin", filter, lock, phr, u"Out")
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        // Exactly one type is offered, at position 0: H.264 video without a format block. A
        // negative position is an error, and a higher one ends the enumeration.
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        type->InitMediaType();
        type->SetType(&MEDIATYPE_Video);
        type->SetSubtype(&MEDIASUBTYPE_H264);
        type->SetFormatType(&FORMAT_None);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        // Eight buffers of 64 bytes. A test that keeps samples holds three at most, so
        // GetDeliveryBuffer does not run dry on that account. An alignment of 0 in the request
        // becomes 1.
        ALLOCATOR_PROPERTIES wanted = { 8, 64, request->cbAlign ? request->cbAlign : 1, 0 };
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(&wanted, &actual);
    }
    // Quality messages from the renderer.
    STDMETHODIMP Notify(IBaseFilter*, Quality q) override
    {
        // Only reports of being behind count: Famine with a positive lateness. The late-sample
        // test expects one per dropped picture.
        if (q.Type == Famine && q.Late > 0)
            quality_messages++;
        return S_OK;
    }
    // Atomic because the renderer may report from a different thread than the one reading the
    // count.
    std::atomic<int> quality_messages { 0 };
};

class PushSource final : public CBaseFilter {
public:
    PushSource()
        : CBaseFilter(u"Push source", nullptr, &m_lock, CLSID_PushSource)
        , m_pin(this, &m_lock, &m_hr)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

    // Delivers a sample with the times given in milliseconds; returns it with a reference when asked.
    HRESULT push(REFERENCE_TIME start_ms, REFERENCE_TIME end_ms, IMediaSample** kept = nullptr)
    {
        IMediaSample* sample = nullptr;
        HRESULT hr = m_pin.GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
        if (FAILED(hr))
            return hr;
        // The times are all that is set; the buffer's bytes are not filled in, since the test
        // renderer does not read them.
        REFERENCE_TIME start = start_ms * ms, end = end_ms * ms;
        sample->SetTime(&start, &end);
        hr = m_pin.Deliver(sample);
        // The caller gets the sample even when Deliver failed and must then release it. Only a
        // failed GetDeliveryBuffer leaves kept untouched.
        if (kept)
            *kept = sample;
        else
            sample->Release();
        return hr;
    }
    PushPin& pin() { return m_pin; }

private:
    CCritSec m_lock;
    HRESULT m_hr { S_OK };
    // Declared after the lock and the result because its constructor receives the addresses of
    // both, and members are initialized in declaration order.
    PushPin m_pin;
};

// ---- the graph around them ----

enum class Base { Synchronous, Video };

template<typename Predicate>
bool wait_until(Predicate ready)
{
    // Gives up after 2000 sleeps of 5 ms, roughly ten seconds. The condition is evaluated again
    // after the loop, so it must stay true once it has become true.
    for (int i = 0; i < 2000 && !ready(); ++i)
        Sleep(5);
    return ready();
}

IPin* first_pin(IBaseFilter* filter)
{
    IEnumPins* pins = nullptr;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    // The pin comes back with a reference that the caller has to release; it is null if the filter
    // has no pins.
    pins->Next(1, &pin, nullptr);
    pins->Release();
    return pin;
}

class Rig {
public:
    explicit Rig(Base base = Base::Video, bool never_drop = false)
    {
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph));
        graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
        graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
        if (base == Base::Video) {
            auto* video = new TestRenderer<CBaseVideoRenderer>(log, never_drop);
            renderer = video;
            // The common CBaseRenderer pointer does not offer stream_time, so the lambda keeps the
            // concrete type.
            clock_of = [video] { return video->stream_time(); };
        } else {
            auto* plain = new TestRenderer<CBaseRenderer>(log, never_drop);
            renderer = plain;
            clock_of = [plain] { return plain->stream_time(); };
        }
        // Objects on the base classes start with a count of zero. This reference belongs to the
        // rig and keeps the filter alive after the graph has released its own.
        renderer->AddRef();
        source = new PushSource;
        source->AddRef();
        graph->AddFilter(source, u"source");
        graph->AddFilter(renderer, u"renderer");
        IPin* in = first_pin(renderer);
        // Both filters have to be in the graph before they can be connected. The result is stored
        // because gtest's fatal assertions cannot be used in a constructor.
        connected = graph->ConnectDirect(&source->pin(), in, nullptr);
        in->Release();
    }
    ~Rig()
    {
        // The thread uses the source, so it has to end before anything is released. A sample still
        // waiting for a distant time would hold this up, which is why the flush test uses a thread
        // of its own and stops the graph itself.
        if (pusher.joinable())
            pusher.join();
        control->Stop();
        control->Release();
        events->Release();
        graph->Release();
        renderer->Release();
        source->Release();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Delivers on a thread of its own: a renderer on the synchronous base holds the caller until the
    // sample is shown.
    void push_all(std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> times, bool end_of_stream)
    {
        // The list is captured by value because push_all returns while the thread still runs. Call
        // join before a second push_all: assigning to a std::thread that is still joinable ends
        // the program.
        pusher = std::thread([this, times, end_of_stream] {
            for (auto [start, end] : times)
                source->push(start, end);
            if (end_of_stream)
                source->pin().DeliverEndOfStream();
        });
    }
    void join()
    {
        if (pusher.joinable())
            pusher.join();
    }
    int completions()
    {
        int n = 0;
        LONG code;
        LONG_PTR p1, p2;
        // Empties the queue without waiting and discards other events, so a second call counts
        // only what arrived since. Tests call it after WaitForCompletion and expect 1, so that
        // wait must leave the event in the queue.
        while (events->GetEvent(&code, &p1, &p2, 0) == S_OK)
            n += code == EC_COMPLETE;
        return n;
    }

    // Declared first and thus destroyed last, after the destructor body has released the renderer
    // that writes to it.
    Log log;
    IGraphBuilder* graph = nullptr;
    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    CBaseRenderer* renderer = nullptr;
    std::function<REFERENCE_TIME()> clock_of;
    PushSource* source = nullptr;
    HRESULT connected = E_FAIL;
    std::thread pusher;
};

class Renderer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    void TearDown() override { CoUninitialize(); }
};

// Every picture shown is shown at or after its start time, by the clock's own reading.
void expect_not_early(const std::vector<Entry>& entries)
{
    for (auto& entry : entries) {
        // First entries are skipped, because a picture presented while paused is not held to its
        // start time.
        if (entry.kind == Entry::Draw) {
            EXPECT_GE(entry.clock, entry.start) << entry << " drawn before its time";
        }
    }
}

TEST_F(Renderer, ShowsSamplesInOrderAtTheirTimesAndRaisesTheTimerResolutionWhileRunning)
{
    for (Base base : { Base::Synchronous, Base::Video }) {
        SCOPED_TRACE(base == Base::Video ? "video renderer base" : "synchronous base");
        // Late pictures drawn at once rather than dropped: the order is what is checked here, and
        // a render thread stalled past a 40 ms picture's end on a busy machine would drop it.
        Rig rig(base, true);
        ASSERT_EQ(rig.connected, S_OK);
        ASSERT_EQ(rig.control->Run(), S_OK);
        EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOERROR)) << "raised while running";
        timeBeginPeriod(1);
        rig.push_all({ { 20, 60 }, { 60, 100 }, { 100, 140 }, { 140, 180 }, { 180, 220 } }, true);
        LONG code = 0;
        ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        rig.join();
        auto entries = rig.log.copy();
        std::vector<Entry> expected = { { Entry::First, 20 * ms, 0, true } };
        for (REFERENCE_TIME start : { 20, 60, 100, 140, 180 })
            expected.push_back({ Entry::Draw, start * ms, 0, true });
        EXPECT_EQ(entries, expected);
        expect_not_early(entries);
        EXPECT_EQ(rig.completions(), 1);
        ASSERT_EQ(rig.control->Stop(), S_OK);
        EXPECT_EQ(timeEndPeriod(1), MMRESULT(TIMERR_NOCANDO)) << "lowered again at stop";
    }
}

TEST_F(Renderer, LateSamplesAreDecidedByShouldDrawSampleNow)
{
    struct Case {
        const char* what;
        bool never_drop;
        int drawn;
        int dropped;
    } cases[] = {
        // The base drops a picture whose whole duration has passed, but never two in a row.
        { "the base's decision", false, 3, 3 },
        // A renderer that turns the base's refusal into S_OK draws every late picture at once.
        { "late pictures drawn now", true, 6, 0 },
    };
    // All six pictures ended at least 2400 ms before stream time zero. Dropping without two in a
    // row means alternating, so six give three drawn and three dropped whichever comes first.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig(Base::Video, c.never_drop);
        ASSERT_EQ(rig.control->Run(), S_OK);
        // Times long gone when the pictures arrive.
        rig.push_all({ { -3000, -2900 }, { -2900, -2800 }, { -2800, -2700 }, { -2700, -2600 }, { -2600, -2500 }, { -2500, -2400 } }, true);
        LONG code = 0;
        ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
        rig.join();
        EXPECT_EQ(rig.log.count(Entry::Draw), c.drawn);
        EXPECT_EQ(rig.log.count(Entry::Drop), c.dropped);
        EXPECT_EQ(rig.source->pin().quality_messages.load(), c.dropped) << "one quality message upstream per dropped picture";
        // The cast holds because this rig was built with Base::Video. The base's own counters have
        // to agree with the log.
        auto* video = static_cast<CBaseVideoRenderer*>(rig.renderer);
        EXPECT_EQ(video->FramesDrawn(), c.drawn);
        EXPECT_EQ(video->FramesDropped(), c.dropped);
    }
}

TEST_F(Renderer, FirstPictureAfterEachPauseAndRunGoesThroughOnReceiveFirstSample)
{
    // No dropping: the entries are compared in full, and a late picture would be a Drop entry.
    Rig rig(Base::Video, true);
    FILTER_STATE state;
    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(rig.renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE) << "paused, waiting for a first picture";
    EXPECT_EQ(state, State_Paused);

    rig.push_all({ { 0, 40 }, { 40, 80 } }, false);
    ASSERT_TRUE(wait_until([&] { return rig.log.count(Entry::First) == 1; }));
    EXPECT_EQ(rig.renderer->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_EQ(rig.log.count(Entry::Draw), 0) << "not drawn while paused";

    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(wait_until([&] { return rig.log.count(Entry::Draw) == 2; }));
    rig.join();

    ASSERT_EQ(rig.control->Pause(), S_OK);
    EXPECT_EQ(rig.renderer->GetState(0, &state), VFW_S_STATE_INTERMEDIATE) << "paused again with nothing queued";
    rig.push_all({ { 80, 120 } }, false);
    ASSERT_TRUE(wait_until([&] { return rig.log.count(Entry::First) == 3; }));
    EXPECT_EQ(rig.renderer->GetState(5000, &state), S_OK);
    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_TRUE(wait_until([&] { return rig.log.count(Entry::Draw) == 3; }));

    auto entries = rig.log.copy();
    std::vector<Entry> expected = {
        // Presented while paused through OnReceiveFirstSample, not drawn; it stays queued and is the
        // first picture after Run, drawn then.
        { Entry::First, 0, 0, false },
        { Entry::First, 0, 0, true },
        { Entry::Draw, 0, 0, true },
        { Entry::Draw, 40 * ms, 0, true },
        { Entry::First, 80 * ms, 0, false },
        { Entry::First, 80 * ms, 0, true },
        { Entry::Draw, 80 * ms, 0, true },
    };
    EXPECT_EQ(entries, expected);
    expect_not_early(entries);
}

// Samples an hour ahead wait for their time, so they are pending or queued when the flush or the
// stop comes; the renderer must let go of every one of them, also from a Receive that waits.
TEST_F(Renderer, FlushAndStopReleaseThePendingSample)
{
    for (Base base : { Base::Synchronous, Base::Video }) {
        SCOPED_TRACE(base == Base::Video ? "video renderer base" : "synchronous base");
        Rig rig(base);
        ASSERT_EQ(rig.control->Run(), S_OK);
        EXPECT_GE(rig.log.clear_calls, 1) << "called at the start of Run";
        auto push_far = [&rig](int count, std::vector<IMediaSample*>& kept) {
            for (int i = 0; i < count; ++i) {
                IMediaSample* sample = nullptr;
                // 3600000 ms is one hour; each further sample starts 40 ms later.
                HRESULT hr = rig.source->push(3600000 + i * 40, 3600040 + i * 40, &sample);
                if (FAILED(hr)) {
                    // A failed delivery still hands over the sample, which is released here and
                    // not kept. If no buffer was available the pointer is null.
                    if (sample)
                        sample->Release();
                    return;
                }
                kept.push_back(sample);
            }
        };
        auto expect_let_go = [](std::vector<IMediaSample*>& kept) {
            for (IMediaSample* sample : kept) {
                // With only the test's reference left, AddRef goes from 1 to 2; a renderer still
                // holding the sample would make it 3. The first Release below undoes this AddRef
                // and the second gives up the test's own reference.
                EXPECT_EQ(sample->AddRef(), 2u) << "the renderer still holds a sample";
                sample->Release();
                sample->Release();
            }
            kept.clear();
        };

        std::vector<IMediaSample*> flushed;
        std::thread pusher([&] { push_far(1, flushed); });
        // Wait until the sample is being scheduled, so that the flush meets a pending sample and
        // not an empty renderer.
        ASSERT_TRUE(wait_until([&] { return rig.log.scheduled == 1; }));
        ASSERT_EQ(rig.source->pin().DeliverBeginFlush(), S_OK);
        // The thread fills the vector, so it has to finish before the vector is read. On the
        // synchronous base it can finish only because the flush ends the waiting Receive.
        pusher.join();
        EXPECT_EQ(rig.log.cleared_pending, 1);
        expect_let_go(flushed);
        // Ends the flush so that the pin takes samples again for the second half.
        ASSERT_EQ(rig.source->pin().DeliverEndFlush(), S_OK);

        // One pending and, with the video renderer base, two queued behind it.
        std::vector<IMediaSample*> stopped;
        pusher = std::thread([&] { push_far(3, stopped); });
        ASSERT_TRUE(wait_until([&] { return rig.log.scheduled == 2; }));
        // On the video base Receive returns at once, and joining here ensures all three samples
        // are in before the stop. On the synchronous base the first Receive is still waiting, so
        // joining now would block for an hour.
        if (base == Base::Video)
            pusher.join();
        ASSERT_EQ(rig.control->Stop(), S_OK);
        if (pusher.joinable())
            pusher.join();
        // Cumulative: one from the flush and one from the stop. The samples queued behind the
        // pending one do not count.
        EXPECT_EQ(rig.log.cleared_pending, 2);
        EXPECT_FALSE(stopped.empty());
        expect_let_go(stopped);
        EXPECT_EQ(rig.log.count(Entry::Draw), 0);
        EXPECT_EQ(rig.completions(), 0);
    }
}

TEST_F(Renderer, EndOfStreamReachesTheGraphOnceItsTimeHasCome)
{
    struct Case {
        const char* what;
        std::vector<std::pair<REFERENCE_TIME, REFERENCE_TIME>> samples;
        bool pause_first;
    } cases[] = {
        { "nothing pending: at once", {}, false },
        // Its end 400 ms ahead when drawn: the one-shot timer sends it.
        { "after the last sample, at its end", { { 0, 400 } }, false },
        { "while paused: once running", { { 0, 40 } }, true },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        ASSERT_EQ(c.pause_first ? rig.control->Pause() : rig.control->Run(), S_OK);
        rig.push_all(c.samples, true);
        rig.join();
        LONG code = 0;
        if (c.pause_first) {
            FILTER_STATE state;
            EXPECT_EQ(rig.renderer->GetState(5000, &state), S_OK);
            LONG_PTR p1, p2;
            // Nothing may arrive within 100 ms, although the end of stream has already been
            // delivered.
            EXPECT_EQ(rig.events->GetEvent(&code, &p1, &p2, 100), E_ABORT) << "no completion while paused";
            ASSERT_EQ(rig.control->Run(), S_OK);
        }
        ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
        EXPECT_EQ(code, EC_COMPLETE);
        // Read after the completion, so the check can catch an event sent too early but not one
        // sent late. For the sample ending at 400 ms the clock must show at least 350 ms; for the
        // one ending at 40 ms the limit is -10 ms and the check has no force.
        REFERENCE_TIME now = rig.clock_of();
        // Less than 50 ms ahead it is sent at once, otherwise when the clock reaches it.
        for (auto [start, end] : c.samples)
            EXPECT_GE(now, (end - 50) * ms) << "completion too long before the last sample's end";
        EXPECT_EQ(rig.completions(), 1);
    }
}

TEST_F(Renderer, TheGraphCompletesOnceEveryRendererReachedTheEnd)
{
    Rig rig;
    Log second_log;
    auto* second = new TestRenderer<CBaseVideoRenderer>(second_log, false);
    second->AddRef();
    auto* second_source = new PushSource;
    second_source->AddRef();
    ASSERT_EQ(rig.graph->AddFilter(second_source, u"second source"), S_OK);
    ASSERT_EQ(rig.graph->AddFilter(second, u"second renderer"), S_OK);
    IPin* in = first_pin(second);
    ASSERT_EQ(rig.graph->ConnectDirect(&second_source->pin(), in, nullptr), S_OK);
    in->Release();

    ASSERT_EQ(rig.control->Run(), S_OK);
    ASSERT_EQ(rig.source->pin().DeliverEndOfStream(), S_OK);
    LONG code = 0;
    LONG_PTR p1, p2;
    // Only the first source has ended, so the graph must stay silent.
    EXPECT_EQ(rig.events->GetEvent(&code, &p1, &p2, 100), E_ABORT) << "one renderer is still playing";
    ASSERT_EQ(second_source->pin().DeliverEndOfStream(), S_OK);
    ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The graph reports completion once, not once per renderer.
    EXPECT_EQ(rig.completions(), 1);
    ASSERT_EQ(rig.control->Stop(), S_OK);
    second->Release();
    second_source->Release();
}

void set_priorities(const DWORD* video, const DWORD* render)
{
    const char16_t* path = u"SOFTWARE\\Microsoft\\DirectShow\\ThreadPriority";
    // Removes values left by the previous case, so that a null pointer really means an absent
    // value. The result is ignored because the key may not exist yet.
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path);
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    if (video)
        RegSetValueExW(key, u"Video", 0, REG_DWORD, reinterpret_cast<const BYTE*>(video), sizeof *video);
    if (render)
        RegSetValueExW(key, u"AsyncVideoRenderer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(render), sizeof *render);
    RegCloseKey(key);
}

TEST_F(Renderer, ThreadPrioritiesComeFromTheRegistry)
{
    int untouched = -1;
    std::thread([&] { untouched = CeGetThreadPriority(GetCurrentThread()); }).join();
    DWORD video = 200, render = 180, zero = 0, too_big = 256;
    struct Case {
        const char* what;
        const DWORD* video;
        const DWORD* render;
        int streaming_priority;
        int render_priority;
    } cases[] = {
        { "both values", &video, &render, 200, 180 },
        { "zero and 256 leave them alone", &zero, &too_big, untouched, untouched },
        { "absent values leave them alone", nullptr, nullptr, untouched, untouched },
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_priorities(c.video, c.render);
        // Drawn even when late: the render thread's priority is read as it draws.
        Rig rig(Base::Video, true);
        ASSERT_EQ(rig.control->Run(), S_OK);
        rig.push_all({ { 0, 40 } }, true);
        LONG code = 0;
        ASSERT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
        rig.join();
        std::lock_guard guard(rig.log.lock);
        EXPECT_EQ(rig.log.streaming_priority, c.streaming_priority);
        EXPECT_EQ(rig.log.render_priority, c.render_priority);
    }
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectShow\\ThreadPriority");
}

TEST_F(Renderer, PlaysAClipFromTheFileSourceToTheEnd)
{
    // No B pictures, so the samples' times rise in delivery order.
    const char* clip = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.6 -c:v libx264 -preset veryfast -bf 0 -g 5 -pix_fmt yuv420p";
    auto host_file = test::host_path("\\NAND\\renderer_clip.mp4");
    ASSERT_TRUE(media_test::write_clip(clip, host_file));
    size_t packets = media_test::packets_of(host_file).size();
    ASSERT_GT(packets, 0u);

    Log log;
    IGraphBuilder* graph = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
    auto* renderer = new TestRenderer<CBaseVideoRenderer>(log, false);
    renderer->AddRef();
    IBaseFilter* source = nullptr;
    ASSERT_EQ(graph->AddSourceFilter(u"\\NAND\\renderer_clip.mp4", u"source", &source), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer, u"renderer"), S_OK);
    IPin* out = first_pin(source);
    IPin* in = first_pin(renderer);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    out->Release();
    in->Release();

    // The graph lists both filters and has handed them its clock.
    IEnumFilters* filters = nullptr;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    IBaseFilter* listed[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(filters->Next(3, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(listed[0], source);
    EXPECT_EQ(listed[1], static_cast<IBaseFilter*>(renderer));
    for (ULONG i = 0; i < fetched; ++i)
        listed[i]->Release();
    filters->Release();

    IMediaControl* control = nullptr;
    IMediaEvent* events = nullptr;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&events));
    ASSERT_EQ(control->Run(), S_OK);
    IReferenceClock* clock = nullptr;
    EXPECT_EQ(renderer->GetSyncSource(&clock), S_OK);
    ASSERT_NE(clock, nullptr);
    clock->Release();
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(30000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(control->Stop(), S_OK);

    auto entries = log.copy();
    EXPECT_EQ(size_t(log.count(Entry::Draw) + log.count(Entry::Drop)), packets) << "every sample shown or dropped";
    EXPECT_GE(log.count(Entry::Draw), 1);
    expect_not_early(entries);
    REFERENCE_TIME previous = -1;
    for (auto& entry : entries) {
        if (entry.kind != Entry::Draw)
            continue;
        EXPECT_GT(entry.start, previous) << "in the order of their times";
        previous = entry.start;
    }
    control->Release();
    events->Release();
    source->Release();
    graph->Release();
    renderer->Release();
}

} // namespace
