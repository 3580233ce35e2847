#include "physmem_allocator.h"

#include <new>

DWORD RequestDeviceMemory(HANDLE hDevice, DWORD pool, DWORD size, DWORD* pdwVirtual)
{
    VPU_MEM_REQUEST_BLOCK request = { pool, MEM_COMMAND_ALLOCATE, 0, 0, size, 0 };
    // No output buffer is passed: the device answers inside the request block itself. Success
    // needs both the call and dwResult to be nonzero.
    if (!DeviceIoControl(hDevice, VPU_MEM_REQUEST, &request, sizeof request, nullptr, 0, nullptr, nullptr) || !request.dwResult)
        return 0;
    *pdwVirtual = request.dwVirtual;
    return request.dwPhysical;
}

BOOL ReturnDeviceMemory(HANDLE hDevice, DWORD pool, DWORD physical, DWORD virtualAddress)
{
    VPU_MEM_REQUEST_BLOCK request = { pool, MEM_COMMAND_FREE, physical, virtualAddress, 0, 0 };
    return DeviceIoControl(hDevice, VPU_MEM_REQUEST, &request, sizeof request, nullptr, 0, nullptr, nullptr) && request.dwResult;
}

// ---- PhysMemSample ------------------------------------------------------------------------------------

PhysMemSample::PhysMemSample(LPCWSTR pName, PhysMemAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length, DWORD physical)
    : CMediaSample(pName, pAllocator, phr, pBuffer, length)
    , m_dwPhysical(physical)
{
}

STDMETHODIMP PhysMemSample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // The cast selects the IPhysMemSample base, whose vtable differs from that of the CMediaSample
    // part.
    if (riid == IID_IPhysMemSample)
        return GetInterface(static_cast<IPhysMemSample*>(this), ppv);
    return CMediaSample::QueryInterface(riid, ppv);
}

// ---- PhysMemAllocator ---------------------------------------------------------------------------------

PhysMemAllocator::PhysMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr)
    , m_dwPhysicalBase(0)
    , m_dwVirtualBase(0)
    , m_dwBlockSize(0)
{
}

PhysMemAllocator::~PhysMemAllocator()
{
    while (CMediaSample* sample = m_lFree.RemoveHead())
        delete sample;
}

