// play: plays a media file on the device's media pipeline, in devsim-media (media_program.h). A host file is copied into
// the device first ("\NAND\<name>"). The graph is built by media type through the registry: the file
// source, then whatever registered filters the mapper finds by merit; with --sink framecrc it ends in
// the checking sink, which prints one line per sample it receives (see tools/checking_sink). The run
// goes to the end of the stream; what a user wants to know (stream kind, size, samples, events,
// errors) is printed on the way.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "checking_sink.h"
#include "command.h"
#include "display_config.h"
#include "media_program.h"
#include "screen_recording.h"
#include "host/device.h"
#include "host/text.h"
#include "streams.h"
#include "video_controls.h"
#include "winreg.h"

namespace devsim {

namespace {

// The flush after each line lets a reader or a pipe see samples and events while the graph is
// still playing, and keeps what was already printed if the run dies later.
void print_line(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::filesystem::path debug_log() { return host::log_dir() / "debug.log"; }

std::uintmax_t debug_log_size()
{
    std::error_code error;
    auto size = std::filesystem::file_size(debug_log(), error);
    return error ? 0 : size;
}

// Why a filter refused or gave up on the stream: the last "cannot decode: " line written to the
// device's debug log since `from` (a filter that cannot show a stream says so there), or "".
std::string refusal_since(std::uintmax_t from)
{
    std::ifstream log(debug_log(), std::ios::binary);
    if (!log)
        return {};
    log.seekg(std::streamoff(from));
    std::string why;
    const std::string mark = "cannot decode: ";
    for (std::string line; std::getline(log, line);) {
        auto at = line.find(mark);
        if (at != std::string::npos)
            why = line.substr(at + mark.size());
    }
    return why;
}

// Gives the printable name of a video subtype for the "stream" line. The order of the tests
// matters: a FOURCC subtype is spelled out, a few known ones get a word, and any other falls
// through to its GUID text, so the result is never missing.
std::string fourcc_text(const GUID& subtype)
{
    // The four characters sit in Data1 with the first one in the lowest byte: 0x34363248 gives
    // 0x48 'H', 0x32 '2', 0x36 '6', 0x34 '4', so "H264".
    if (IsFourccGuid(subtype)) {
        std::string text;
        for (int i = 0; i < 4; ++i)
            text += char((subtype.Data1 >> (8 * i)) & 0xFF);
        return text;
    }
    if (subtype == MEDIASUBTYPE_MPEG2_Video || subtype == MEDIASUBTYPE_MPEG2_VideoInfo)
        return "MPEG-2";
    if (subtype == MEDIASUBTYPE_RealVideo)
        return "RealVideo";
    // CHARS_IN_GUID has room for the braces and the terminating null, so the conversion fits
    // exactly.
    WCHAR text[CHARS_IN_GUID];
    StringFromGUID2(subtype, text, CHARS_IN_GUID);
    return host::to_utf8(text);
}

// An event without a name here is still printed, as its number in hex, so an unexpected event in
// the output can be looked up.
std::string event_name(LONG code)
{
    switch (code) {
    case EC_COMPLETE:
        return "complete";
    case EC_USERABORT:
        return "user-abort";
    case EC_ERRORABORT:
        return "error-abort";
    case EC_STREAM_ERROR_STILLPLAYING:
        return "stream-error";
    default:
        return hex32(uint32_t(code));
    }
}

// Owns one COM reference and gives it back at the end of the scope, which covers the many early
// returns below. Keep it in place rather than copying it, since each copy would release the same
// reference.
template<typename T>
struct Releaser {
    T* p {};
    ~Releaser()
    {
        if (p)
            p->Release();
    }
    // For calls that return an interface through a pointer argument. It does not release what p
    // already holds, so hand it out only while p is null.
    T** out() { return &p; }
    T* operator->() { return p; }
};

// Returns the first pin of the wanted direction with a reference that the caller must release, or
// null when the filter cannot list its pins or has none of that direction.
IPin* first_pin(IBaseFilter* filter, PIN_DIRECTION wanted)
{
    IEnumPins* pins = nullptr;
    if (FAILED(filter->EnumPins(&pins)))
        return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION direction;
        pin->QueryDirection(&direction);
        if (direction == wanted)
            break;
        // A pin of the other direction is released and cleared at once. Without the clearing,
        // running out of pins would return a pointer whose reference is already gone.
        pin->Release();
        pin = nullptr;
    }
    pins->Release();
    return pin;
}

// Source output -> registered filters that have outputs (decoders), by merit -> the checking sink.
HRESULT build_to_sink(IGraphBuilder* graph, IPin* out, IBaseFilter* sink)
{
    Releaser<IFilterMapper> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper, reinterpret_cast<void**>(mapper.out()));
    if (FAILED(hr))
        return hr;
    // The loop releases out each time it moves one filter further, and once more at the end. The
    // extra reference balances that, so the caller's own reference to the source pin stays valid.
    out->AddRef();
    // Each round puts one filter behind the current output. The bound of four keeps filters that
    // accept each other's output from making an endless chain.
    for (int depth = 0; depth < 4; ++depth) {
        IEnumMediaTypes* types = nullptr;
        // Class ids are gathered first and tried afterwards, in the order of the pin's media types
        // and, within one type, in the mapper's order. A filter that matches two offered types is
        // listed twice and simply tried again if it failed.
        std::vector<CLSID> candidates;
        if (SUCCEEDED(out->EnumMediaTypes(&types))) {
            AM_MEDIA_TYPE* offered = nullptr;
            while (types->Next(1, &offered, nullptr) == S_OK) {
                IEnumRegFilters* found = nullptr;
                // The lower merit bound leaves out filters marked as not for automatic use. The
                // flags ask for an input that takes the offered type and for an output of whatever
                // type, so renderers, which have no output, stay out of the chain.
                if (SUCCEEDED(mapper->EnumMatchingFilters(&found, MERIT_DO_NOT_USE + 1, TRUE, offered->majortype, offered->subtype,
                        FALSE, TRUE, GUID_NULL, GUID_NULL))) {
                    REGFILTER* record = nullptr;
                    while (found->Next(1, &record, nullptr) == S_OK) {
                        candidates.push_back(record->Clsid);
                        // The enumerator allocates each record for its caller. Only the class id
                        // is needed, and it is copied before the memory goes.
                        CoTaskMemFree(record);
                    }
                    found->Release();
                }
                // Frees the format block along with the structure; CoTaskMemFree alone would leak
                // the block.
                DeleteMediaType(offered);
            }
            types->Release();
        }
        IPin* next = nullptr;
        for (const CLSID& clsid : candidates) {
            IBaseFilter* filter = nullptr;
            if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
                continue;
            WCHAR name[CHARS_IN_GUID];
            StringFromGUID2(clsid, name, CHARS_IN_GUID);
            IPin* in = nullptr;
            // The order of the conditions is needed: pins can be connected only once their filters
            // are in the graph, and ConnectDirect must not be given a missing input pin.
            // ConnectDirect adds no filters of its own, so each filter in the chain is one that
            // this loop chose.
            if (SUCCEEDED(graph->AddFilter(filter, name)) && (in = first_pin(filter, PINDIR_INPUT)) && SUCCEEDED(graph->ConnectDirect(out, in, nullptr))) {
                next = first_pin(filter, PINDIR_OUTPUT);
                print_line("filter " + host::to_utf8(name));
            } else {
                // A candidate that refuses the connection must not stay behind in the graph, where
                // it would take part in state changes without being connected to anything.
                graph->RemoveFilter(filter);
            }
            if (in)
                in->Release();
            // The graph holds its own reference to a filter it has accepted, so this one can go in
            // both cases.
            filter->Release();
            if (next)
                break;
        }
        // Nothing more can be put behind out, so the chain ends here. If this happens in the first
        // round, the source is connected to the sink directly and the sink receives the stream as
        // the source delivers it.
        if (!next)
            break;
        // The reference held in next passes to out, so exactly one pin reference is held from
        // round to round.
        out->Release();
        out = next;
    }
    // The last connection decides the result: the sink may still refuse the type that the chain
    // ends with, and a sink without an input pin gives E_UNEXPECTED.
    IPin* in = first_pin(sink, PINDIR_INPUT);
    hr = in ? graph->ConnectDirect(out, in, nullptr) : E_UNEXPECTED;
    if (in)
        in->Release();
    out->Release();
    return hr;
}

// Only a regular host file is copied: a folder, a device (/dev/zero) or a named pipe is refused
// before anything is read (opened without blocking, so a pipe with no writer cannot hang us), and the
// copy goes through one buffer, so memory stays the same whatever the file's size.
host::ErrorOr<std::u16string> device_file(const std::string& file)
{
    if (!file.empty() && (file[0] == '\\'))
        return host::from_utf8(file);
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failure("cannot open " + file + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return failure(file + " is not a regular file");
    }
    std::u16string target = u"\\NAND\\" + host::from_utf8(std::filesystem::path(file).filename().string());
    HANDLE handle = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        ::close(fd);
        return failure("cannot write " + host::to_utf8(target) + ": " + describe_win32(error));
    }
    constexpr size_t k_chunk = 1 << 20;
    std::vector<char> buffer(k_chunk);
    std::string problem;
    for (;;) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            problem = "cannot read " + file + ": " + std::strerror(errno);
            break;
        }
        if (got == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(handle, buffer.data(), DWORD(got), &written, nullptr) || written != DWORD(got)) {
            problem = "cannot write " + host::to_utf8(target) + ": " + describe_win32(GetLastError());
            break;
        }
    }
    ::close(fd);
    CloseHandle(handle);
    if (!problem.empty()) {
        // No cut copy is left to pass for the file.
        DeleteFileW(target.c_str());
        return failure(problem);
    }
    return target;
}

