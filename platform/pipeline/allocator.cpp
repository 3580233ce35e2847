// Samples and allocators: the free list, commit and decommit, the waiting GetBuffer, and the
// standard memory allocator.
#include <mutex>

#include "streams.h"

// ---- CMediaSample -------------------------------------------------------------------------------------

CMediaSample::CMediaSample(LPCWSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_dwFlags(0)
    , m_pBuffer(pBuffer)
    , m_lActual(length)
    , m_cbBuffer(length)
    , m_pAllocator(pAllocator)
    , m_pNext(nullptr)
    , m_Start(0)
    , m_End(0)
    , m_MediaStart(0)
    , m_MediaEnd(0)
    , m_pMediaType(nullptr)
    , m_cRef(0)
{
    // phr is written only on failure, so the caller must set it to a success code first, as
    // CMemAllocator::Alloc does with sample_hr.
    if (length < 0 && phr)
        *phr = VFW_E_BUFFER_OVERFLOW;
}

// The sample owns its copy of the media type but not m_pBuffer, which for CMemAllocator points
// into one block shared by its samples.
CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (riid == IID_IMediaSample || riid == IID_IUnknown)
        return GetInterface(static_cast<IMediaSample*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// A sample on the free list has a count of 0; GetBuffer sets it to 1 when handing the sample out.
STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

// The last release does not delete the sample but hands it back to its allocator for reuse.
STDMETHODIMP_(ULONG) CMediaSample::Release()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0) {
        // What a sample carried belongs to its trip downstream, not to its next use.
        if (m_dwFlags & Sample_TypeChanged)
            SetMediaType(nullptr);
        // The flags must be cleared before ReleaseBuffer, because another thread may take the
        // sample from the free list at once. Old times stay in their fields, but without their
        // flags GetTime and GetMediaTime report them as not set.
        m_dwFlags = 0;
        m_pAllocator->ReleaseBuffer(this);
    }
    // The local count is returned because the sample may already be reused, or deleted along with
    // its allocator, by now.
    return ULONG(count);
}

// Points the sample at other memory without freeing the old buffer; the whole new buffer counts as
// valid data until SetActualDataLength says otherwise.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes)
{
    if (cBytes < 0)
        return VFW_E_BUFFER_OVERFLOW;
    m_pBuffer = ptr;
    m_cbBuffer = cBytes;
    m_lActual = cBytes;
    return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

// With only a start of 1000 set, this gives 1000 and 1001 and returns VFW_S_NO_STOP_TIME, which is
// a success code, so callers that care must compare for it.
STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    if (!(m_dwFlags & Sample_TimeValid))
        return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    *pTimeStart = m_Start;
    if (!(m_dwFlags & Sample_StopValid)) {
        // Only a start time: the stop is reported one unit after it.
        *pTimeEnd = m_Start + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_End;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd)
{
    // No start means no times at all: a stop passed with a null start is ignored.
    if (!pTimeStart) {
        m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
        return S_OK;
    }
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    if (pTimeEnd) {
        m_End = *pTimeEnd;
        m_dwFlags |= Sample_StopValid;
    } else {
        // Drops a stop time left by an earlier call, which would not belong to the new start.
        m_dwFlags &= ~Sample_StopValid;
    }
    return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint)
{
    m_dwFlags = bIsSyncPoint ? (m_dwFlags | Sample_SyncPoint) : (m_dwFlags & ~Sample_SyncPoint);
    return S_OK;
}

STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll)
{
    m_dwFlags = bIsPreroll ? (m_dwFlags | Sample_Preroll) : (m_dwFlags & ~Sample_Preroll);
    return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG lActual)
{
    // Zero and the full buffer size are both allowed; with a 4096-byte buffer, 4097 is refused and
    // the old length stays.
    if (lActual < 0 || lActual > m_cbBuffer)
        return VFW_E_BUFFER_OVERFLOW;
    m_lActual = lActual;
    return S_OK;
}

