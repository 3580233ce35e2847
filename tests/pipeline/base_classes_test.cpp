// The base classes: the allocator decision between an output and an input pin as a table (who
// offers, who accepts, what sizes, a foreign allocator refused by a pin that insists on its own), and the allocator's free list,
// commit and decommit with the Alloc/Free hooks, and its waiting GetBuffer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "streams.h"
#include "test_device.h"

namespace {

DEFINE_GUID(CLSID_TestSource, 0x1A2B3C4D, 0x0001, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01);
DEFINE_GUID(CLSID_TestSink, 0x1A2B3C4D, 0x0002, 0x4000, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02);

// An allocator with the hooks a device-memory allocator overrides; it counts their calls.
class CountingAllocator final : public CBaseAllocator {
public:
    CountingAllocator(HRESULT* phr)
        : CBaseAllocator(u"CountingAllocator", nullptr, phr)
    {
    }
    // Deletes whatever is on the free list when the last reference goes. It does not go through
    // Free, so the frees counter stays put. The samples point into m_memory, which outlives this
    // body because members are destroyed after it.
    ~CountingAllocator() override
    {
        while (CMediaSample* sample = m_lFree.RemoveHead())
            delete sample;
    }
    // Runs when the base commits. It turns the base's verdict into three outcomes: no size set
    // yet, buffers still good from an earlier commit, or a new block to carve into samples.
    HRESULT Alloc() override
    {
        HRESULT hr = CBaseAllocator::Alloc();
        if (hr == VFW_E_SIZENOTSET)
            return S_FALSE; // nothing to make yet; the commit still succeeds
        // S_FALSE from the base means the properties have not changed since the last allocation,
        // so the existing samples stay and the caller sees plain success. Real failures pass
        // through untouched.
        if (FAILED(hr) || hr == S_FALSE)
            return FAILED(hr) ? hr : S_OK;
        allocs++;
        // The block must have its final size before any sample is made, since each one keeps a raw
        // pointer into it. With 2 buffers of 64 bytes it is 128 bytes, and the samples start at
        // offsets 0 and 64. The product is taken in size_t so that it cannot overflow a LONG.
        m_memory.assign(size_t(m_lCount) * size_t(m_lSize), 0);
        for (LONG i = 0; i < m_lCount; ++i) {
            m_lFree.Add(new CMediaSample(u"sample", this, &hr, m_memory.data() + i * m_lSize, m_lSize));
            // The base compares this count with the length of the free list to tell whether
            // samples are still out, so it has to grow with each sample added.
            m_lAllocated++;
        }
        // Records that the samples now match the properties; while it stays FALSE the base's Alloc
        // answers S_FALSE and nothing is rebuilt.
        m_bChanged = FALSE;
        return S_OK;
    }
    // Reached from a decommit once every sample is on the free list, either at once or when the
    // last one is released. The memory block itself is kept until the next Alloc reassigns it or
    // the allocator is destroyed.
    void Free() override
    {
        frees++;
        while (CMediaSample* sample = m_lFree.RemoveHead())
            delete sample;
        m_lAllocated = 0;
        // Without this the next commit would get S_FALSE from the base and succeed with an empty
        // free list.
        m_bChanged = TRUE;
    }
    // Counts only the commits that built samples, whereas frees counts each call of Free, even one
    // that finds nothing to delete.
    int allocs { 0 };
    int frees { 0 };

private:
    std::vector<BYTE> m_memory;
};

// A new object starts with a reference count of zero; the query takes the first reference, which
// the caller owns and must release.
IMemAllocator* counting_allocator()
{
    HRESULT hr = S_OK;
    auto* allocator = new CountingAllocator(&hr);
    IMemAllocator* result = nullptr;
    allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&result));
    return result;
}

// ---- the allocator decision ----

enum class Offers { Standard, Own, Nothing };

// One row of behaviour for the sink pin. The three settings are independent, so a pin may offer
// nothing and still refuse foreign allocators, which leaves no allocator both sides accept.
struct SinkRules {
    Offers offers;
    bool refuses_foreign; // NotifyAllocator accepts only the allocator the pin handed out (the base's rule)
    LONG wants_align;     // GetAllocatorRequirements, 0 for none
};

class TestSink;

