// The file source: a splitter that reads a media file from the device with the device's own file
// calls, demultiplexes it with libavformat and offers its video stream on one output pin, with the
// media types the device's decoder takes. It writes each packet into a sample of the allocator the
// downstream pin hands out, with times in 100-ns units, sync points, new segments, end of stream and
// seeking. Parameter sets that a stream keeps out of band (MP4's avcC, MPEG-4's VOL header, MPEG-2's
// sequence header) go in band in front of the first sample and of the first sample after each seek,
// because the decoder inserts none. RealVideo packets go behind a header of the stream's version,
// codec data and the packet's time (vcu_protocol.h): the decoder passes them on unchanged, so that
// is the codec's input form.
#include <atomic>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "host/debug_log.h"
#include "host/text.h"
#include "media/media_classes.h"
#include "media/stream_types.h"
#include "streams.h"

namespace host::media {

namespace {

// The least number of samples asked of the allocator; a larger request from downstream stands.
constexpr int k_buffer_count = 4;

// libavformat reads through the device's file calls, so the file stays confined to the device.
int read_packet(void* opaque, uint8_t* buffer, int size)
{
    DWORD read = 0;
    if (!ReadFile(static_cast<HANDLE>(opaque), buffer, DWORD(size), &read, nullptr))
        return AVERROR(EIO);
    // A successful read of zero bytes is how ReadFile shows the end of the file, which libavformat
    // expects as AVERROR_EOF.
    return read == 0 ? AVERROR_EOF : int(read);
}

// Returns the new position, or the file size for AVSEEK_SIZE, and -1 on failure. The size query
// leaves the file position alone.
int64_t seek_file(void* opaque, int64_t offset, int whence)
{
    HANDLE file = static_cast<HANDLE>(opaque);
    if (whence & AVSEEK_SIZE) {
        DWORD high = 0;
        DWORD low = GetFileSize(file, &high);
        // The low half of a large size can equal INVALID_FILE_SIZE, so the last error decides
        // whether the call failed.
        return low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR ? -1 : (int64_t(high) << 32 | low);
    }
    // The mask removes extra flags that libavformat may combine with the three standard origins.
    DWORD method = (whence & 3) == SEEK_SET ? FILE_BEGIN : (whence & 3) == SEEK_CUR ? FILE_CURRENT : FILE_END;
    // The 64-bit offset travels in two halves: 0x100000010 is passed as high 1 and low 0x10.
    // SetFilePointer writes the upper half of the new position back into high.
    LONG high = LONG(offset >> 32);
    // Cleared first because 0xFFFFFFFF is also a valid low half of a position, and the check below
    // relies on the last error.
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(file, LONG(offset & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        return -1;
    return int64_t(high) << 32 | low;
}

class CMediaFileSource;

// Set while a source's seek is on its way through the graph: the graph's call back into the source
// is the seek itself, not another one to forward.
thread_local bool t_forwarding_seek = false;

// The output pin and the thread that feeds it. While the thread runs, the plain flags below belong
// to it; the control methods change them after joining it, which is why only m_stopping is atomic.
class CFileSourcePin final : public CBaseOutputPin {
public:
    CFileSourcePin(CMediaFileSource* filter, CCritSec* lock, HRESULT* phr);
    // Destroying a std::thread that is still joinable would terminate the process.
    ~CFileSourcePin() override { stop_streaming(); }
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    // Quality messages are accepted without effect; the stream is sent whole.
    STDMETHODIMP Notify(IBaseFilter*, Quality) override { return S_OK; }
    // Seeking: the streaming thread is stopped, the downstream flushed, the file repositioned and the
    // thread started again with a new segment.
    HRESULT seek(REFERENCE_TIME position);

private:
    // The file at the key picture at or before `position`, with a new segment counted from there
    // and the parameter sets in front of its first sample.
    HRESULT reposition(REFERENCE_TIME position);
    void start_streaming();
    void stop_streaming();
    void stream();
    HRESULT deliver(AVPacket* packet);

    CMediaFileSource* m_source;
    std::thread m_thread;
    std::atomic<bool> m_stopping { false };
    // True from the start, so the first sample of the first run is preceded by a segment and
    // carries the parameter sets.
    bool m_new_segment { true };
    bool m_parameter_sets_due { true };
    bool m_resume_due { false }; // stopped in the middle: the next run starts over where it stopped
    bool m_at_end { false };     // the whole file was delivered: a run after a stop has nothing more
};

class CMediaFileSource final : public CBaseFilter, public IFileSourceFilter, public IMediaSeeking {
public:
    explicit CMediaFileSource(LPUNKNOWN outer)
        : CBaseFilter(u"File source", outer, &m_lock, CLSID_MediaFileSource)
    {
    }
    ~CMediaFileSource() override
    {
        // The pin goes first: its destructor joins the thread, which reads through the format
        // context that close() frees.
        delete m_pin;
        close();
    }
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFileSourceFilter)
            return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
        if (riid == IID_IMediaSeeking)
            return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return m_pin ? 1 : 0; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

    STDMETHODIMP Load(LPCWSTR pszFileName, const AM_MEDIA_TYPE*) override
    {
        if (!pszFileName)
            return E_POINTER;
        CAutoLock lock(&m_lock);
        // A filter loads one file in its life. A failed open is undone by close(), which leaves
        // m_format null, so Load can be tried again.
        if (m_format)
            return E_UNEXPECTED;
        HRESULT hr = open(pszFileName);
        if (FAILED(hr)) {
            close();
            return hr;
        }
        m_path = pszFileName;
        hr = S_OK;
        m_pin = new (std::nothrow) CFileSourcePin(this, &m_lock, &hr);
        return m_pin ? hr : E_OUTOFMEMORY;
    }
    // The name is allocated with CoTaskMemAlloc and belongs to the caller. The media type returned
    // is the first offered, and pmt is left untouched while there is none.
    STDMETHODIMP GetCurFile(LPWSTR* ppszFileName, AM_MEDIA_TYPE* pmt) override
    {
        if (!ppszFileName)
            return E_POINTER;
        *ppszFileName = static_cast<LPWSTR>(CoTaskMemAlloc((m_path.size() + 1) * sizeof(WCHAR)));
        if (!*ppszFileName)
            return E_OUTOFMEMORY;
        std::copy(m_path.begin(), m_path.end(), *ppszFileName);
        (*ppszFileName)[m_path.size()] = 0;
        if (pmt && !m_types.empty())
            CopyMediaType(pmt, &m_types.front());
        return S_OK;
    }

    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override
    {
        if (!pCapabilities)
            return E_POINTER;
        *pCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override
    {
        if (!pDuration)
            return E_POINTER;
        *pDuration = m_duration;
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override
    {
        if (!pCurrent)
            return E_POINTER;
        *pCurrent = m_position;
        return S_OK;
    }
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override
    {
        if (!pStop)
            return E_POINTER;
        *pStop = m_duration;
        return S_OK;
    }
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG*, DWORD) override
    {
        if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
            return S_OK;
        if (!pCurrent)
            return E_POINTER;
        LONGLONG target = *pCurrent;
        if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_RelativePositioning)
            target += m_position;
        if (target < 0 || target > m_duration)
            return E_INVALIDARG;
        // A seek while running goes through the graph, whoever asks: the graph pauses around it and
        // starts the stream's clock afresh at the new position, so the pictures from there are due at
        // their own times rather than at once. The graph's own call comes back here paused (or, should
        // its pause fail, on this thread while still forwarding) and repositions.
        if (m_State == State_Running && m_pGraph && !t_forwarding_seek) {
            IMediaSeeking* graph = nullptr;
            if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&graph)))) {
                t_forwarding_seek = true;
                LONGLONG position = target;
                HRESULT hr = graph->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
                t_forwarding_seek = false;
                graph->Release();
                return hr;
            }
        }
        return m_pin ? m_pin->seek(target) : VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP GetRate(double* pdRate) override
    {
        if (!pdRate)
            return E_POINTER;
        *pdRate = 1.0;
        return S_OK;
    }