// Hands out a fresh copy that the caller must delete. S_FALSE with a null type means the format
// has not changed with this sample.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType)
{
    if (!ppMediaType)
        return E_POINTER;
    if (!(m_dwFlags & Sample_TypeChanged)) {
        *ppMediaType = nullptr;
        return S_FALSE;
    }
    *ppMediaType = CreateMediaType(m_pMediaType);
    return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

// Stores a copy, so the caller keeps its own type. Sample_TypeChanged is set exactly when
// m_pMediaType holds a copy, which GetMediaType relies on.
STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType)
{
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
    if (!pMediaType) {
        m_dwFlags &= ~Sample_TypeChanged;
        return S_OK;
    }
    m_pMediaType = CreateMediaType(pMediaType);
    // The previous type is already gone here, so the flag has to go too.
    if (!m_pMediaType) {
        m_dwFlags &= ~Sample_TypeChanged;
        return E_OUTOFMEMORY;
    }
    m_dwFlags |= Sample_TypeChanged;
    return S_OK;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity)
{
    m_dwFlags = bDiscontinuity ? (m_dwFlags | Sample_Discontinuity) : (m_dwFlags & ~Sample_Discontinuity);
    return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!(m_dwFlags & Sample_MediaTimeValid))
        return VFW_E_MEDIA_TIME_NOT_SET;
    if (!pTimeStart || !pTimeEnd)
        return E_POINTER;
    *pTimeStart = m_MediaStart;
    *pTimeEnd = m_MediaStart + m_MediaEnd;
    return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd)
{
    if (!pTimeStart) {
        m_dwFlags &= ~Sample_MediaTimeValid;
        return S_OK;
    }
    if (!pTimeEnd)
        return E_POINTER;
    m_MediaStart = *pTimeStart;
    // m_MediaEnd holds the length, not the end: 100 to 130 is stored as 100 and 30, and
    // GetMediaTime adds them up again. The length has to fit in a LONG.
    m_MediaEnd = LONG(*pTimeEnd - *pTimeStart);
    m_dwFlags |= Sample_MediaTimeValid;
    return S_OK;
}

// ---- CBaseAllocator -----------------------------------------------------------------------------------

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample)
{
    // Walks the links rather than the samples, so removing the head needs no special case: the
    // first link is m_List itself. A sample that is not on the list changes nothing.
    for (CMediaSample** link = &m_List; *link; link = &(*link)->m_pNext) {
        if (*link == pSample) {
            *link = pSample->m_pNext;
            m_nOnList--;
            return;
        }
    }
}

// The zero sizes make Alloc fail with VFW_E_SIZENOTSET until SetProperties has been called. The
// two BOOL arguments are ignored.
CBaseAllocator::CBaseAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr, BOOL, BOOL)
    : CUnknown(pName, pUnk)
    , m_lWaiting(0)
    , m_lCount(0)
    , m_lAllocated(0)
    , m_lSize(0)
    , m_lAlignment(0)
    , m_lPrefix(0)
    , m_bChanged(FALSE)
    , m_bCommitted(FALSE)
    , m_bDecommitInProgress(FALSE)
{
}

// Frees no samples: a derived class must do so in its own destructor, since its overrides are out
// of reach once this one runs.
CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemAllocator)
        return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Takes the request over unadjusted. On a refusal after the null check, pActual is left zeroed.
STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    *pActual = {};
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    // Samples may still be out after a decommit, and their buffers have the old size.
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    pActual->cbBuffer = m_lSize = pRequest->cbBuffer;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual)
{
    if (!pActual)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    pActual->cbBuffer = m_lSize;
    pActual->cBuffers = m_lCount;
    pActual->cbAlign = m_lAlignment;
    pActual->cbPrefix = m_lPrefix;
    return S_OK;
}

