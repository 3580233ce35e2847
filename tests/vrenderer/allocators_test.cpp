// The renderer's input side: decoded-picture samples and their release callback, the two allocators
// on the display device's pools, and the input pin's choice of allocator by subtype.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "host/physmem.h"
#include "renderer_fixture.h"
#include "test_device.h"

namespace {

using renderer_test::Renderer;

// Holds the context pairs in call order. The vector outlives a test, so SetUp empties it. It has
// no lock, which suits the one-threaded tests of the fixture below; the two-thread test counts in
// atomics instead.
std::vector<std::pair<DWORD, DWORD>> g_released;
BOOL RecordRelease(DWORD context1, DWORD context2)
{
    g_released.emplace_back(context1, context2);
    return TRUE;
}

// Gives a test a committed VideoAllocator on the display device, with two buffers of 0x10000
// bytes, and takes it down again in the reverse order.
class PictureAllocator : public testing::Test {
protected:
    void SetUp() override
    {
        g_released.clear();
        display = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(display, INVALID_HANDLE_VALUE);
        HRESULT hr = S_OK;
        // The constructor reports through hr. The object starts with a reference count of zero, so
        // the NonDelegatingAddRef below takes the reference that TearDown gives back.
        allocator = new VideoAllocator(&hr);
        ASSERT_EQ(hr, S_OK);
        allocator->NonDelegatingAddRef();
        // The device has to be known before Commit, since the buffers come from the display
        // device's memory. The pin test further down shows Commit failing with E_OUTOFMEMORY
        // without it.
        allocator->SetDeviceHandle(display);
        ALLOCATOR_PROPERTIES request { 2, 0x10000, 1, 0 }, actual {};
        ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
        ASSERT_EQ(allocator->Commit(), S_OK);
    }
    void TearDown() override
    {
        allocator->Decommit();
        allocator->NonDelegatingRelease();
        // Closed last, after the allocator that was given this handle has decommitted and been
        // released.
        CloseHandle(display);
    }
    HANDLE display {};
    VideoAllocator* allocator {};
};

TEST_F(PictureAllocator, BlockFromPoolZeroAndSamplesThatDescribePictures)
{
    auto blocks = host::physmem::blocks(host::physmem::PoolId::Msc0Pool0);
    ASSERT_FALSE(blocks.is_error());
    ASSERT_EQ(blocks.value().size(), 1u);
    // Both buffers come from one block: 2 * 0x10000 = 0x20000, with alignment 1 and no prefix
    // adding nothing.
    EXPECT_EQ(blocks.value()[0].size, 0x20000u);

    IMediaSample* sample = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    IDecodedFrame* frame = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame)), S_OK);
    IPhysMemSample* physical = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IPhysMemSample, reinterpret_cast<void**>(&physical)), S_OK);
    const DWORD base = blocks.value()[0].physical;
    // Which of the two buffers is lent first is left open, so either half of the block will do.
    // This has to be checked before SetFrameAddresses, which replaces the sample's address.
    EXPECT_TRUE(physical->GetPhysicalAddress() == base || physical->GetPhysicalAddress() == base + 0x10000)
        << "a sample's buffer lies in the block";

    EXPECT_EQ(frame->SetFrameAddresses(0x30000000, 0x30100000, 0x30100000), S_OK);
    EXPECT_EQ(physical->GetPhysicalAddress(), 0x30000000u) << "the luma address becomes the sample's";
    EXPECT_EQ(frame->SetFrameSize(1920, 1088), S_OK);
    EXPECT_EQ(frame->SetScanMode(1), S_OK);
    // RECT runs left, top, right, bottom, so the 8 is the bottom crop and comes back as
    // dwCropBottom.
    RECT crop { 0, 0, 0, 8 };
    EXPECT_EQ(frame->SetCropRect(&crop), S_OK);
    EXPECT_EQ(frame->SetCropRect(nullptr), E_FAIL);
    // The first cast goes from the interface to the base class that implements it, the second down
    // to the derived class. Neither is checked at run time; they hold because this allocator makes
    // its samples as DecodedFrameSample.
    auto* described = static_cast<DecodedFrameSample*>(static_cast<CMediaSample*>(sample));
    FrameDescriptor d = DescriptorOf(*described);
    EXPECT_EQ(d.dwYAddress, 0x30000000u);
    EXPECT_EQ(d.dwUAddress, 0x30100000u);
    EXPECT_EQ(d.dwVAddress, 0x30100000u);
    EXPECT_EQ(d.dwWidth, 1920u);
    EXPECT_EQ(d.dwHeight, 1088u);
    EXPECT_EQ(d.dwScanMode, 1u);
    EXPECT_EQ(d.dwCropBottom, 8u) << "a null rectangle left the crop as it was";

    // Three references: the callback runs on the last release only, once, with both contexts.
    EXPECT_EQ(frame->SetReleaseCallback(RecordRelease, 0x1234, 7), S_OK);
    // The references are the one from GetBuffer and one from each QueryInterface. They all count
    // on the same sample, so it makes no difference through which interface the last one is
    // dropped.
    physical->Release();
    frame->Release();
    EXPECT_TRUE(g_released.empty());
    sample->Release();
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0], std::make_pair(DWORD(0x1234), DWORD(7)));

    // Reused, the sample keeps its description and its callback until they are overwritten.
    IMediaSample* again = nullptr;
    IMediaSample* other = nullptr;
    ASSERT_EQ(allocator->GetBuffer(&again, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(allocator->GetBuffer(&other, nullptr, nullptr, 0), S_OK);
    // With both of the allocator's buffers taken, one of the two must be the earlier sample. The
    // old pointer serves here to tell which.
    IMediaSample* reused = again == sample ? again : other;
    EXPECT_EQ(DescriptorOf(*static_cast<DecodedFrameSample*>(static_cast<CMediaSample*>(reused))).dwWidth, 1920u);
    again->Release();
    other->Release();
    // One call from the first use and one from the reused sample, whose callback is still set. The
    // other sample never had a callback and adds nothing.
    EXPECT_EQ(g_released.size(), 2u);
}

// Two references to a decoded picture dropped at the same moment, many times over: each time exactly
// one of the two releases hands the frame buffer back, and at the end every sample is back in its
// allocator. The renderer's allocator makes them here; the checking sink's lends the same class.
std::unique_ptr<std::atomic<int>[]> g_returned;
// The second context is the round's number and picks the counter. The counters are atomic because
// the call may come from either releasing thread.
BOOL CountReturn(DWORD, DWORD frame)
{
    g_returned[frame]++;
    return TRUE;
}

TEST(ConcurrentRelease, EveryFrameBufferComesBackOnce)
{
    HANDLE display = CreateFileW(u"MSC0:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(display, INVALID_HANDLE_VALUE);
    HRESULT hr = S_OK;
    auto* pictures = new VideoAllocator(&hr);
    ASSERT_EQ(hr, S_OK);
    pictures->SetDeviceHandle(display);
    IMemAllocator* allocator = nullptr;
    // Takes the first reference, through the interface the rest of the test uses;
    // allocator->Release() at the end gives it back.
    pictures->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&allocator));
    ALLOCATOR_PROPERTIES request { 2, 0x1000, 1, 0 }, actual {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);

    constexpr int k_rounds = 100000;
    // The trailing parentheses start the counters at zero, so a round without a callback reads as
    // 0.
    g_returned.reset(new std::atomic<int>[k_rounds]());
    // Starts at -1, which matches no round, so the threads wait until the first sample is ready.
    std::atomic<int> round { -1 };
    std::atomic<int> done { 0 };
    // A plain pointer shared by three threads. It is written before round is stored and read after
    // round has been seen to match, and it is not written again until done shows that both threads
    // have finished with it.
    IMediaSample* sample = nullptr;
    auto release = [&] {
        for (int r = 0; r < k_rounds; ++r) {
            while (round.load() != r)
                std::this_thread::yield();
            sample->Release();
            done++;
        }
    };
    std::thread first(release), second(release);
    for (int r = 0; r < k_rounds; ++r) {
        // Does not wait: a sample that failed to come back from the earlier rounds would in time
        // show up as an error here, not as a hang.
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "round " << r;
        IDecodedFrame* frame = nullptr;
        ASSERT_EQ(sample->QueryInterface(IID_IDecodedFrame, reinterpret_cast<void**>(&frame)), S_OK);
        frame->SetReleaseCallback(CountReturn, 0, DWORD(r));
        // Drops the reference QueryInterface added. That leaves GetBuffer's own, and the AddRef
        // below makes exactly two.
        frame->Release();
        sample->AddRef(); // two references, one for each thread
        // Lets both threads go at once, so that their releases fall as close together as possible.
        round = r;
        // done is never reset: two releases a round make 2 after round 0, 4 after round 1. Going
        // on earlier would overwrite the pointer while a thread may still need it.
        while (done.load() != 2 * (r + 1))
            std::this_thread::yield();
    }
    first.join();
    second.join();

    int lost = 0, twice = 0;
    for (int r = 0; r < k_rounds; ++r) {
        // A comparison adds 0 or 1, so these count rounds, not calls: a round with three callbacks
        // would still add one to twice.
        lost += g_returned[r] == 0;
        twice += g_returned[r] > 1;
    }
    EXPECT_EQ(lost, 0) << "frame buffers never handed back";
    EXPECT_EQ(twice, 0) << "frame buffers handed back twice";
    // Holding both at the same time shows that neither sample was lost; taking one after the other
    // could yield the same sample twice.
    IMediaSample* back[2] {};
    EXPECT_EQ(allocator->GetBuffer(&back[0], nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(allocator->GetBuffer(&back[1], nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "both samples are free again";
    for (IMediaSample* s : back) {
        // The expectations above do not end the test, so an entry may still be null.
        if (s)
            s->Release();
    }
    allocator->Decommit();
    allocator->Release();
    CloseHandle(display);
}

TEST_F(Renderer, PausingCommitsTwoDisplayBuffersFromPoolOne)
{
    LCDImageAllocator* screen = filter->ScreenAllocator();
    ASSERT_NE(screen, nullptr);
    DWORD size = 0;
    EXPECT_EQ(screen->GetBlockSize(&size), E_FAIL) << "no display memory while stopped";

    ASSERT_EQ(filter->Pause(), S_OK);
    ASSERT_EQ(screen->GetBlockSize(&size), S_OK);
    // Two buffers of 0x200000 bytes each, which the addresses further down confirm.
    EXPECT_EQ(size, 0x400000u);
    auto blocks = host::physmem::blocks(host::physmem::PoolId::Msc0Pool1);
    ASSERT_FALSE(blocks.is_error());
    ASSERT_EQ(blocks.value().size(), 1u);

    IMediaSample* first = nullptr;
    IMediaSample* second = nullptr;
    ASSERT_EQ(screen->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
    ASSERT_EQ(screen->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
    auto address = [](IMediaSample* s) { return static_cast<PhysMemSample*>(static_cast<CMediaSample*>(s))->GetPhysicalAddress(); };
    // The order in which the buffers are lent is not assumed: sorted, the lower one must start the
    // block and the other lie 0x200000 above it.
    DWORD low = std::min(address(first), address(second)), high = std::max(address(first), address(second));
    EXPECT_EQ(low, blocks.value()[0].physical);
    EXPECT_EQ(high, low + 0x200000);
    IMediaSample* third = nullptr;
    EXPECT_EQ(screen->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT) << "two buffers only";
    // Both samples go back before Stop, after which the test expects the pool to be empty.
    first->Release();
    second->Release();

    ASSERT_EQ(filter->Pause(), S_OK) << "paused again: the allocator is not touched";
    ASSERT_EQ(screen->GetBlockSize(&size), S_OK);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(screen->GetBlockSize(&size), E_FAIL) << "stopped: the block went back";
    blocks = host::physmem::blocks(host::physmem::PoolId::Msc0Pool1);
    EXPECT_TRUE(blocks.value().empty());
}

TEST_F(Renderer, PinLendsItsVideoAllocatorForDecodedPictures)
{
    for (const GUID* subtype : { &MEDIASUBTYPE_CodecFrame, &MEDIASUBTYPE_YV12 }) {
        ASSERT_EQ(connect(*subtype), S_OK);
        IMemAllocator* a = nullptr;
        IMemAllocator* b = nullptr;
        EXPECT_EQ(input->GetAllocator(nullptr), E_POINTER);
        ASSERT_EQ(input->GetAllocator(&a), S_OK);
        ASSERT_EQ(input->GetAllocator(&b), S_OK);
        EXPECT_EQ(a, b) << "the same allocator each time";
        IPhysMemAllocator* physical = nullptr;
        // This interface tells the pin's own allocator from the standard one, which answers
        // E_NOINTERFACE in the next test.
        EXPECT_EQ(a->QueryInterface(IID_IPhysMemAllocator, reinterpret_cast<void**>(&physical)), S_OK);
        if (physical)
            physical->Release();

        // Without NotifyAllocator the allocator has no device and cannot commit.
        ALLOCATOR_PROPERTIES request { 2, 0x10000, 1, 0 }, actual {};
        ASSERT_EQ(a->SetProperties(&request, &actual), S_OK);
        // Checked on the first pass only: by the second, this pin has already been through a
        // NotifyAllocator call.
        if (subtype == &MEDIASUBTYPE_CodecFrame) {
            EXPECT_EQ(a->Commit(), E_OUTOFMEMORY);
        }
        EXPECT_EQ(input->NotifyAllocator(a, FALSE), S_OK);
        EXPECT_EQ(a->Commit(), S_OK) << "NotifyAllocator gave it the display device";
        EXPECT_EQ(a->Decommit(), S_OK);

        HRESULT hr = S_OK;
        auto* foreign = new CMemAllocator(u"foreign", nullptr, &hr);
        foreign->NonDelegatingAddRef();
        EXPECT_EQ(input->NotifyAllocator(foreign, FALSE), E_FAIL) << "a foreign allocator is refused";
        foreign->NonDelegatingRelease();
        a->Release();
        b->Release();
        ASSERT_EQ(pin->Disconnect(), S_OK);
    }
}

TEST_F(Renderer, BufferDescriptorTypesGetTheStandardAllocatorAndKeepIt)
{
    HRESULT hr = S_OK;
    auto* foreign = new CMemAllocator(u"foreign", nullptr, &hr);
    foreign->NonDelegatingAddRef();
    // The pin has handed out no allocator yet, so the refusal cannot rest on a comparison with one
    // it has lent.
    EXPECT_EQ(input->NotifyAllocator(foreign, FALSE), E_FAIL) << "refused also before any GetAllocator";

    ASSERT_EQ(connect(MEDIASUBTYPE_PNL4), S_OK);
    IMemAllocator* standard = nullptr;
    ASSERT_EQ(input->GetAllocator(&standard), S_OK);
    IPhysMemAllocator* physical = nullptr;
    EXPECT_EQ(standard->QueryInterface(IID_IPhysMemAllocator, reinterpret_cast<void**>(&physical)), E_NOINTERFACE);
    EXPECT_EQ(input->NotifyAllocator(standard, TRUE), S_OK);
    ASSERT_EQ(pin->Disconnect(), S_OK);

    // The pin keeps that allocator: a decoded-picture type would get samples with no description.
    EXPECT_NE(connect(MEDIASUBTYPE_CodecFrame), S_OK);
    EXPECT_NE(connect(MEDIASUBTYPE_YV12), S_OK);
    EXPECT_EQ(filter->SourceFormat(), SOURCE_FORMAT_PNL4) << "the refused types left the stored format alone";
    // Its pictures are also described in the buffer, so the standard allocator kept from the first
    // connection serves it.
    EXPECT_EQ(connect(MEDIASUBTYPE_BufferFrame), S_OK);
    IMemAllocator* again = nullptr;
    ASSERT_EQ(input->GetAllocator(&again), S_OK);
    EXPECT_EQ(again, standard);
    again->Release();
    standard->Release();
    foreign->NonDelegatingRelease();
}

} // namespace
