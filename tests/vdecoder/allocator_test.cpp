// VideoInputAllocator on the codec's own memory: the forced prefix, the property checks, the block
// layout with the codec's reserve behind the samples, and the block going back at decommit.
#include <gtest/gtest.h>

#include <set>

#include "host/physmem.h"
#include "test_device.h"
#include "video_codec.h"
#include "vcudecoder.h"

namespace {

// Exercises VideoInputAllocator against a real device handle and compares what it reports with the
// host's own record of the codec's memory pool. Each test gets a fresh allocator bound to a fresh
// handle, so properties and commit state never carry over. The tests follow the order the
// allocator needs: set properties, commit, take samples, decommit, release the samples.
class InputAllocator : public testing::Test {
protected:
    void SetUp() override
    {
        codec = CreateFileW(u"VCU1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(codec, INVALID_HANDLE_VALUE);
        HRESULT hr = S_OK;
        allocator = new VideoInputAllocator(&hr);
        ASSERT_EQ(hr, S_OK);
        // A base-class COM object starts with a count of zero. This reference keeps it alive until
        // TearDown, whose matching release destroys it.
        allocator->NonDelegatingAddRef();
        allocator->SetDeviceHandle(codec);
    }
    void TearDown() override
    {
        // The allocator goes before the handle it was given, so the device is still open while it
        // is destroyed.
        allocator->NonDelegatingRelease();
        CloseHandle(codec);
    }
    std::vector<host::physmem::BlockRecord> codec_blocks()
    {
        // A failed query gives an empty list, the same result as a pool without blocks.
        auto blocks = host::physmem::blocks(host::physmem::PoolId::Vcu1Pool0);
        return blocks.is_error() ? std::vector<host::physmem::BlockRecord> {} : blocks.value();
    }

    HANDLE codec {};
    VideoInputAllocator* allocator {};
};

TEST_F(InputAllocator, PropertiesForceThePrefixAndCheckTheAlignment)
{
    struct Case {
        const char* what;
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
        ALLOCATOR_PROPERTIES actual;
    };
    const Case cases[] = {
        { "the prefix whatever was asked; 1008 is a multiple of 4", { 4, 1000, 4, 0 }, S_OK, { 4, 1000, 4, VideoInputAllocator::SAMPLE_PREFIX } },
        { "size rounded so prefix + size fills the alignment", { 2, 1001, 16, 32 }, S_OK, { 2, 1016, 16, VideoInputAllocator::SAMPLE_PREFIX } },
        { "alignment 0", { 4, 1000, 0, 0 }, VFW_E_BADALIGN, {} },
        { "alignment the granularity is no multiple of", { 4, 1000, 0x20000, 0 }, VFW_E_BADALIGN, {} },
    };
    for (auto& c : cases) {
        ALLOCATOR_PROPERTIES request = c.request, actual { 9, 9, 9, 9 };
        EXPECT_EQ(allocator->SetProperties(&request, &actual), c.expected) << c.what;
        EXPECT_EQ(actual.cBuffers, c.actual.cBuffers) << c.what;
        EXPECT_EQ(actual.cbBuffer, c.actual.cbBuffer) << c.what;
        EXPECT_EQ(actual.cbAlign, c.actual.cbAlign) << c.what;
        EXPECT_EQ(actual.cbPrefix, c.actual.cbPrefix) << c.what;
    }
}

TEST_F(InputAllocator, BlockLayoutSamplesAndReserve)
{
    DWORD base = 0;
    EXPECT_EQ(allocator->GetPhysicalBase(&base), E_FAIL) << "no block before Commit";
    ALLOCATOR_PROPERTIES request { 4, 1000, 4, 0 }, actual {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

    DWORD physical = 0, virtual_base = 0, size = 0;
    ASSERT_EQ(allocator->GetPhysicalBase(&physical), S_OK);
    ASSERT_EQ(allocator->GetVirtualBase(&virtual_base), S_OK);
    ASSERT_EQ(allocator->GetBlockSize(&size), S_OK);
    EXPECT_EQ(allocator->GetBlockSize(nullptr), E_FAIL);
    EXPECT_EQ(size, 4u * 1008u) << "the reserve is not counted";
    auto blocks = codec_blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].physical, physical);
    EXPECT_GE(blocks[0].size, 4u * 1008u + VideoInputAllocator::CODEC_RESERVE) << "the device was asked for the reserve too";
    EXPECT_EQ(allocator->GetReserveAddress(), physical + 4 * 1008);

    IPhysMemAllocator* block = nullptr;
    ASSERT_EQ(allocator->QueryInterface(IID_IPhysMemAllocator, reinterpret_cast<void**>(&block)), S_OK);
    block->Release();

    std::vector<IMediaSample*> samples;
    std::set<DWORD> offsets;
    for (int i = 0; i < 4; ++i) {
        IMediaSample* sample = nullptr;
        ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
        samples.push_back(sample);
        BYTE* pointer = nullptr;
        sample->GetPointer(&pointer);
        IPhysMemSample* phys = nullptr;
        ASSERT_EQ(sample->QueryInterface(IID_IPhysMemSample, reinterpret_cast<void**>(&phys)), S_OK);
        DWORD offset = phys->GetPhysicalAddress() - physical;
        phys->Release();
        EXPECT_EQ(offset, DWORD(uintptr_t(pointer)) - virtual_base) << "physical and virtual layouts agree";
        EXPECT_EQ(offset % 1008, DWORD(VideoInputAllocator::SAMPLE_PREFIX)) << "the prefix room in front of every buffer";
        EXPECT_EQ(sample->GetSize(), 1000);
        offsets.insert(offset);
        EXPECT_TRUE(allocator->OwnsRange(physical + offset - VideoInputAllocator::SAMPLE_PREFIX, 1008));
        EXPECT_FALSE(allocator->OwnsRange(physical + offset - VideoInputAllocator::SAMPLE_PREFIX, 1009)) << "past its slot";
    }
    EXPECT_EQ(offsets.size(), 4u);
    EXPECT_FALSE(allocator->OwnsRange(physical + 4 * 1008, 8)) << "the reserve is no sample";

    ASSERT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(codec_blocks().size(), 1u) << "kept while samples are out";
    for (auto* sample : samples)
        sample->Release();
    EXPECT_TRUE(codec_blocks().empty()) << "given back once every sample is back";
    EXPECT_EQ(allocator->GetBlockSize(&size), E_FAIL);

    ASSERT_EQ(allocator->Commit(), S_OK);
    EXPECT_EQ(codec_blocks().size(), 1u) << "the next commit allocates afresh";
    allocator->Decommit();
}

TEST_F(InputAllocator, NoCountOrSizeCommitsEmptyAndDeviceRefusalFailsTheCommit)
{
    ASSERT_EQ(allocator->Commit(), S_OK) << "nothing to allocate yet";
    DWORD base = 0;
    EXPECT_EQ(allocator->GetPhysicalBase(&base), E_FAIL);
    // Properties are refused while committed, so even an empty commit has to be undone before the
    // next request.
    allocator->Decommit();

    // One buffer of 1 GiB. Alignment 1 needs no rounding, so SetProperties accepts it and the
    // refusal comes only when Commit asks for the memory.
    ALLOCATOR_PROPERTIES request { 1, 0x40000000, 1, 0 }, actual {};
    ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
    EXPECT_EQ(allocator->Commit(), E_OUTOFMEMORY) << "the device has no such block";
    EXPECT_TRUE(codec_blocks().empty());
}

} // namespace