// Where the renderer puts the video: the HDMI output (through the display driver's settings, as the
// device's own display settings would set them), a destination rectangle on the panel and an
// overlay layer (through the renderer's control interfaces).
struct VideoPlacement {
    // Tells "no --hdmi" (leave the settings alone) from "--hdmi off" (write them as off), which a
    // width of 0 alone could not do.
    bool hdmi_given { false };
    int hdmi_width { 0 }, hdmi_height { 0 };
    // The four numbers below count only when this is set, because 0,0 is a valid corner and cannot
    // mean "not given".
    bool dest { false };
    LONG left { 0 }, top { 0 }, width { 0 }, height { 0 };
    // -1 means that no layer was asked for, as 0 is itself a layer.
    int layer { -1 };
};

// Stores one placement option in placement and leaves the other options' fields as they were, so
// the options may come in any order. An option that is neither --hdmi nor --dest is read as
// --layer, so the caller must pass only these three.
host::ErrorOr<void> parse_placement(const std::string& option, const std::string& value, VideoPlacement& placement)
{
    if (option == "--hdmi") {
        if (value == "off") {
            placement.hdmi_given = true;
            return {};
        }
        int w = 0, h = 0;
        char extra = 0;
        // The trailing %c catches leftovers: "1280x720" converts two items and is accepted,
        // "1280x720p" converts three and is refused.
        if (std::sscanf(value.c_str(), "%dx%d%c", &w, &h, &extra) != 2 || w < 2 || h < 2 || w > 4096 || h > 4096)
            return usage_error("--hdmi takes WxH (2 to 4096 each) or off");
        // The list is positional and follows the order in which VideoPlacement declares its
        // fields. A field added or moved there must be added or moved here as well.
        placement = { true, w, h, placement.dest, placement.left, placement.top, placement.width, placement.height, placement.layer };
        return {};
    }
    if (option == "--dest") {
        long l = 0, t = 0, w = 0, h = 0;
        char extra = 0;
        // Left and top may be negative, so the rectangle can begin outside the panel; only the
        // width and height have a lower limit.
        if (std::sscanf(value.c_str(), "%ld,%ld,%ld,%ld%c", &l, &t, &w, &h, &extra) != 4 || w < 1 || h < 1)
            return usage_error("--dest takes LEFT,TOP,WIDTH,HEIGHT with a width and height of at least 1");
        placement.dest = true;
        placement.left = l;
        placement.top = t;
        placement.width = w;
        placement.height = h;
        return {};
    }
    // The length test comes first, so an empty value is refused before its first character is
    // read, and "02" or "1x" is not taken for a layer.
    if (value.size() != 1 || value[0] < '0' || value[0] > '2')
        return usage_error("--layer takes 0, 1 or 2");
    placement.layer = value[0] - '0';
    return {};
}