// Runs under m_cs, taken by Commit. S_FALSE tells a derived class that nothing has changed since
// its last allocation, so it can keep its buffers.
HRESULT CBaseAllocator::Alloc()
{
    if (m_lCount <= 0 || m_lSize <= 0 || m_lAlignment <= 0)
        return VFW_E_SIZENOTSET;
    return m_bChanged ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseAllocator::Commit()
{
    CAutoLock lock(&m_cs);
    if (m_bCommitted)
        return S_OK;
    // A decommit still waiting for samples is simply called off: the samples come back as usual,
    // and the reference the allocator kept on itself for them is still held.
    const BOOL bCalledOff = m_bDecommitInProgress;
    m_bDecommitInProgress = FALSE;
    HRESULT hr = Alloc();
    // The pending decommit is put back, so that the last returning sample still finishes it and
    // drops the allocator's reference on itself.
    if (FAILED(hr)) {
        if (bCalledOff)
            m_bDecommitInProgress = TRUE;
        return hr;
    }
    m_bCommitted = TRUE;
    // The allocator keeps itself alive while committed, so samples out there always find it.
    if (!bCalledOff)
        AddRef();
    return S_OK;
}

// Stops GetBuffer at once, but finishes only when all samples are back. With 4 allocated and 3 on
// the free list, it stays in progress and ReleaseBuffer completes it when the fourth returns.
STDMETHODIMP CBaseAllocator::Decommit()
{
    BOOL bRelease = FALSE;
    {
        CAutoLock lock(&m_cs);
        if (!m_bCommitted) {
            if (!m_bDecommitInProgress)
                return S_OK;
        } else {
            m_bCommitted = FALSE;
            m_bDecommitInProgress = TRUE;
        }
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            m_bDecommitInProgress = FALSE;
            Free();
            bRelease = TRUE;
        }
        // Whoever waits in GetBuffer learns that the allocator is gone.
        m_evFree.notify_all();
    }
    // Released outside the lock, as this may be the last reference and would destroy m_cs with the
    // allocator.
    if (bRelease)
        Release();
    return S_OK;
}

// Waits for a free sample unless AM_GBF_NOWAIT is given; the two time arguments are ignored.
STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags)
{
    if (!ppBuffer)
        return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* pSample = nullptr;
    {
        std::unique_lock lock(m_cs);
        // Both conditions are checked again after each wait: a wakeup may come from Decommit, or
        // another caller may have taken the sample first.
        for (;;) {
            if (!m_bCommitted)
                return VFW_E_NOT_COMMITTED;
            pSample = m_lFree.RemoveHead();
            if (pSample)
                break;
            if (dwFlags & AM_GBF_NOWAIT)
                return VFW_E_TIMEOUT;
            // Counted under the lock, so ReleaseBuffer can tell whether anybody needs waking.
            m_lWaiting++;
            m_evFree.wait(lock);
            m_lWaiting--;
        }
    }
    // Off the list, the sample belongs to this call alone, so its count can be set without the
    // lock. The caller owns that one reference.
    pSample->m_cRef = 1;
    *ppBuffer = pSample;
    return S_OK;
}

// Reached from CMediaSample::Release at count 0. The sample must be one of this allocator's own,
// since the free list count is compared with m_lAllocated.
STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    BOOL bRelease = FALSE;
    {
        CAutoLock lock(&m_cs);
        m_lFree.Add(static_cast<CMediaSample*>(pSample));
        if (m_lWaiting != 0)
            m_evFree.notify_one();
        // The last sample is home, so the decommit that had to wait is completed here.
        if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
            Free();
            m_bDecommitInProgress = FALSE;
            bRelease = TRUE;
        }
    }
    if (bRelease)
        Release();
    return S_OK;
}

// ---- CMemAllocator ------------------------------------------------------------------------------------

DWORD AllocationGranularity()
{
    // The device reserves address space in 64 KiB units.
    return 0x10000;
}

CMemAllocator::CMemAllocator(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr)
    , m_pBuffer(nullptr)
{
}

