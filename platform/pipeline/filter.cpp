// Filters and pins: state changes, connection with media-type agreement, the allocator decision,
// delivery helpers, and the enumerators of pins and media types.
#include <cstring>
#include <string>

#include "streams.h"

namespace {

// Gives the object its own copy of a name, terminator included, for release with delete[]. A null
// name stays null, so readers of m_pName and m_pFilterName have to allow for null.
WCHAR* copy_name(LPCWSTR name)
{
    if (!name)
        return nullptr;
    size_t length = std::char_traits<WCHAR>::length(name);
    auto* copy = new WCHAR[length + 1];
    std::memcpy(copy, name, (length + 1) * sizeof(WCHAR));
    return copy;
}

// Copies into a fixed array and cuts what does not fit. The capacity counts the terminator: with
// capacity 4, "video" becomes "vid" plus the zero. A null source gives an empty string. The
// terminator is written in every case, so capacity must be at least 1.
void copy_truncated(WCHAR* target, LPCWSTR source, size_t capacity)
{
    size_t i = 0;
    for (; source && source[i] && i + 1 < capacity; ++i)
        target[i] = source[i];
    target[i] = 0;
}

} // namespace

// ---- CBaseFilter --------------------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk)
    , m_State(State_Stopped)
    , m_pClock(nullptr)
    , m_tStart(0)
    , m_clsid(clsid)
    , m_pLock(pLock)
    , m_pFilterName(nullptr)
    , m_pGraph(nullptr)
    , m_pSink(nullptr)
{
}

// Variant for callers that pass a result pointer; the pointer is ignored and never written.
CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT*)
    : CBaseFilter(pName, pUnk, pLock, clsid)
{
}

// Only the name and the clock are owned here. The graph and sink pointers carry no reference, so
// releasing them would drop a count that this filter does not hold.
CBaseFilter::~CBaseFilter()
{
    delete[] m_pFilterName;
    if (m_pClock)
        m_pClock->Release();
}

// Each cast picks the base whose method table matches the requested interface. Identifiers not
// listed here go on to CUnknown.
STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IBaseFilter)
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter)
        return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersist*>(this), ppv);
    if (riid == IID_IAMovieSetup)
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID)
{
    if (!pClsID)
        return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The timeout argument is ignored: the current state is reported at once, without waiting for a
// transition to finish.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State)
{
    if (!State)
        return E_POINTER;
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock)
{
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released. If both are the same object, the
    // reverse order could destroy it in between. A null clock is allowed and leaves the filter
    // without one.
    if (pClock)
        pClock->AddRef();
    if (m_pClock)
        m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock)
{
    if (!pClock)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock)
        m_pClock->AddRef();
    return S_OK;
}