host::ErrorOr<void> set_hdmi(const VideoPlacement& placement)
{
    if (!placement.hdmi_given)
        return {};
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, DISPLAY_DRIVER_KEY_W, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return failure("cannot open the display driver's settings");
    const DWORD values[3] = { placement.hdmi_width > 0, DWORD(placement.hdmi_width), DWORD(placement.hdmi_height) };
    const char16_t* names[3] = { DISPLAY_HDMI_SET_W, DISPLAY_HDMI_WIDTH_W, DISPLAY_HDMI_HEIGHT_W };
    for (int i = 0; i < 3; ++i)
        RegSetValueExW(key, names[i], 0, REG_DWORD, reinterpret_cast<const BYTE*>(&values[i]), sizeof(DWORD));
    RegCloseKey(key);
    print_line(placement.hdmi_width > 0
            ? "hdmi " + std::to_string(placement.hdmi_width) + "x" + std::to_string(placement.hdmi_height)
            : std::string("hdmi off"));
    return {};
}

// The graph's filter that answers the renderer's control interfaces, if any.
template <class I>
I* find_in_graph(IGraphBuilder* graph, REFIID iid)
{
    // Asks each filter in turn until one answers. The caller gets a reference it must release, or
    // null when no filter has the interface.
    IEnumFilters* filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters)))
        return nullptr;
    I* found = nullptr;
    IBaseFilter* filter = nullptr;
    // found is tested before Next, so no further filter is fetched, and left unreleased, once
    // there is an answer.
    while (!found && filters->Next(1, &filter, nullptr) == S_OK) {
        filter->QueryInterface(iid, reinterpret_cast<void**>(&found));
        // Releasing the filter here does not harm found, which holds a reference of its own from
        // QueryInterface.
        filter->Release();
    }
    filters->Release();
    return found;
}