class TestSinkPin final : public CBaseInputPin {
public:
    // The refusal is not coded in this class: the rule becomes a constructor flag, and the base's
    // NotifyAllocator enforces it.
    TestSinkPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, SinkRules rules)
        : CBaseInputPin(u"Test sink pin", filter, lock, phr, u"In", rules.refuses_foreign ? OWN_ALLOCATOR_ONLY : ANY_ALLOCATOR)
        , m_rules(rules)
    {
    }
    // S_FALSE counts as a refusal here, because the base classes compare the answer with S_OK
    // instead of testing for success.
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override
    {
        if (m_rules.offers == Offers::Nothing)
            return VFW_E_NO_ALLOCATOR;
        HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
        // Remembered without a reference, purely so that the tests can compare addresses. It stays
        // null when the pin offers nothing.
        if (SUCCEEDED(hr))
            m_handed_out = *ppAllocator;
        return hr;
    }
    // Chooses what the base's GetAllocator hands out. The counting allocator arrives with one
    // reference, which passes to the caller.
    HRESULT CreateAllocator(IMemAllocator** ppAllocator) override
    {
        if (m_rules.offers != Offers::Own)
            return CBaseInputPin::CreateAllocator(ppAllocator);
        *ppAllocator = counting_allocator();
        return S_OK;
    }
    // Only the alignment is filled in. With E_NOTIMPL the output pin's negotiation falls back to
    // an alignment of 1, so the requested size is left as it is.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override
    {
        if (!m_rules.wants_align)
            return E_NOTIMPL;
        pProps->cbAlign = m_rules.wants_align;
        return S_OK;
    }
    // Lends the pin's current allocator without adding a reference, so callers must not release
    // it.
    IMemAllocator* allocator() const { return m_pAllocator; }
    IMemAllocator* m_handed_out { nullptr };

private:
    SinkRules m_rules;
};

class TestSink final : public CBaseFilter {
public:
    explicit TestSink(SinkRules rules)
        : CBaseFilter(u"Test sink", nullptr, &m_lock, CLSID_TestSink)
        , m_pin(this, &m_lock, &m_hr, rules)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    // The order of these three members matters. The pin's constructor receives the addresses of
    // the lock and the result, so both must be initialised first; were m_hr declared after the
    // pin, its initialiser would overwrite anything the pin had reported.
    CCritSec m_lock;
    HRESULT m_hr { S_OK };
    TestSinkPin m_pin;
};

class TestSourcePin final : public CBaseOutputPin {
public:
    TestSourcePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
        : CBaseOutputPin(u"Test source pin", filter, lock, phr, u"Out")
    {
    }
    HRESULT CheckMediaType(const CMediaType* pmt) override { return *pmt->Type() == MEDIATYPE_Video ? S_OK : S_FALSE; }
    // Offers exactly one type, at position 0. Running past the end is reported with a success
    // code, which ends the enumeration without looking like an error.
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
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
    // Asks for 3 buffers of 1000 bytes and passes on the alignment already gathered from the input
    // pin. A SetProperties failure is returned as is, and so rules out that allocator. With
    // alignment 16, 1000 leaves a remainder of 8, so the standard allocator rounds up to 1008.
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        ALLOCATOR_PROPERTIES wanted = { 3, 1000, request->cbAlign, 0 };
        ALLOCATOR_PROPERTIES actual {};
        return allocator->SetProperties(&wanted, &actual);
    }
};

