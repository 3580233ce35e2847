// The wire protocol between device programs and the device server, built from protocol.def.
//
// Transport: a SOCK_SEQPACKET Unix socket (run/server.sock), so one send is one message and the
// kernel keeps the boundaries. A message is a Header, the fixed block of its request, reply or event,
// then its variable data. File descriptors (surfaces, screen captures) travel as SCM_RIGHTS with the
// reply that announces them; the server accepts none from programs.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace server::protocol {

// Bumped whenever protocol.def changes shape; a program of another build is turned away.
constexpr uint32_t version = 1;
// Largest message either side sends or accepts (kept under the default socket buffer).
constexpr size_t max_message = 96 * 1024;
// Limits the server enforces on what programs send.
constexpr size_t max_name_length = 256;    // class names and program names
constexpr size_t max_title_length = 4096;  // window titles
constexpr size_t max_texts = 2048;         // texts kept per window
constexpr size_t max_text_length = 4096;   // units per text
constexpr int32_t max_window_extent = 4096;   // widest and highest window
constexpr int32_t max_window_position = 32767; // farthest a window may sit off the screen
constexpr size_t max_windows_per_program = 4096;

enum class Mode { Sync, Async };

enum class Direction : uint16_t {
    Request = 1,
    Reply = 2,
    Event = 3,
};

struct Header {
    uint16_t type;      // RequestType or EventType
    uint16_t direction; // Direction
    uint32_t serial;    // a request's number on its connection; its reply carries the same
    uint32_t status;    // replies: 0 or a device last-error code
    uint32_t reserved;
};
static_assert(sizeof(Header) == 16);

// find_window.match
enum Match : uint32_t {
    MatchClass = 1,
    MatchTitle = 2,
};

// set_window_z.place
enum class ZPlace : uint32_t {
    Top = 0,        // top of the window's band (top-most windows or the others)
    Bottom = 1,     // bottom of its band
    Foreground = 2, // top of its band, and the foreground window
};

// send_message.op
enum class SendOp : uint32_t {
    Message = 0, // call the window procedure with message, wparam, lparam
    SetPos = 1,  // SetWindowPos on the owner's side (another program moving a window)
    Show = 2,    // ShowWindow on the owner's side
    SetTimer = 3,  // SetTimer on the owner's side: wparam the timer's id, lparam its period
    KillTimer = 4, // KillTimer on the owner's side: wparam the timer's id
};

// pointer.action
enum class PointerAction : uint32_t {
    Press = 1,
    Release = 2,
};

// ---- the structures of protocol.def ----
#define REQUEST(name, mode) struct name##_request {
#define FIELD(type, name) type name;
#define DATA(name)
#define REPLY(name) }; struct name##_reply {
#define END(name) };
#define EVENT(name) struct name##_event {
#define END_EVENT(name) };
#include "server/protocol.def"
#undef REQUEST
#undef FIELD
#undef DATA
#undef REPLY
#undef END
#undef EVENT
#undef END_EVENT

// ---- the numbers of requests and events ----
#define REQUEST(name, mode) name,
#define FIELD(type, name)
#define DATA(name)
#define REPLY(name)
#define END(name)
#define EVENT(name)
#define END_EVENT(name)
enum class RequestType : uint16_t {
#include "server/protocol.def"
    count
};
#undef REQUEST
#undef EVENT
#define REQUEST(name, mode)
#define EVENT(name) name,
enum class EventType : uint16_t {
#include "server/protocol.def"
    count
};
#undef REQUEST
#undef EVENT

// Size of a fixed block on the wire (a block without fields takes no bytes).
template<typename T>
constexpr size_t wire_size = std::is_empty_v<T> ? 0 : sizeof(T);

template<typename Request>
struct RequestTraits;
template<typename Event>
struct EventTraits;