STDMETHODIMP PhysMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IPhysMemAllocator)
        return GetInterface(static_cast<IPhysMemAllocator*>(this), ppv);
    return CBaseAllocator::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP PhysMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    *pActual = {};
    // Rejects zero and any alignment whose value minus one shares bits with the allocation
    // granularity; with a granularity of 65536, 16 passes and 131072 does not.
    if (pRequest->cbAlign == 0 || (AllocationGranularity() & DWORD(pRequest->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // A sample missing from the free list is still held by someone, and its buffer was laid out
    // with the old sizes.
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cBuffers < 0)
        return E_INVALIDARG;
    // Summed in 64 bits so that a huge size plus prefix cannot wrap before the limit check below.
    LONGLONG aligned = LONGLONG(pRequest->cbBuffer) + pRequest->cbPrefix;
    if (aligned % pRequest->cbAlign)
        aligned += pRequest->cbAlign - aligned % pRequest->cbAlign;
    if (aligned > 0x7FFFFFFF)
        return E_INVALIDARG;
    // The rounding gain goes to the buffer, so the caller may get more than it asked for: 1000
    // bytes with prefix 8 and alignment 32 make 1008, rounded to 1024, and cbBuffer becomes 1016.
    pActual->cbBuffer = m_lSize = LONG(aligned) - pRequest->cbPrefix;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

LONG PhysMemAllocator::AlignedSampleSize() const
{
    LONG aligned = m_lSize + m_lPrefix;
    if (m_lAlignment > 1 && aligned % m_lAlignment)
        aligned += m_lAlignment - aligned % m_lAlignment;
    return aligned;
}

HRESULT PhysMemAllocator::Alloc()
{
    HRESULT hr = CBaseAllocator::Alloc();
    // No count or size yet: a downstream that sizes the allocator later (the decoder's output, once
    // the codec has read the sequence header) commits it empty.
    if (hr == VFW_E_SIZENOTSET)
        return S_FALSE;
    if (FAILED(hr))
        return hr;
    // S_FALSE from the base class means that nothing changed since the last allocation, so the
    // present block and samples stay in use.
    if (hr == S_FALSE)
        return S_OK;
    if (m_dwPhysicalBase)
        Free();

    LONG aligned = AlignedSampleSize();
    // The product is taken in 64 bits and capped, which keeps every sample offset computed below
    // within a DWORD.
    ULONGLONG total = ULONGLONG(aligned) * ULONGLONG(m_lCount);
    if (total > 0x7FFFFFFF)
        return E_OUTOFMEMORY;
    m_dwBlockSize = DWORD(total);
    DWORD virtualBase = 0;
    m_dwPhysicalBase = AllocateBlock(m_dwBlockSize, &virtualBase);
    if (!m_dwPhysicalBase) {
        m_dwBlockSize = 0;
        return E_OUTOFMEMORY;
    }
    m_dwVirtualBase = virtualBase;

    for (LONG i = m_lAllocated; i < m_lCount; i = m_lAllocated) {
        // One offset serves both address spaces. With 1024-byte slots and prefix 8, sample 2
        // starts at 2056 and its prefix occupies 2048 to 2055.
        DWORD offset = DWORD(i) * DWORD(aligned) + DWORD(m_lPrefix);
        HRESULT sample_hr = S_OK;
        PhysMemSample* sample = CreateSample(&sample_hr, m_dwVirtualBase + offset, m_lSize, m_dwPhysicalBase + offset);
        if (!sample) {
            // Also deletes the samples made so far and returns the block, so a failed commit
            // leaves nothing half built.
            Free();
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(sample);
        m_lAllocated++;
    }
    m_bChanged = FALSE;
    return S_OK;
}

void PhysMemAllocator::Free()
{
    while (CMediaSample* sample = m_lFree.RemoveHead())
        delete sample;
    m_lAllocated = 0;
    if (m_dwPhysicalBase)
        FreeBlock(m_dwPhysicalBase, m_dwVirtualBase);
    m_dwPhysicalBase = m_dwVirtualBase = m_dwBlockSize = 0;
    // Makes the next Alloc build a new block; otherwise the base class would report no change and
    // the commit would succeed without buffers.
    m_bChanged = TRUE;
}

void PhysMemAllocator::ReleaseBlock()
{
    CAutoLock lock(&m_cs);
    // Samples still in use point into the block, so it is released only when all of them are back
    // in the free list.
    if (m_lAllocated == m_lFree.GetCount())
        Free();
}

PhysMemSample* PhysMemAllocator::CreateSample(HRESULT* phr, DWORD virtualAddress, LONG length, DWORD physical)
{
    auto* sample = new (std::nothrow) PhysMemSample(nullptr, this, phr,
        reinterpret_cast<LPBYTE>(uintptr_t(virtualAddress)), length, physical);
    // The constructor reports failure through *phr, so a failed sample is deleted here and the
    // caller has only null to test for.
    if (sample && FAILED(*phr)) {
        delete sample;
        return nullptr;
    }
    return sample;
}

STDMETHODIMP PhysMemAllocator::GetVirtualBase(DWORD* pdwVirtual)
{
    CAutoLock lock(&m_cs);
    // A null pointer gives E_FAIL too, the same answer as having no block.
    if (!pdwVirtual || !m_dwPhysicalBase)
        return E_FAIL;
    *pdwVirtual = m_dwVirtualBase;
    return S_OK;
}

STDMETHODIMP PhysMemAllocator::GetPhysicalBase(DWORD* pdwPhysical)
{
    CAutoLock lock(&m_cs);
    if (!pdwPhysical || !m_dwPhysicalBase)
        return E_FAIL;
    *pdwPhysical = m_dwPhysicalBase;
    return S_OK;
}

STDMETHODIMP PhysMemAllocator::GetBlockSize(DWORD* pdwSize)
{
    CAutoLock lock(&m_cs);
    if (!pdwSize || !m_dwPhysicalBase)
        return E_FAIL;
    *pdwSize = m_dwBlockSize;
    return S_OK;
}
