// The view's front door: cpp-httplib reads a request's head on a worker thread with only a
// per-read time-out and no limit on the number of header lines, so a client that trickles a
// header byte now and then holds a thread for ever, and one that sends thousands of header lines
// makes the server keep them all, before the library looks at the address and its token. The gate
// accepts the connections itself and reads every head on one thread, without blocking, against a
// deadline and caps; the token in the request line is checked as soon as that line is in. Only a
// whole head that passes (token, sizes, one Content-Length) reaches a worker thread, where the
// library reads it again (from the bytes the gate kept) and serves the request as usual.
//
// Each connection carries one request: the browser opens another for the next, so every request
// passes the gate.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <httplib.h>

namespace devsim::view {

struct GateLimits {
    // From the connection's accept until its head is complete: a client slower than this is
    // turned away (408) and its connection closed.
    std::chrono::milliseconds head_deadline { 10000 };
    // The request's target (address); 414 beyond.
    size_t max_target = 8192;
    // Header lines, and their bytes all together; 431 beyond either.
    size_t max_header_lines = 64;
    size_t max_header_bytes = 16384;
    // Connections whose head is not complete yet; when another arrives the oldest is closed.
    size_t max_waiting = 128;
};

class GatedServer : public httplib::Server {
public:
    // True when the request target (path and query) may go on; checked before any header is read.
    using Admit = std::function<bool(std::string_view target)>;
    // The largest body a route takes (by path, without the query); 413 beyond.
    using BodyLimit = std::function<size_t(std::string_view path)>;

    GatedServer(GateLimits limits, Admit admit, std::string refusal_text, BodyLimit body_limit);
    ~GatedServer() override;

    // The library's names for the listening calls, so the view starts and stops as it did.
    int bind_to_any_port(const std::string& host);
    bool bind_to_port(const std::string& host, int port);
    // Accepts and gates connections until stop(); false when nothing was bound.
    bool listen_after_bind();
    void stop();

    // Connections whose head is being read now (for tests and figures).
    size_t waiting() const;

private:
    int bind_socket(const std::string& host, int port);
    void serve(int fd, std::string head);

    GateLimits m_limits;
    Admit m_admit;
    std::string m_refusal_text;
    BodyLimit m_body_limit;
    int m_listen_fd { -1 };
    int m_wake_fd { -1 };
    mutable std::mutex m_lock;
    bool m_stopping { false };
    size_t m_waiting { 0 };
};

// What the gate makes of a head read so far: nullopt while more is needed and allowed, else the
// refusal, or status 0 when the head is complete and may go on. Pure, for the tests.
struct HeadVerdict {
    int status { 0 };
    std::string why;
    size_t head_end { 0 }; // bytes of the head, blank line included, when complete
};
std::optional<HeadVerdict> judge_head(std::string_view bytes, const GateLimits& limits,
    const GatedServer::Admit& admit, const std::string& refusal_text, const GatedServer::BodyLimit& body_limit);

} // namespace devsim::view