    const std::vector<CMediaType>& types() const { return m_types; }
    const StreamDescription& description() const { return m_description; }
    AVFormatContext* format() const { return m_format; }
    int stream_index() const { return m_stream; }
    REFERENCE_TIME duration() const { return m_duration; }
    REFERENCE_TIME m_position { 0 };
    // File time at which the current segment begins; deliver() subtracts it from sample times.
    REFERENCE_TIME m_segment_start { 0 };
    HRESULT notify(LONG code, LONG_PTR p1, LONG_PTR p2) { return NotifyEvent(code, p1, p2); }

private:
    // Opens the file and fills in the stream, its description, the media types and the duration.
    // An early return leaves what was acquired so far in the members, and Load calls close() to
    // release it.
    HRESULT open(LPCWSTR path)
    {
        m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (m_file == INVALID_HANDLE_VALUE) {
            // close() tests for null, so INVALID_HANDLE_VALUE must not remain in the member.
            m_file = nullptr;
            return HRESULT_FROM_WIN32(GetLastError());
        }
        constexpr int k_io_size = 64 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(k_io_size));
        m_io = buffer ? avio_alloc_context(buffer, k_io_size, 0, m_file, read_packet, nullptr, seek_file) : nullptr;
        if (!m_io) {
            av_free(buffer);
            return E_OUTOFMEMORY;
        }
        m_format = avformat_alloc_context();
        if (!m_format)
            return E_OUTOFMEMORY;
        m_format->pb = m_io;
        // Marks the I/O context as the caller's, so libavformat does not close it; close() frees
        // it.
        m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
        // Data comes through m_io; the name is passed as a hint for recognising the format and
        // used in the log lines.
        std::string name = to_utf8(wide_view(path));
        if (avformat_open_input(&m_format, name.c_str(), nullptr, nullptr) < 0) {
            // avformat_open_input frees the context on failure.
            m_format = nullptr;
            debug_print_utf8("file source: " + name + ": not a media file it can read");
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0) {
            debug_print_utf8("file source: " + name + ": no stream information");
            return VFW_E_UNKNOWN_FILE_TYPE;
        }
        m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (m_stream < 0) {
            debug_print_utf8("file source: " + name + ": no video stream");
            return VFW_E_UNSUPPORTED_STREAM;
        }
        AVStream* stream = m_format->streams[m_stream];
        auto description = describe_stream(stream->codecpar);
        if (!description) {
            debug_print_utf8("file source: " + name + ": no decoder takes " + avcodec_get_name(stream->codecpar->codec_id));
            return VFW_E_UNSUPPORTED_STREAM;
        }
        m_description = std::move(*description);
        REFERENCE_TIME frame_time = 0;
        // Frame duration in 100-ns units: 30000/1001 frames per second gives 333667. It stays 0
        // when the rate is unknown.
        if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0)
            frame_time = av_rescale(10000000, stream->avg_frame_rate.den, stream->avg_frame_rate.num);
        m_types = media_types_for(m_description, stream->codecpar, frame_time);
        // The container's duration is in microseconds, so 2000000 becomes 20000000. Failing that,
        // the stream's own duration is converted from its time base, and without either the
        // duration stays 0.
        if (m_format->duration != AV_NOPTS_VALUE)
            m_duration = av_rescale(m_format->duration, 10000000, AV_TIME_BASE);
        else if (stream->duration != AV_NOPTS_VALUE)
            m_duration = av_rescale_q(stream->duration, stream->time_base, AVRational { 1, 10000000 });
        return S_OK;
    }
    // Releases in order of use: the format context reads through m_io, and m_io reads from the
    // file. The buffer is freed through m_io because libavformat may have replaced the one
    // allocated in open(). Members are left null, so a second call does nothing.
    void close()
    {
        if (m_format)
            avformat_close_input(&m_format);
        if (m_io) {
            av_freep(&m_io->buffer);
            avio_context_free(&m_io);
        }
        if (m_file)
            CloseHandle(m_file);
        m_file = nullptr;
    }

    CCritSec m_lock;
    CFileSourcePin* m_pin { nullptr };
    std::u16string m_path;
    HANDLE m_file { nullptr };
    AVIOContext* m_io { nullptr };
    AVFormatContext* m_format { nullptr };
    int m_stream { -1 };
    StreamDescription m_description;
    std::vector<CMediaType> m_types;
    REFERENCE_TIME m_duration { 0 };
};

