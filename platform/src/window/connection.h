// The program's connection to its device's server (see platform/server/README.md).
//
// Made on first use: connects to run/server.sock, or starts the server when none runs (one program
// at a time starts it, under run/server.start.lock) and waits until it answers. One reader thread per
// program takes the server's replies to the thread that asked and hands events (messages, sends,
// taps) to the window system. Requests of all threads go out in the order they were made.
#pragma once

#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "host/error.h"
#include "server/protocol.h"

namespace window {

// A descriptor that closes itself.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd { -1 };
};

// What a reply carries besides its fixed block.
struct ReplyData {
    std::vector<uint8_t> data;
    UniqueFd fd;
};

enum class StartServer {
    IfNeeded,  // programs: the window system needs it
    Never,     // tools that only look: no server means nothing on screen
};

class Connection {
public:
    // The program's connection; an error when the server cannot be reached (or, with
    // StartServer::Never, when none runs: ERROR_NOT_READY).
    static host::ErrorOr<Connection*> get(StartServer start = StartServer::IfNeeded);
    // The connection if one was made already, else nullptr.
    static Connection* existing();

    // Runs on the reader thread when a successful reply arrives, before any message the server sent
    // after it is looked at (so a new window is known before the first message for it).
    using ReplyHook = std::function<void(std::span<const uint8_t> block, UniqueFd& fd)>;

    template<typename Request>
    host::ErrorOr<typename server::protocol::RequestTraits<Request>::Reply> call(const Request& request,
        std::span<const uint8_t> data = {}, ReplyData* extra = nullptr, const ReplyHook& hook = {})
    {
        using Traits = server::protocol::RequestTraits<Request>;
        static_assert(Traits::request_mode == server::protocol::Mode::Sync);
        using Reply = typename Traits::Reply;
        ReplyData local;
        ReplyData& out = extra ? *extra : local;
        auto block = TRY(transact(uint16_t(Traits::type), &request, server::protocol::wire_size<Request>, data, out, hook));
        Reply reply {};
        if (block.size() < server::protocol::wire_size<Reply>)
            return host::Error::win32(ERROR_INVALID_DATA, "short reply");
        if constexpr (server::protocol::wire_size<Reply> > 0)
            std::memcpy(&reply, block.data(), sizeof reply);
        out.data.assign(block.begin() + server::protocol::wire_size<Reply>, block.end());
        return reply;
    }

    template<typename Request>
    host::ErrorOr<void> post(const Request& request, std::span<const uint8_t> data = {})
    {
        using Traits = server::protocol::RequestTraits<Request>;
        static_assert(Traits::request_mode == server::protocol::Mode::Async);
        server::protocol::Header header {};
        header.type = uint16_t(Traits::type);
        header.direction = uint16_t(server::protocol::Direction::Request);
        header.serial = next_serial();
        return send(header, &request, server::protocol::wire_size<Request>, data);
    }

    // For tests of the server's checks: sends raw bytes as one message and returns the reply's
    // status (nothing comes back for asynchronous requests and events: then 0 after `wait_ms`).
    host::ErrorOr<uint32_t> send_raw_for_test(std::span<const uint8_t> message, uint32_t serial, bool expect_reply);

    // True once the server has gone (the reader saw the socket close).
    bool broken();

    uint32_t screen_width() const { return m_screen_width; }
    uint32_t screen_height() const { return m_screen_height; }

private:
    explicit Connection(int fd)
        : m_fd(fd)
    {
    }
    uint32_t next_serial();
    host::ErrorOr<void> send(server::protocol::Header& header, const void* block, size_t block_size, std::span<const uint8_t> data);
    host::ErrorOr<std::vector<uint8_t>> transact(uint16_t type, const void* block, size_t block_size,
        std::span<const uint8_t> data, ReplyData& out, const ReplyHook& hook);
    host::ErrorOr<void> introduce();
    void read_loop();
    void fail_all();

    struct Pending {
        const ReplyHook* hook { nullptr };
        bool done { false };
        uint32_t status { 0 };
        std::vector<uint8_t> block;
        UniqueFd fd;
    };

    int m_fd;
    uint32_t m_screen_width { 800 };
    uint32_t m_screen_height { 480 };
    std::mutex m_write_lock;
    std::mutex m_lock;
    std::condition_variable m_answered;
    std::map<uint32_t, Pending*> m_pending;
    uint32_t m_serial { 0 };
    bool m_broken { false };
};

// Called on the reader thread for every event the server sends (window/events.cpp). It must not
// wait for the server.
void handle_server_event(server::protocol::EventType type, std::span<const uint8_t> body);

} // namespace window