// Calls Inactive on the connected pins while m_State still holds the old state. A failing pin does
// not end the loop: the remaining pins are still stopped, the first error is kept for the caller,
// and the filter ends up stopped either way.
STDMETHODIMP CBaseFilter::Stop()
{
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT pin_hr = pin->Inactive();
                if (FAILED(pin_hr) && SUCCEEDED(hr))
                    hr = pin_hr;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// Pins are activated only when coming from the stopped state; a pause from running just changes
// m_State. For an output pin, Active commits the allocator, so buffers are available before the
// filter counts as paused. The first failing pin ends the call with m_State still stopped.
STDMETHODIMP CBaseFilter::Pause()
{
    CAutoLock lock(m_pLock);
    if (m_State == State_Stopped) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Active();
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

// Reaches running by way of paused, so that pins are active before their Run is called. If a pin's
// Run fails, the state stays paused. A call while already running stores the new start time but
// does not call the pins again.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart)
{
    CAutoLock lock(m_pLock);
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again while Run holds it, so the lock has to be recursive.
        HRESULT hr = Pause();
        if (FAILED(hr))
            return hr;
    }
    if (m_State != State_Running) {
        for (int i = 0, count = GetPinCount(); i < count; ++i) {
            CBasePin* pin = GetPin(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->Run(tStart);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Stream time is the clock's time minus the start time given to Run. With the clock at 50,000,000
// and m_tStart at 30,000,000 the result is 20,000,000, which is two seconds in units of 100 ns.
// The value is negative while the start time still lies ahead.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream)
{
    if (!m_pClock)
        return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&rtStream);
    if (FAILED(hr))
        return hr;
    rtStream -= m_tStart;
    return S_OK;
}

BOOL CBaseFilter::IsActive()
{
    CAutoLock lock(m_pLock);
    return m_State == State_Paused || m_State == State_Running;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// A pin's identifier is its name, matching what QueryId hands out. Pins without a name are
// skipped, and if two pins share a name the first by index wins. The caller receives a reference
// to the pin found.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin)
{
    if (!ppPin || !Id)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    for (int i = 0, count = GetPinCount(); i < count; ++i) {
        CBasePin* pin = GetPin(i);
        if (pin && pin->Name() && std::u16string_view(pin->Name()) == std::u16string_view(Id)) {
            *ppPin = pin;
            pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    copy_truncated(pInfo->achName, m_pFilterName, MAX_FILTER_NAME);
    pInfo->pGraph = m_pGraph;
    // The caller receives a counted graph pointer and must release it, although the filter itself
    // holds none.
    if (m_pGraph)
        m_pGraph->AddRef();
    return S_OK;
}

// Called with a graph on joining and with null on leaving. The sink is cleared first, so that
// leaving, or joining a graph without an event sink, does not keep a pointer to the previous one.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName)
{
    CAutoLock lock(m_pLock);
    // The graph owns its filters: the filter keeps its pointers to the graph without references.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
            m_pSink = sink;
            // QueryInterface added a reference; it is given back at once because m_pSink is kept
            // as an uncounted pointer. It therefore stays valid only as long as the graph does.
            sink->Release();
        }
    }
    delete[] m_pFilterName;
    m_pFilterName = copy_name(pName);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// Without a sink, as when the filter is in no graph, the event is not sent and the caller gets
// E_NOTIMPL.
HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2)
{
    IMediaEventSink* sink = m_pSink;
    if (!sink)
        return E_NOTIMPL;
    // End of stream names the filter that reached it, so the graph can count its renderers.
    if (EventCode == EC_COMPLETE && EventParam2 == 0)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

// Passes the filter's setup data to the filter mapper. A filter without setup data has nothing to
// register and returns S_FALSE, which still counts as success. Unregister follows the same path
// with the flag reversed.
STDMETHODIMP CBaseFilter::Register()
{
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, reinterpret_cast<void**>(&mapper));
    if (FAILED(hr))
        return hr;
    hr = AMovieSetupRegisterFilter(setup, mapper, TRUE);
    mapper->Release();
    return hr;
}

STDMETHODIMP CBaseFilter::Unregister()
{
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup)
        return S_FALSE;
    IFilterMapper* mapper = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, reinterpret_cast<void**>(&mapper));
    if (FAILED(hr))
        return hr;
    hr = AMovieSetupRegisterFilter(setup, mapper, FALSE);
    mapper->Release();
    return hr;
}

// ---- CBasePin -----------------------------------------------------------------------------------------

CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT*, LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr)
    , m_pName(copy_name(pName))
    , m_Connected(nullptr)
    , m_dir(dir)
    , m_pLock(pLock)
    , m_bRunTimeError(FALSE)
    , m_bTryMyTypesFirst(FALSE)
    , m_pFilter(pFilter)
    , m_pQSink(nullptr)
    , m_tStart(0)
    , m_tStop(0x7FFFFFFFFFFFFFFFLL)
    , m_dRate(1.0)
{
}

// Drops the reference to the peer if the pin is destroyed while m_Connected is still set.
CBasePin::~CBasePin()
{
    delete[] m_pName;
    if (m_Connected)
        m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IPin)
        return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl)
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: its references are counted on the filter. Holding a pin
// therefore keeps the whole filter alive, and one Release too many on a pin takes a reference from
// the filter.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// A connection needs one input and one output, so a peer with the same direction is refused.
// Derived pins extend this check and may acquire resources in it, which BreakConnect then gives
// back.
HRESULT CBasePin::CheckConnect(IPin* pPin)
{
    PIN_DIRECTION dir;
    pPin->QueryDirection(&dir);
    return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Entry point on the side that starts the connection. A null type leaves the choice open, a
// partial type narrows the search, and a full type is tried alone. Both the existing connection
// and the state are checked under the lock before anything is changed.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt)
{
    if (!pReceivePin)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (pmt)
        partial = *pmt;
    else
        partial.InitMediaType(), partial.majortype = GUID_NULL;
    return AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
}

// Tries one concrete type from start to finish. The order matters: CheckConnect obtains the peer's
// transport interface, the peer must accept the type through ReceiveConnection, and only then does
// CompleteConnect settle the allocator. Each failure path calls BreakConnect, since TryMediaTypes
// may call again with the next candidate, and an output pin's CheckConnect would otherwise
// overwrite m_pInputPin and leak its reference.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt)
{
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Anything but S_OK is a refusal. S_FALSE is turned into an error code, because the callers
    // test with SUCCEEDED and would take it for a finished connection.
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
        hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pReceivePin);
            if (SUCCEEDED(hr))
                return hr;
            // The peer already considers itself connected at this point, so it has to be told to
            // drop its side before this pin undoes its own.
            pReceivePin->Disconnect();
        }
    }
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    return hr;
}