CFileSourcePin::CFileSourcePin(CMediaFileSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin(u"File source output", filter, lock, phr, u"Output")
    , m_source(filter)
{
}

// Accepts exactly the types GetMediaType offers, so the downstream pin cannot alter a field of
// one.
HRESULT CFileSourcePin::CheckMediaType(const CMediaType* pmt)
{
    for (auto& type : m_source->types()) {
        if (type == *pmt)
            return S_OK;
    }
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CFileSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType)
{
    if (iPosition < 0)
        return E_INVALIDARG;
    if (size_t(iPosition) >= m_source->types().size())
        return VFW_S_NO_MORE_ITEMS;
    *pMediaType = m_source->types()[size_t(iPosition)];
    return S_OK;
}

// Raises the downstream's request to what the stream needs without lowering it: a request for one
// buffer becomes four, a request for eight stays. The allocator may grant less than was asked, so
// the actual values are checked as well.
HRESULT CFileSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request)
{
    ALLOCATOR_PROPERTIES wanted = *request;
    wanted.cBuffers = std::max<LONG>(wanted.cBuffers, k_buffer_count);
    wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, LONG(m_source->description().buffer_size));
    if (wanted.cbAlign <= 0)
        wanted.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual {};
    HRESULT hr = pAlloc->SetProperties(&wanted, &actual);
    if (FAILED(hr))
        return hr;
    return actual.cbBuffer < LONG(m_source->description().buffer_size) || actual.cBuffers < 1 ? E_FAIL : S_OK;
}