// Needs a finished graph, because it looks for the renderer among the graph's filters. An option
// that was asked for but finds no filter to carry it out ends the command, rather than playing the
// video in the wrong place.
host::ErrorOr<void> steer_renderer(IGraphBuilder* graph, const VideoPlacement& placement)
{
    if (placement.dest) {
        auto* destination = find_in_graph<IVideoDestination>(graph, IID_IVideoDestination);
        if (!destination)
            return failure("--dest: no renderer with a destination rectangle in the graph");
        destination->SetDestination(0, placement.left, placement.top, placement.width, placement.height);
        destination->Release();
    }
    if (placement.layer >= 0) {
        auto* layer = find_in_graph<IVideoLayer>(graph, IID_IVideoLayer);
        if (!layer)
            return failure("--layer: no renderer with overlay layers in the graph");
        HRESULT hr = layer->SetLayer(DWORD(placement.layer));
        layer->Release();
        if (FAILED(hr))
            return failure("--layer: refused (" + hex32(uint32_t(hr)) + ")");
    }
    return {};
}

// The renderer's record of every timed picture it put on the layer, in order.
std::vector<PresentationRecord> presentation_records(IGraphBuilder* graph)
{
    std::vector<PresentationRecord> records;
    auto* log = find_in_graph<IPresentationLog>(graph, IID_IPresentationLog);
    if (!log)
        return records;
    // The records are fetched in pieces of up to 256, each starting at the number already held.
    // With 600 records the calls start at 0, 256 and 512, and the loop ends when a call fails or
    // copies nothing.
    PresentationRecord chunk[256];
    LONG copied = 0;
    while (SUCCEEDED(log->GetRecords(LONG(records.size()), 256, chunk, &copied)) && copied > 0)
        records.insert(records.end(), chunk, chunk + copied);
    log->Release();
    return records;
}

// REFERENCE_TIME counts units of 100 ns, 10,000 to the millisecond: 166,667 becomes 16.6667 ms.
double ms(REFERENCE_TIME t) { return double(t) / 10000.0; }