// Walks one list of types and stops at the first that connects. Types that do not match a given
// partial type are passed over without an attempt. If none connects, the last telling error is
// returned: after E_FAIL, VFW_E_NO_ALLOCATOR and VFW_E_TYPE_NOT_ACCEPTED the result is
// VFW_E_NO_ALLOCATOR.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
{
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    pEnum->Reset();
    for (;;) {
        AM_MEDIA_TYPE* type = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &type, &fetched) != S_OK || fetched != 1)
            return failure;
        CMediaType candidate(*type);
        // The candidate holds its own copy, so the enumerator's block is freed here, ahead of
        // every continue and return below.
        DeleteMediaType(type);
        if (pmt && !candidate.MatchesPartial(pmt))
            continue;
        HRESULT hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr))
            return hr;
        // Keep the most telling reason: anything beats "no acceptable types".
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED)
            failure = hr;
    }
}

// A fully specified type gets a single attempt. Otherwise two lists are searched, this pin's and
// the peer's, and a more telling error from the second replaces that of the first.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt)
{
    if (pmt && !pmt->IsPartiallySpecified())
        return AttemptConnection(pReceivePin, pmt);
    HRESULT failure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Chooses whose list comes first. With m_bTryMyTypesFirst FALSE, attempt 0 gives true ==
        // false, so the peer's list is used, and attempt 1 gives false == false, so this pin's own
        // list follows. With TRUE the order is reversed.
        bool mine = (attempt == 0) == bool(m_bTryMyTypesFirst);
        IEnumMediaTypes* types = nullptr;
        HRESULT hr = mine ? EnumMediaTypes(&types) : pReceivePin->EnumMediaTypes(&types);
        if (SUCCEEDED(hr) && types) {
            hr = TryMediaTypes(pReceivePin, pmt, types);
            types->Release();
            if (SUCCEEDED(hr))
                return hr;
            if (hr != VFW_E_NO_ACCEPTABLE_TYPES)
                failure = hr;
        }
    }
    return failure;
}

// The accepting half of AttemptConnection, called by the peer while it is connecting. It repeats
// the direction and type checks from this pin's point of view and then completes its own side. On
// failure it returns to the unconnected state, and the connecting pin undoes its own half.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt)
{
    if (!pConnector || !pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected)
        return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType type(*pmt);
    hr = CheckMediaType(&type);
    if (hr != S_OK) {
        BreakConnect();
        return SUCCEEDED(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&type);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr))
            return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