// The base class commits the allocator, the file is put back to where the last run stopped if that
// is due, and the thread starts last, because it shares the format context that reposition()
// moves.
HRESULT CFileSourcePin::Active()
{
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr))
        return hr;
    if (m_resume_due && FAILED(reposition(m_source->m_position)))
        return E_FAIL;
    start_streaming();
    return S_OK;
}

HRESULT CFileSourcePin::Inactive()
{
    // Set before the allocator is decommitted, so that deliver() takes the failed buffer request
    // for a stop and not for an error. Joining before the decommit could wait forever on a thread
    // that is itself waiting for a buffer.
    m_stopping = true;
    // A decommitted allocator wakes the thread if it waits for a buffer.
    HRESULT hr = CBaseOutputPin::Inactive();
    stop_streaming();
    // The decoder is closed at a stop and cannot go on in the middle of a group of pictures: run
    // again, the stream starts over where it stopped, as a seek to that position does.
    m_resume_due = !m_at_end;
    return hr;
}

// Any earlier thread is joined first, since assigning over a joinable std::thread terminates the
// process. stop_streaming() sets m_stopping, so the flag has to be cleared after it.
void CFileSourcePin::start_streaming()
{
    stop_streaming();
    m_stopping = false;
    m_thread = std::thread([this] { stream(); });
}

// Does nothing beyond setting the flag when no thread exists. It does not wake a thread blocked on
// a buffer; callers decommit the allocator beforehand.
void CFileSourcePin::stop_streaming()
{
    m_stopping = true;
    if (m_thread.joinable())
        m_thread.join();
}

HRESULT CFileSourcePin::seek(REFERENCE_TIME position)
{
    // A thread that reached the end of the file is still joinable, so a seek after the end starts
    // streaming again. Without a thread the file is just repositioned and the next Active()
    // continues from there.
    bool streaming = m_thread.joinable();
    if (streaming) {
        // The flush makes the downstream give up a sample it is holding the thread with, and the
        // decommit ends a wait for a buffer. Only then can the join return, and the flush ends
        // once no old sample can follow it.
        DeliverBeginFlush();
        m_stopping = true;
        if (m_pAllocator)
            m_pAllocator->Decommit();
        stop_streaming();
        DeliverEndFlush();
    }
    if (FAILED(reposition(position)))
        return E_FAIL;
    if (streaming) {
        // The allocator was decommitted above and hands out no buffers until it is committed
        // again.
        if (m_pAllocator && FAILED(m_pAllocator->Commit()))
            return E_FAIL;
        start_streaming();
    }
    return S_OK;
}

// Converts the position to the stream's time base and adds the stream's own start: 20000000 (2 s)
// with time base 1/90000 and start time 9000 gives 189000. The backward flag lands on a key
// picture at or before that. The segment still starts at the requested position, so with a key
// picture at 1.5 s the first sample starts at -5000000.
HRESULT CFileSourcePin::reposition(REFERENCE_TIME position)
{
    AVStream* stream = m_source->format()->streams[m_source->stream_index()];
    int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    int64_t target = start + av_rescale_q(position, AVRational { 1, 10000000 }, stream->time_base);
    if (av_seek_frame(m_source->format(), m_source->stream_index(), target, AVSEEK_FLAG_BACKWARD) < 0)
        return E_FAIL;
    m_source->m_position = position;
    m_source->m_segment_start = position;
    m_new_segment = true;
    m_parameter_sets_due = true;
    // The file is in place now, so Active() need not move it again, and after the move there may
    // be data left to deliver.
    m_resume_due = false;
    m_at_end = false;
    return S_OK;
}