class TestSource final : public CBaseFilter {
public:
    TestSource()
        : CBaseFilter(u"Test source", nullptr, &m_lock, CLSID_TestSource)
        , m_pin(this, &m_lock, &m_hr)
    {
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    CCritSec m_lock;
    HRESULT m_hr { S_OK };
    TestSourcePin m_pin;
};

TEST(AllocatorDecision, TheInputPinsAllocatorFirstThenTheOutputPinsOwn)
{
    enum class Used { Sinks, Sources, None };
    struct Case {
        SinkRules sink;
        bool connects;
        Used used;
        LONG size; // what the chosen allocator reports
    } cases[] = {
        // The input pin offers the standard allocator and takes it back: it is used, sized by the output pin.
        { { Offers::Standard, false, 0 }, true, Used::Sinks, 1000 },
        // An allocator of the input pin's own making, likewise.
        { { Offers::Own, true, 0 }, true, Used::Sinks, 1000 },
        // Nothing offered: the output pin's own standard allocator.
        { { Offers::Nothing, false, 0 }, true, Used::Sources, 1000 },
        // Nothing offered and the foreign allocator refused: no connection.
        { { Offers::Nothing, true, 0 }, false, Used::None, 0 },
        // An alignment coarser than the allocation granularity: refused on both sides.
        { { Offers::Standard, false, 0x20000 }, false, Used::None, 0 },
        // An alignment it takes: the size is rounded up to it.
        { { Offers::Standard, false, 16 }, true, Used::Sinks, 1008 },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The filters live on the heap because the final Release deletes them. They start with a
        // count of zero, hence the AddRef calls before anything else takes and drops a reference.
        auto* source = new TestSource;
        auto* sink = new TestSink(cases[i].sink);
        source->AddRef();
        sink->AddRef();
        // With no media type given, the source pin's own GetMediaType supplies the candidate. The
        // allocator is settled as the last part of connecting, so a failure there undoes the
        // connection.
        HRESULT hr = source->m_pin.Connect(&sink->m_pin, nullptr);
        EXPECT_EQ(SUCCEEDED(hr), cases[i].connects) << "case " << i << " " << std::hex << hr;
        IMemAllocator* used = source->m_pin.Allocator();
        switch (cases[i].used) {
        case Used::Sinks:
            EXPECT_EQ(used, sink->m_pin.m_handed_out) << "case " << i;
            break;
        case Used::Sources:
            EXPECT_NE(used, nullptr) << "case " << i;
            // In this row the sink handed nothing out, so its remembered pointer is still null.
            EXPECT_NE(used, sink->m_pin.m_handed_out) << "case " << i;
            EXPECT_EQ(sink->m_pin.allocator(), used) << "the input pin was told which one";
            break;
        case Used::None:
            EXPECT_EQ(used, nullptr) << "case " << i;
            EXPECT_FALSE(source->m_pin.IsConnected()) << "case " << i;
            EXPECT_FALSE(sink->m_pin.IsConnected()) << "case " << i;
            break;
        }
        // The refused rows leave no allocator, so their size of 0 is never compared.
        if (used) {
            ALLOCATOR_PROPERTIES properties {};
            used->GetProperties(&properties);
            EXPECT_EQ(properties.cbBuffer, cases[i].size) << "case " << i;
            EXPECT_EQ(properties.cBuffers, 3) << "case " << i;
        }
        // Each call drops only its own pin's hold on the other, so both are needed before the
        // filters are released. On a pin that never connected it does nothing.
        source->m_pin.Disconnect();
        sink->m_pin.Disconnect();
        source->Release();
        sink->Release();
    }
}

// A pin that insists on its own allocator refuses every other one with E_FAIL, a null one and any
// before it has handed out its own included; any other pin takes what it is told.
TEST(AllocatorDecision, APinThatInsistsTakesOnlyTheAllocatorItHandedOut)
{
    enum class Told { Null, Foreign, Own };
    struct Case {
        bool insists;
        bool handed_out; // GetAllocator called first
        Told told;
        HRESULT expected;
    } cases[] = {
        { true, false, Told::Foreign, E_FAIL },
        { true, false, Told::Null, E_FAIL },
        { true, true, Told::Foreign, E_FAIL },
        { true, true, Told::Null, E_FAIL },
        { true, true, Told::Own, S_OK },
        { false, false, Told::Foreign, S_OK },
        { false, true, Told::Null, E_POINTER },
        { false, true, Told::Own, S_OK },
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The pin's allocator and the foreign one come from the same factory, so a refusal can
        // only rest on which object it is, not on its type.
        auto* sink = new TestSink({ Offers::Own, c.insists, 0 });
        sink->AddRef();
        // Stays null in the rows that skip GetAllocator; none of those rows asks for Told::Own.
        IMemAllocator* own = nullptr;
        if (c.handed_out) {
            ASSERT_EQ(sink->m_pin.GetAllocator(&own), S_OK) << "case " << i;
        }
        IMemAllocator* foreign = counting_allocator();
        IMemAllocator* told = c.told == Told::Own ? own : c.told == Told::Foreign ? foreign : nullptr;
        EXPECT_EQ(sink->m_pin.NotifyAllocator(told, FALSE), c.expected) << "case " << i;
        // A refused call must leave the pin as it was: holding its own allocator if it had handed
        // one out, otherwise holding none.
        EXPECT_EQ(sink->m_pin.allocator(), c.expected == S_OK ? told : own) << "case " << i << ": the pin's allocator afterwards";
        if (own)
            own->Release();
        foreign->Release();
        sink->Release();
    }
}

TEST(Allocator, CommitAllocatesAndDecommitFreesOnceEverySampleIsBack)
{
    IMemAllocator* allocator = counting_allocator();
    // Valid because the factory creates exactly this type; the cast gives access to the counters.
    auto* counting = static_cast<CountingAllocator*>(allocator);
    ALLOCATOR_PROPERTIES actual {};
    ALLOCATOR_PROPERTIES none = { 0, 0, 1, 0 };
    ASSERT_EQ(allocator->SetProperties(&none, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), S_OK) << "an allocator without a size commits empty";
    EXPECT_EQ(counting->allocs, 0);
    IMediaSample* sample = nullptr;
    // The free list is empty, so without the no-wait flag this call would block with nobody to
    // wake it.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Decommitting the empty allocator may already have called Free, so later checks are relative
    // to this baseline.
    int frees = counting->frees;

    ALLOCATOR_PROPERTIES request = { 2, 64, 1, 0 };
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(counting->allocs, 1);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    EXPECT_EQ(first->GetSize(), 64);

    // Decommitted with two samples out: nothing is freed until both are back.
    ASSERT_EQ(allocator->Decommit(), S_OK);
    // Returns at once even without the no-wait flag, since an allocator that is not committed
    // never waits.
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_BUFFERS_OUTSTANDING);
    first->Release();
    EXPECT_EQ(counting->frees, frees);
    second->Release();
    EXPECT_EQ(counting->frees, frees + 1);