// Undoes this pin's side only; the peer needs its own Disconnect. The caller is expected to hold
// the lock and to have checked the state. If BreakConnect fails, m_Connected is kept, so the pin
// still counts as connected. S_FALSE means there was nothing to undo.
HRESULT CBasePin::DisconnectInternal()
{
    if (!m_Connected)
        return S_FALSE;
    HRESULT hr = BreakConnect();
    if (FAILED(hr))
        return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::Disconnect()
{
    CAutoLock lock(m_pLock);
    // Disconnecting is refused while the filter is active, since the allocator and the peer
    // pointer are in use for streaming.
    if (!IsStopped())
        return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin)
{
    if (!pPin)
        return E_POINTER;
    *pPin = m_Connected;
    // The output has already been set to null in this case, so the caller never sees a stale
    // pointer along with the error.
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Zeroed so that a caller that frees the structure after an error finds no format block in
        // it.
        std::memset(pmt, 0, sizeof *pmt);
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo)
{
    if (!pInfo)
        return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The filter pointer handed out is counted, and the caller has to release it.
    if (m_pFilter)
        m_pFilter->AddRef();
    copy_truncated(pInfo->achName, m_pName, MAX_PIN_NAME);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir)
{
    if (!pPinDir)
        return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

// Returns the name as a string that the caller frees with CoTaskMemFree. With two-byte characters
// the name "Out" takes (3 + 1) * 2 = 8 bytes. A pin without a name gives an empty string, not
// null.
STDMETHODIMP CBasePin::QueryId(LPWSTR* Id)
{
    if (!Id)
        return E_POINTER;
    size_t length = m_pName ? std::char_traits<WCHAR>::length(m_pName) : 0;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
    if (!*Id)
        return E_OUTOFMEMORY;
    if (length)
        std::memcpy(*Id, m_pName, length * sizeof(WCHAR));
    (*Id)[length] = 0;
    return S_OK;
}

// Reduces the answer to yes or no: S_OK if the type is accepted, and S_FALSE for a refusal and for
// an error code from CheckMediaType alike. The type is only checked, not stored.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt)
{
    if (!pmt)
        return E_POINTER;
    CMediaType type(*pmt);
    HRESULT hr = CheckMediaType(&type);
    return SUCCEEDED(hr) && hr != S_OK ? S_FALSE : (FAILED(hr) ? S_FALSE : S_OK);
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// Only records the segment. Passing it downstream is a separate step, for which output pins have
// DeliverNewSegment.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc)
{
    CAutoLock lock(m_pLock);
    // No reference is taken, so whoever sets the sink must keep it alive or clear it with null.
    m_pQSink = piqc;
    return S_OK;
}

// ---- CBaseOutputPin -----------------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT)
    , m_pAllocator(nullptr)
    , m_pInputPin(nullptr)
{
}

// Checks the direction first, then asks the peer for IMemInputPin, through which samples are
// delivered. The reference stays in m_pInputPin until BreakConnect; CompleteConnect and Deliver
// depend on it.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin)
{
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr))
        return hr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    return FAILED(hr) ? VFW_E_NO_TRANSPORT : S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Can be called at any stage of a connection, so both pointers are tested and cleared, and a
// second call does nothing. If Decommit fails, both pointers are kept, which lets
// DisconnectInternal leave the connection in place.
HRESULT CBaseOutputPin::BreakConnect()
{
    if (m_pAllocator) {
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr))
            return hr;
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Creates the fallback allocator of the output side. A failed construction is reported through hr,
// and the object is then deleted directly, as nobody has received a reference to it yet.
HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc)
{
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(u"Output pin allocator", nullptr, &hr);
    if (!allocator)
        return E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete allocator;
        return hr;
    }
    return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

// Settles on one allocator for both pins. The receiver's own allocator is tried first, then one
// created by this pin; each must pass DecideBufferSize and then be accepted through
// NotifyAllocator. On success *ppAlloc keeps its reference, which BreakConnect releases later. If
// both rounds fail, *ppAlloc is null and the error is from the second.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc)
{
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES request = {};
    // The result is not checked because a receiver may have no requirements. The structure then
    // keeps its zeros, and the alignment is raised to 1, meaning any address will do.
    pPin->GetAllocatorRequirements(&request);
    if (request.cbAlign == 0)
        request.cbAlign = 1;
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &request);
        if (SUCCEEDED(hr)) {
            // FALSE tells the receiver that the samples are not read-only.
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    // Drops the rejected allocator before InitAllocator writes to the same pointer; otherwise its
    // reference would be lost.
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &request);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr))
                return S_OK;
        }
    }
    if (*ppAlloc) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags)
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Samples travel through IMemInputPin, while end of stream, flushes and segments go through the
// peer's IPin in m_Connected. The receiver's result is passed back unchanged: S_FALSE from
// CBaseInputPin, for example, means it is flushing and did not take the sample.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample)
{
    if (!m_pInputPin)
        return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

// Commits the allocator so that GetDeliveryBuffer can obtain buffers. CBaseFilter::Pause calls
// this on the way out of the stopped state, and an error here makes the pause fail.
HRESULT CBaseOutputPin::Active()
{
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    // Decommitting also wakes a thread that is waiting in GetBuffer, which lets a streaming thread
    // notice the stop.
    return m_pAllocator->Decommit();
}

HRESULT CBaseOutputPin::DeliverEndOfStream()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush()
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate)
{
    if (!m_Connected)
        return VFW_E_NOT_CONNECTED;
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

// ---- CBaseInputPin ------------------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, AllocatorRule rule)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT)
    , m_pAllocator(nullptr)
    , m_bReadOnly(FALSE)
    , m_bFlushing(FALSE)
    , m_AllocatorRule(rule)
{
}

// BreakConnect only decommits the allocator, so the pin's reference to it lasts until here or
// until NotifyAllocator replaces it.
CBaseInputPin::~CBaseInputPin()
{
    if (m_pAllocator)
        m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IMemInputPin)
        return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::CreateAllocator(IMemAllocator** ppAllocator)
{
    return NewAllocator<CMemAllocator>(ppAllocator, nullptr, LPCWSTR(u"Input pin allocator"), LPUNKNOWN(nullptr));
}

// Creates the allocator on first request and returns the same one from then on. The pin keeps one
// reference and the caller gets another. Storing it in m_pAllocator also lets NotifyAllocator
// recognise it under OWN_ALLOCATOR_ONLY.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator)
{
    if (!ppAllocator)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        IMemAllocator* allocator = nullptr;
        HRESULT hr = CreateAllocator(&allocator);
        if (FAILED(hr))
            return hr;
        m_pAllocator = allocator;
    }
    m_pAllocator->AddRef();
    *ppAllocator = m_pAllocator;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly)
{
    CAutoLock lock(m_pLock);
    // Under this rule only the allocator already held by the pin is accepted. In DecideAllocator
    // the first round can therefore pass, while a newly created allocator in the second is turned
    // down.
    if (m_AllocatorRule == OWN_ALLOCATOR_ONLY && (!pAllocator || pAllocator != m_pAllocator))
        return E_FAIL;
    if (!pAllocator)
        return E_POINTER;
    IMemAllocator* old = m_pAllocator;
    // Often the upstream hands back the very allocator it got from GetAllocator. Taking the new
    // reference before releasing the old one keeps that object alive.
    pAllocator->AddRef();
    m_pAllocator = pAllocator;
    if (old)
        old->Release();
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect()
{
    // The allocator stays with the pin: an upstream that connects again is handed the same one.
    if (m_pAllocator)
        m_pAllocator->Decommit();
    return S_OK;
}

// Clears the flush and error flags as well, so the next start does not inherit a sample refusal
// from the previous run.
HRESULT CBaseInputPin::Inactive()
{
    m_bRunTimeError = FALSE;
    m_bFlushing = FALSE;
    if (!m_pAllocator)
        return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

// Decides whether a sample may be taken; only S_OK lets it in. The order of the tests sets the
// answer: a pin that is flushing after a runtime error returns S_FALSE, not the error.
HRESULT CBaseInputPin::CheckStreaming()
{
    if (!IsConnected())
        return VFW_E_NOT_CONNECTED;
    if (IsStopped())
        return VFW_E_WRONG_STATE;
    if (m_bFlushing)
        return S_FALSE;
    if (m_bRunTimeError)
        return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

// Does the checks common to all input pins; handling the data is left to overrides, which should
// go on only after S_OK. A type attached to the sample announces a format change from this sample
// on, so it is checked and stored before the data is used.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample)
{
    if (!pSample)
        return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK)
        return hr;
    AM_MEDIA_TYPE* type = nullptr;
    if (pSample->GetMediaType(&type) == S_OK && type) {
        CMediaType changed(*type);
        DeleteMediaType(type);
        hr = CheckMediaType(&changed);
        if (hr != S_OK) {
            // The error sticks: CheckStreaming refuses later samples until EndFlush or Inactive
            // clears the flag.
            m_bRunTimeError = TRUE;
            return VFW_E_INVALIDMEDIATYPE;
        }
        SetMediaType(&changed);
    }
    return S_OK;
}

// Passes the samples on in order and stops at the first result other than S_OK. If the third of
// five gives S_FALSE, the count is 2 and S_FALSE is returned. The count doubles as the index of
// the next sample. With nSamples at zero or below, the result is S_OK and the count 0.
STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed)
{
    if (!pSamples || !nSamplesProcessed)
        return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK)
            break;
        (*nSamplesProcessed)++;
    }
    return hr;
}