// Body of the streaming thread: reads packets until a stop, the end of the file, a read error or a
// downstream that refuses more. The flag is checked once per packet, so a blocked delivery has to
// be released from outside.
void CFileSourcePin::stream()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return;
    HRESULT hr = S_OK;
    while (!m_stopping) {
        int result = av_read_frame(m_source->format(), packet);
        if (result < 0) {
            // A read error is reported and then handled like the end of the file, so the
            // downstream still gets its end of stream and can finish.
            if (result != AVERROR_EOF) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {};
                av_strerror(result, text, sizeof text);
                debug_print_utf8(std::string("file source: read error: ") + text);
                m_source->notify(EC_STREAM_ERROR_STILLPLAYING, E_FAIL, 0);
            }
            DeliverEndOfStream();
            m_at_end = true;
            break;
        }
        // Packets of other streams, such as audio, are read and dropped; hr keeps its last value,
        // S_OK.
        if (packet->stream_index == m_source->stream_index())
            hr = deliver(packet);
        av_packet_unref(packet);
        // S_FALSE: the downstream wants nothing more (flushing or stopping).
        if (hr != S_OK)
            break;
    }
    av_packet_free(&packet);
}

// Copies one packet into a sample, stamps it and sends it downstream. Anything but S_OK ends the
// streaming loop.
HRESULT CFileSourcePin::deliver(AVPacket* packet)
{
    if (m_new_segment) {
        // Sent from the streaming thread, directly ahead of the segment's first sample. Times in a
        // segment count from zero: after a seek to 20 s in a file of 60 s it runs from 0 to 40 s.
        DeliverNewSegment(0, m_source->duration() - m_source->m_segment_start, 1.0);
        m_new_segment = false;
    }
    std::span<const uint8_t> data(packet->data, size_t(packet->size));
    const StreamDescription& description = m_source->description();
    AVStream* stream = m_source->format()->streams[m_source->stream_index()];
    // Packets without a presentation time fall back on their decoding time.
    int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const bool parameter_sets_due = m_parameter_sets_due;
    m_parameter_sets_due = false;
    std::vector<uint8_t> header;
    if (description.bitstream == Bitstream::RealVideo) {
        int64_t ms = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, stream->time_base, AVRational { 1, 1000 });
        header = realvideo_sample_header(description, stream->codecpar, uint32_t(ms));
    }
    IMediaSample* sample = nullptr;
    // Waits until the downstream returns a sample. A failure during a stop is expected and becomes
    // S_FALSE, which ends the loop quietly.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr))
        return m_stopping ? S_FALSE : hr;
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // A null buffer or a negative size becomes an empty span, so no write goes through a bad
    // pointer.
    auto prepared = prepare_sample(description, data, parameter_sets_due, header,
        std::span<uint8_t>(buffer, buffer ? size_t(std::max<LONG>(sample->GetSize(), 0)) : 0));
    if (!prepared) {
        // Never cut a packet: the picture would be corrupt. Say so and go on with the next.
        debug_print_utf8("file source: a packet of " + std::to_string(data.size())
            + " bytes, with the parameter sets due in front of it, is larger than the buffers");
        m_source->notify(EC_STREAM_ERROR_STILLPLAYING, VFW_E_BUFFER_OVERFLOW, 0);
        sample->Release();
        return S_OK;
    }
    sample->SetActualDataLength(LONG(prepared->length));

    int64_t stream_start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    if (pts != AV_NOPTS_VALUE) {
        // With time base 1/90000, start time 9000 and pts 189000, the file time is 180000 ticks,
        // or 20000000. In a segment that starts at 20000000 the sample gets time 0. A missing
        // duration counts as one tick, so that the stop time does not precede the start.
        REFERENCE_TIME start = av_rescale_q(pts - stream_start, stream->time_base, AVRational { 1, 10000000 });
        REFERENCE_TIME stop = start + av_rescale_q(std::max<int64_t>(packet->duration, 1), stream->time_base, AVRational { 1, 10000000 });
        m_source->m_position = start;
        start -= m_source->m_segment_start;
        stop -= m_source->m_segment_start;
        sample->SetTime(&start, &stop);
    }
    sample->SetSyncPoint((packet->flags & AV_PKT_FLAG_KEY) != 0);
    // Samples that carry parameter sets are the first ones after a start or a seek, where the
    // stream does not continue from the previous sample.
    sample->SetDiscontinuity(prepared->with_parameter_sets);
    hr = Deliver(sample);
    // Drops this method's reference; the sample returns to the allocator when the downstream has
    // released its own.
    sample->Release();
    return hr;
}

} // namespace

namespace {

HRESULT create_file_source(IUnknown* outer, REFIID riid, void** object)
{
    return create_object<CMediaFileSource>(riid, object, outer);
}

[[maybe_unused]] const bool k_linked = (file_source_factory = create_file_source, true);

} // namespace

} // namespace host::media