CMemAllocator::~CMemAllocator()
{
    // Free is empty in this class, so Decommit alone would leave the samples and their memory
    // behind; ReallyFree removes them.
    Decommit();
    ReallyFree();
}

CUnknown* CALLBACK CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    auto* allocator = new (std::nothrow) CMemAllocator(u"CMemAllocator", pUnk, phr);
    if (!allocator && phr)
        *phr = E_OUTOFMEMORY;
    return allocator;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual)
{
    if (!pRequest || !pActual)
        return E_POINTER;
    CAutoLock lock(&m_cs);
    *pActual = {};
    if (pRequest->cbAlign == 0 || (AllocationGranularity() & DWORD(pRequest->cbAlign - 1)) != 0)
        return VFW_E_BADALIGN;
    if (m_bCommitted)
        return VFW_E_ALREADY_COMMITTED;
    if (m_lAllocated != m_lFree.GetCount())
        return VFW_E_BUFFERS_OUTSTANDING;
    // Prefix and buffer are rounded up together, and the gain goes to the buffer. For 1000 bytes,
    // prefix 8 and alignment 32, 1008 becomes 1024 and the reported size is 1016.
    LONG aligned = pRequest->cbBuffer + pRequest->cbPrefix;
    if (pRequest->cbAlign > 1 && aligned % pRequest->cbAlign)
        aligned += pRequest->cbAlign - aligned % pRequest->cbAlign;
    pActual->cbBuffer = m_lSize = aligned - pRequest->cbPrefix;
    pActual->cBuffers = m_lCount = pRequest->cBuffers;
    pActual->cbAlign = m_lAlignment = pRequest->cbAlign;
    pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
    m_bChanged = TRUE;
    return S_OK;
}

HRESULT CMemAllocator::Alloc()
{
    HRESULT hr = CBaseAllocator::Alloc();
    if (FAILED(hr))
        return hr;
    // Same properties as last time: the samples and their memory are still in place.
    if (hr == S_FALSE)
        return S_OK;
    // Every old sample is on the free list here, because SetProperties refuses a change while one
    // is out.
    if (m_pBuffer)
        ReallyFree();
    LONG aligned = m_lSize + m_lPrefix;
    if (m_lAlignment > 1 && aligned % m_lAlignment)
        aligned += m_lAlignment - aligned % m_lAlignment;
    // Keeps the total, and so each offset i * aligned below, within a LONG. For 4 samples the
    // limit is 536870911 bytes each.
    if (m_lCount > 0 && aligned > 0x7FFFFFFF / m_lCount)
        return E_OUTOFMEMORY;
    m_pBuffer = static_cast<LPBYTE>(LocalAlloc(LMEM_FIXED, SIZE_T(aligned) * SIZE_T(m_lCount)));
    if (!m_pBuffer)
        return E_OUTOFMEMORY;
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT sample_hr = S_OK;
        // The sample's pointer lies behind its prefix: with a stride of 1024 and prefix 8, the
        // first two start at offsets 8 and 1032.
        auto* sample = new (std::nothrow) CMediaSample(u"Default memory media sample", this, &sample_hr,
            m_pBuffer + i * aligned + m_lPrefix, m_lSize);
        if (!sample) {
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.Add(sample);
        m_lAllocated++;
    }
    // Cleared only after full success, so the Commit after a failed one allocates from the start.
    m_bChanged = FALSE;
    return S_OK;
}

// The memory stays with the allocator between commits; a new size makes Alloc start over.
void CMemAllocator::Free() { }

// Deletes only what is on the free list, so no sample may be out: its memory would vanish under
// its user. Calling it again does no harm.
void CMemAllocator::ReallyFree()
{
    while (CMediaSample* sample = m_lFree.RemoveHead())
        delete sample;
    m_lAllocated = 0;
    if (m_pBuffer) {
        LocalFree(m_pBuffer);
        m_pBuffer = nullptr;
    }
}