    // Committed again: a fresh allocation, since Free marked it changed.
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(counting->allocs, 2);
    // Both samples are on the free list this time, so the memory is freed inside the call.
    allocator->Decommit();
    EXPECT_EQ(counting->frees, frees + 2);
    allocator->Release();
}

TEST(Allocator, GetBufferWaitsForAReleasedSampleAndGivesUpAtDecommit)
{
    IMemAllocator* allocator = counting_allocator();
    // A single buffer, so that holding it forces the next GetBuffer to wait.
    ALLOCATOR_PROPERTIES request = { 1, 16, 1, 0 }, actual {};
    allocator->SetProperties(&request, &actual);
    allocator->Commit();
    IMediaSample* held = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&held, nullptr, nullptr, 0), S_OK);

    // E_PENDING marks a call that has not returned. It is atomic because this thread reads it
    // while the other may write it; the plain sample pointer is read only after the join.
    std::atomic<HRESULT> waited { E_PENDING };
    IMediaSample* got = nullptr;
    std::thread waiter([&] { waited = allocator->GetBuffer(&got, nullptr, nullptr, 0); });
    // Gives the thread time to reach its wait. A slow start cannot fail the next check, because
    // the marker would still be in place.
    Sleep(50);
    EXPECT_EQ(waited.load(), E_PENDING) << "no sample is free yet";
    held->Release();
    waiter.join();
    EXPECT_EQ(waited.load(), S_OK);
    EXPECT_EQ(got, held) << "the released sample is the one handed out";

    waited = E_PENDING;
    IMediaSample* never = nullptr;
    // The only sample is now held through got, so this call has to wait as well.
    std::thread second([&] { waited = allocator->GetBuffer(&never, nullptr, nullptr, 0); });
    Sleep(50);
    // Wakes the waiter with a failure although the sample is still out. Should the thread start
    // late, it finds the allocator decommitted and gets the same result.
    allocator->Decommit();
    second.join();
    EXPECT_EQ(waited.load(), VFW_E_NOT_COMMITTED);
    EXPECT_EQ(never, nullptr);
    // The last sample coming back completes the pending decommit, so it goes before the
    // allocator's own reference.
    got->Release();
    allocator->Release();
}

TEST(MediaTypes, FourccSubtypesAndPartialMatches)
{
    // The first character sits in the lowest byte: 'A' is 0x41, 'V' 0x56, 'C' 0x43 and '1' 0x31,
    // which read from the top give 0x31435641.
    EXPECT_EQ(MEDIASUBTYPE_AVC1.Data1, 0x31435641u);
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(MEDIASUBTYPE_AVC1, text, CHARS_IN_GUID);
    EXPECT_EQ(std::u16string(text), u"{31435641-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(FOURCCMap(MAKEFOURCC('H', '2', '6', '4')), MEDIASUBTYPE_H264);
    // The check looks at the fixed tail shared by all FOURCC subtypes, the part after the first
    // eight digits in the string above; the MPEG-2 subtype has a different tail.
    EXPECT_TRUE(IsFourccGuid(MEDIASUBTYPE_DIV3));
    EXPECT_FALSE(IsFourccGuid(MEDIASUBTYPE_MPEG2_Video));

    CMediaType avc(&MEDIATYPE_Video);
    avc.SetSubtype(&MEDIASUBTYPE_AVC1);
    avc.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info {};
    // A nonzero field gives the format block some content for the comparison of the copy.
    info.bmiHeader.biWidth = 320;
    ASSERT_TRUE(avc.SetFormat(reinterpret_cast<BYTE*>(&info), sizeof info));
    CMediaType any_video(&MEDIATYPE_Video);
    CMediaType h264(&MEDIATYPE_Video);
    h264.SetSubtype(&MEDIASUBTYPE_H264);
    // Fields left unset in the argument act as wildcards, so a type naming only the major type
    // matches. The next check fails because its subtype is set and differs.
    EXPECT_TRUE(avc.MatchesPartial(&any_video));
    EXPECT_FALSE(avc.MatchesPartial(&h264));
    CMediaType copy(avc);
    // Equality compares the contents of the format blocks, not their addresses, so it holds
    // although the two blocks are separate.
    EXPECT_TRUE(copy == avc);
    EXPECT_NE(copy.Format(), avc.Format()) << "a copy owns its own format block";
}

} // namespace