#define REQUEST(name, mode)                                          \
    template<>                                                       \
    struct RequestTraits<name##_request> {                           \
        static constexpr RequestType type = RequestType::name;       \
        static constexpr Mode request_mode = Mode::mode;             \
        static constexpr const char* name_text = #name;              \
        using Reply = name##_reply;                                  \
    };
#define EVENT(name)                                                  \
    template<>                                                       \
    struct EventTraits<name##_event> {                               \
        static constexpr EventType type = EventType::name;           \
        static constexpr const char* name_text = #name;              \
    };
#include "server/protocol.def"
#undef REQUEST
#undef EVENT

struct RequestInfo {
    const char* name;
    Mode mode;
    size_t request_size;
    size_t reply_size;
};
#define REQUEST(name, mode) { #name, Mode::mode, wire_size<name##_request>, wire_size<name##_reply> },
#define EVENT(name)
inline constexpr RequestInfo request_table[] = {
#include "server/protocol.def"
};
#undef REQUEST
#undef EVENT
#define REQUEST(name, mode)
#define EVENT(name) wire_size<name##_event>,
inline constexpr size_t event_sizes[] = {
#include "server/protocol.def"
};
#undef REQUEST
#undef FIELD
#undef DATA
#undef REPLY
#undef END
#undef EVENT
#undef END_EVENT

static_assert(std::size(request_table) == size_t(RequestType::count));
static_assert(std::size(event_sizes) == size_t(EventType::count));

// ---- variable data ----

// Appends the parts of a message's variable data.
class DataWriter {
public:
    void u32(uint32_t value) { raw(&value, sizeof value); }
    void i32(int32_t value) { raw(&value, sizeof value); }
    void text(std::u16string_view text) { raw(text.data(), text.size() * sizeof(char16_t)); }
    void raw(const void* data, size_t size)
    {
        auto* bytes = static_cast<const uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    size_t size() const { return m_bytes.size(); }
    std::vector<uint8_t>& bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Reads variable data that came from the other side: every read is checked against what is left,
// and a failed read leaves the reader failed for good.
class DataReader {
public:
    explicit DataReader(std::span<const uint8_t> data)
        : m_data(data)
    {
    }
    std::optional<uint32_t> u32()
    {
        uint32_t value;
        if (!raw(&value, sizeof value))
            return {};
        return value;
    }
    std::optional<int32_t> i32()
    {
        int32_t value;
        if (!raw(&value, sizeof value))
            return {};
        return value;
    }
    std::optional<std::u16string> text(size_t units)
    {
        if (m_failed || units > remaining() / sizeof(char16_t)) {
            m_failed = true;
            return {};
        }
        std::u16string text(units, u'\0');
        raw(text.data(), units * sizeof(char16_t));
        return text;
    }
    bool raw(void* out, size_t size)
    {
        if (m_failed || size > remaining()) {
            m_failed = true;
            return false;
        }
        std::memcpy(out, m_data.data() + m_offset, size);
        m_offset += size;
        return true;
    }
    size_t remaining() const { return m_data.size() - m_offset; }
    bool failed() const { return m_failed; }

private:
    std::span<const uint8_t> m_data;
    size_t m_offset { 0 };
    bool m_failed { false };
};

// "class NUL title" as class_and_title data carries them.
inline void write_class_and_title(DataWriter& writer, std::u16string_view class_name, std::u16string_view title)
{
    writer.text(class_name);
    writer.text(std::u16string_view(u"\0", 1));
    writer.text(title);
}

// Splits class_and_title data; nothing when it is not whole UTF-16 or has no NUL.
inline std::optional<std::pair<std::u16string, std::u16string>> read_class_and_title(std::span<const uint8_t> data)
{
    if (data.size() % 2)
        return {};
    std::u16string all(data.size() / 2, u'\0');
    std::memcpy(all.data(), data.data(), data.size());
    auto nul = all.find(u'\0');
    if (nul == std::u16string::npos)
        return {};
    return std::pair { all.substr(0, nul), all.substr(nul + 1) };
}

} // namespace server::protocol