// A picture is late when it reached the screen at or after its stop time: by then the next picture
// was due, so the one before it stayed on screen a whole picture too long.
bool is_late(const PresentationRecord& record) { return record.rtPresented >= record.rtStop; }

struct TimingFigures {
    double average { 0 }, p95 { 0 }, worst { 0 }; // ms, of |on screen - presentation time|
    long late { 0 };
};

// The 95th percentile is the nearest rank: the smallest error that at least 95 % of the pictures
// stay within.
TimingFigures timing_figures(const std::vector<PresentationRecord>& records)
{
    // Without records the figures stay at zero. The early return is needed, as the code below
    // divides by the count and reads the last element.
    TimingFigures figures;
    if (records.empty())
        return figures;
    std::vector<REFERENCE_TIME> errors;
    errors.reserve(records.size());
    long double sum = 0;
    for (auto& record : records) {
        // The absolute value makes a picture shown 2 ms early weigh as much as one shown 2 ms
        // late; otherwise the two would cancel out in the average.
        REFERENCE_TIME error = std::llabs(record.rtPresented - record.rtStart);
        errors.push_back(error);
        sum += error;
        figures.late += is_late(record);
    }
    std::sort(errors.begin(), errors.end());
    // Integer division rounded up. For 20 pictures (1900 + 99) / 100 is 19, so the 19th smallest
    // error at index 18; for 10 pictures it is 10, which is also the worst one.
    size_t rank = (95 * errors.size() + 99) / 100;
    figures.average = double(sum / errors.size()) / 10000.0;
    figures.p95 = ms(errors[std::max<size_t>(rank, 1) - 1]);
    figures.worst = ms(errors.back());
    return figures;
}

// One line per picture: index, presentation time, the moment it reached the screen, the signed
// error (positive: after its time) in ms, and late or on-time.
host::ErrorOr<void> write_timing(const std::string& path, const std::vector<PresentationRecord>& records)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return failure("cannot write " + path);
    std::fputs("# picture\ttime ms\ton screen ms\terror ms\tlate\n", file);
    for (size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        // A picture due at 400,000 and shown at 416,667 gives 40.000, 41.667 and +1.667. The sign
        // is kept here, while the summary figures use absolute errors.
        std::fprintf(file, "%zu\t%.3f\t%.3f\t%+.3f\t%s\n", i, ms(record.rtStart), ms(record.rtPresented),
            ms(record.rtPresented - record.rtStart), is_late(record) ? "late" : "on-time");
    }
    // Output is buffered, so a full disk may not show until the file is closed.
    if (std::fclose(file) != 0)
        return failure("cannot write " + path);
    return {};
}

// Ties COM's start and end on this thread to a scope, so that each return path of play_command
// ends it.
struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

} // namespace