// From here on CheckStreaming answers S_FALSE. The flush is not passed downstream here; a filter
// with output pins has to do that itself, using DeliverBeginFlush and DeliverEndFlush.
STDMETHODIMP CBaseInputPin::BeginFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = TRUE;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush()
{
    CAutoLock lock(m_pLock);
    m_bFlushing = FALSE;
    // A flush also ends the refusal caused by an unacceptable format, so streaming can resume
    // without a stop.
    m_bRunTimeError = FALSE;
    return S_OK;
}

// ---- enumerators --------------------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_pFilter(pFilter)
    , m_Position(pEnumPins ? pEnumPins->m_Position : 0)
    , m_cRef(1)
{
    // The reference on the filter keeps it, and so its pins, alive for as long as the enumerator
    // exists. The enumerator starts with a count of 1, which belongs to whoever created it.
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IEnumPins || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumPins::Release()
{
    // The count is kept in a local because m_cRef no longer exists after delete this.
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return ULONG(count);
}

// Returns up to cPins counted pointers from the current position. Asking for 3 when 2 pins are
// left gives 2 and S_FALSE. An index without a pin is stepped over and not counted as fetched. The
// pin count is read anew for each step, so a change in the filter takes effect at once.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched)
{
    if (!ppPins)
        return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_pFilter->GetPinCount()) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        if (!pin)
            continue;
        pin->AddRef();
        ppPins[fetched++] = pin;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

// Skips all the requested positions or none. At position 1 of 3, two are left, so Skip(3) returns
// S_FALSE and the position stays 1.
STDMETHODIMP CEnumPins::Skip(ULONG cPins)
{
    int left = m_pFilter->GetPinCount() - m_Position;
    if (int(cPins) > left)
        return S_FALSE;
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Position = 0;
    return S_OK;
}

// The copy starts at the current position and then moves independently, with its own reference on
// the filter.
STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin)
    , m_Position(pEnumMediaTypes ? pEnumMediaTypes->m_Position : 0)
    , m_cRef(1)
{
    // The count goes through the pin to its filter, so the pin stays valid for GetMediaType.
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return ULONG(InterlockedIncrement(&m_cRef)); }

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release()
{
    LONG count = InterlockedDecrement(&m_cRef);
    if (count == 0)
        delete this;
    return ULONG(count);
}

// There is no count of types to consult: the pin is asked for index after index until it answers
// with something other than S_OK. Each returned type is a separate allocation that the caller
// frees with DeleteMediaType, as TryMediaTypes does.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched)
{
    if (!ppMediaTypes)
        return E_POINTER;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType type;
        HRESULT hr = m_pPin->GetMediaType(m_Position, &type);
        if (hr != S_OK)
            break;
        m_Position++;
        AM_MEDIA_TYPE* copy = CreateMediaType(&type);
        if (!copy)
            break;
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched)
        *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

// Moves first, then probes the last type passed over. From position 0, Skip(2) moves to 2 and asks
// for index 1. Unlike in CEnumPins, the position stays advanced when the result is S_FALSE, so
// Reset is needed to go back.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes)
{
    m_Position += int(cMediaTypes);
    CMediaType type;
    return m_pPin->GetMediaType(m_Position - 1, &type) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum)
{
    if (!ppEnum)
        return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