host::ErrorOr<int> play_command(Invocation& invocation)
{
    std::string file, sink_kind, record_dir, timing_file;
    bool clock = true;
    VideoPlacement placement;
    auto& args = invocation.args;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--sink")
            sink_kind = TRY(option_value(args, i));
        else if (args[i] == "--record")
            record_dir = TRY(option_value(args, i));
        else if (args[i] == "--timing")
            timing_file = TRY(option_value(args, i));
        else if (args[i] == "--clock") {
            std::string value = TRY(option_value(args, i));
            if (value != "on" && value != "off")
                return usage_error("--clock takes on or off");
            clock = value == "on";
        }
        else if (args[i] == "--hdmi" || args[i] == "--dest" || args[i] == "--layer") {
            std::string option = args[i];
            TRY(parse_placement(option, TRY(option_value(args, i)), placement));
        }
        else if (file.empty())
            file = args[i];
        else
            return usage_error("play takes one FILE");
    }
    if (file.empty())
        return usage_error("play takes FILE");
    if (!clock && !timing_file.empty())
        return usage_error("--timing measures pictures against the clock, which --clock off removes");
    if (!sink_kind.empty() && sink_kind != "framecrc")
        return usage_error("the only sink is framecrc");
    if (!sink_kind.empty() && (placement.dest || placement.layer >= 0 || !timing_file.empty()))
        return usage_error("--dest, --layer and --timing concern the renderer, which --sink replaces");
    TRY(set_hdmi(placement));
    auto path = TRY(device_file(file));
    const std::uintmax_t log_start = debug_log_size();

    ComScope com;
    Releaser<IGraphBuilder> graph;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, reinterpret_cast<void**>(graph.out()));
    if (FAILED(hr))
        return failure("no filter graph: " + hex32(uint32_t(hr)));
    Releaser<IBaseFilter> source;
    hr = graph->AddSourceFilter(path.c_str(), u"File source", source.out());
    if (FAILED(hr)) {
        const char* why = hr == VFW_E_UNKNOWN_FILE_TYPE ? "not a media file it can read"
            : hr == VFW_E_UNSUPPORTED_STREAM            ? "no video stream a decoder takes"
                                                        : "cannot open it";
        return failure(host::to_utf8(path) + ": " + why + " (" + hex32(uint32_t(hr)) + ")");
    }
    Releaser<IPin> out;
    out.p = first_pin(source.p, PINDIR_OUTPUT);
    AM_MEDIA_TYPE* first = nullptr;
    IEnumMediaTypes* types = nullptr;
    if (out.p && SUCCEEDED(out->EnumMediaTypes(&types))) {
        if (types->Next(1, &first, nullptr) == S_OK && first->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            auto* info = reinterpret_cast<VIDEOINFOHEADER*>(first->pbFormat);
            print_line("stream " + fourcc_text(first->subtype) + " " + std::to_string(info->bmiHeader.biWidth) + "x"
                + std::to_string(info->bmiHeader.biHeight));
        }
        if (first)
            DeleteMediaType(first);
        types->Release();
    }

    int samples = 0;
    Releaser<IBaseFilter> sink;
    if (sink_kind == "framecrc") {
        sink.p = CreateCheckingSink([&](const CheckedSample& sample) {
            samples++;
            print_line(FormatCheckedSample(sample));
        });
        graph->AddFilter(sink.p, u"framecrc");
        hr = build_to_sink(graph.p, out.p, sink.p);
        // The sink takes compressed samples too: a decoder that refused the stream is said so.
        std::string why = refusal_since(log_start);
        if (SUCCEEDED(hr) && !why.empty())
            print_line("refused " + why);
    } else {
        hr = graph->Render(out.p);
    }
    if (FAILED(hr)) {
        std::string why = refusal_since(log_start);
        return failure("cannot build the graph: " + (why.empty() ? std::string("nothing takes the stream") : why) + " ("
            + hex32(uint32_t(hr)) + ")");
    }
    if (sink_kind.empty()) {
        TRY(steer_renderer(graph.p, placement));
        if (auto* log = find_in_graph<IPresentationLog>(graph.p, IID_IPresentationLog)) {
            log->KeepRecords(TRUE);
            log->Release();
        } else if (!timing_file.empty()) {
            return failure("--timing: no renderer in the graph keeps a presentation record");
        }
    }

    Releaser<IMediaControl> control;
    Releaser<IMediaEvent> events;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.out()));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.out()));
    // The recorder watches the screen from before the first picture until the graph has stopped.
    std::atomic<bool> recording { true };
    host::ErrorOr<RecordingFigures> recorded = RecordingFigures {};
    std::thread recorder;
    if (!record_dir.empty())
        recorder = std::thread([&] { recorded = record_screen(record_dir, [&] { return recording.load(); }); });
    // Missed: what the recorder saw go before it could copy it, and pictures the renderer put on the
    // layer that the recorder never saw change at all (it looks, it is not told).
    auto finish_recording = [&](std::optional<long> presented) -> host::ErrorOr<void> {
        if (!recorder.joinable())
            return {};
        recording = false;
        recorder.join();
        auto figures = TRY(std::move(recorded));
        size_t missed = figures.missed;
        if (presented) {
            long seen = long(figures.recorded - figures.at_start + figures.missed);
            missed += size_t(std::max(0L, *presented - seen));
        }
        print_line("recorded " + std::to_string(figures.recorded) + " pictures in " + record_dir + ", "
            + std::to_string(missed) + " missed");
        return {};
    };
    if (!clock) {
        // No reference clock: nothing waits for a picture's time, the graph goes as fast as it can.
        Releaser<IMediaFilter> timing;
        if (FAILED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(timing.out())))
            || FAILED(timing->SetSyncSource(nullptr)))
            return failure("--clock off: the graph keeps its clock");
    }
    // Paused first, as a player starts: the pipeline fills up to the renderer's first picture before
    // the clock starts, so the first pictures are not late by the decoder's start-up. Run goes ahead
    // anyway after a while (a stream without pictures never delivers one).
    // The overlay layers belong to the whole device: a layer another player shows is refused at the
    // first Pause, before anything reaches the screen.
    const int layer_asked = placement.layer >= 0 ? placement.layer : 0;
    auto layer_busy = [&] {
        return failure("layer " + std::to_string(layer_asked) + " is busy: another player of this device shows it"
            + (placement.layer >= 0 ? "" : " (--layer chooses another)"));
    };
    const HRESULT paused = sink_kind.empty() ? control->Pause() : S_OK;
    if (paused == VR_E_LAYER_BUSY) {
        TRY(finish_recording(std::nullopt));
        return layer_busy();
    }
    if (sink_kind.empty() && SUCCEEDED(paused)) {
        if (auto* counter = find_in_graph<IPresentationFigures>(graph.p, IID_IPresentationFigures)) {
            PresentationFigures paused {};
            for (int waited = 0; waited < 3000 && SUCCEEDED(counter->GetFigures(&paused)) && paused.lReceived == 0; waited += 5)
                Sleep(5);
            counter->Release();
        }
    }
    const auto run_start = std::chrono::steady_clock::now();
    hr = control->Run();
    if (FAILED(hr)) {
        TRY(finish_recording(std::nullopt));
        if (hr == VR_E_LAYER_BUSY)
            return layer_busy();
        return failure("cannot run the graph (" + hex32(uint32_t(hr)) + ")");
    }
    LONG code = 0;
    bool ended = false;
    while (!ended) {
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&code, &p1, &p2, 60000) != S_OK) {
            print_line("error no event for 60 s");
            break;
        }
        print_line("event " + event_name(code) + " " + hex32(uint32_t(p1)));
        ended = code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT;
    }
    if (ended && code == EC_ERRORABORT) {
        std::string why = refusal_since(log_start);
        print_line("error " + (why.empty() ? std::string("the graph stopped on an error") : why));
    }
    const double run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count();
    // Taken before Stop, which resets nothing but ends presentation.
    PresentationFigures figures {};
    bool have_figures = false;
    std::vector<PresentationRecord> records;
    if (sink_kind.empty()) {
        if (auto* source = find_in_graph<IPresentationFigures>(graph.p, IID_IPresentationFigures)) {
            have_figures = SUCCEEDED(source->GetFigures(&figures));
            source->Release();
        }
        records = presentation_records(graph.p);
    }
    control->Stop();
    TRY(finish_recording(have_figures ? std::optional<long>(figures.lPresented) : std::nullopt));
    if (!timing_file.empty()) {
        TRY(write_timing(timing_file, records));
        print_line("timing of " + std::to_string(records.size()) + " pictures in " + timing_file);
    }
    if (have_figures) {
        // The error figures and the late count come from the same records as the timing file.
        const TimingFigures timing = timing_figures(records);
        char line[200];
        int length = snprintf(line, sizeof line, "frames received %ld presented %ld late %ld", long(figures.lReceived),
            long(figures.lPresented), timing.late);
        // Without a clock no picture has a moment it was due: no error to tell.
        if (!records.empty())
            snprintf(line + length, sizeof line - size_t(length), " error average %.1f ms p95 %.1f ms worst %.1f ms",
                timing.average, timing.p95, timing.worst);
        print_line(line);
    }
    if (sink.p)
        print_line("samples " + std::to_string(samples));
    if (!clock) {
        const long pictures = have_figures ? long(figures.lPresented) : long(samples);
        char line[160];
        snprintf(line, sizeof line, "clock off: %ld pictures in %.3f s, %.1f pictures/s", pictures, run_seconds,
            run_seconds > 0 ? double(pictures) / run_seconds : 0.0);
        print_line(line);
    }
    return ended && code == EC_COMPLETE ? 0 : 1;
}


} // namespace devsim
