// The gate: one thread, one epoll set of the listening socket and every connection whose head is
// still coming in, each with its deadline. A head is kept only up to the caps, so the gate's memory
// is bounded by max_waiting heads whatever the clients send; a refused connection is answered in
// one line and then drained for a moment before it is closed, so the client can read the answer
// instead of a reset.
#include "view/request_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>

namespace devsim::view {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A refused client may still be sending; its answer stays readable while this much is drained.
constexpr auto k_linger = 2s;
// 1 MiB; a refused client that sends more than this is closed before its 2 seconds are up.
constexpr size_t k_linger_bytes = 1 << 20;
// Method, spaces and version beside the target.
constexpr size_t k_request_line_slack = 32;

// The cast to uint8_t matters: std::tolower is undefined for negative values, which a plain char
// above 0x7F can be.
bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(uint8_t(x)) == std::tolower(uint8_t(y)); });
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string_view without_cr(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

HeadVerdict refused(int status, std::string why) { return HeadVerdict { status, std::move(why), 0 }; }

const char* reason_phrase(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    default:
        return "Refused";
    }
}

// True also when poll reports a hang-up or an error; the recv or send that follows then tells
// which. False means the time ran out or poll itself failed.
bool wait_for(int fd, short events, int milliseconds)
{
    pollfd entry { fd, events, 0 };
    for (;;) {
        int ready = ::poll(&entry, 1, milliseconds);
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0;
    }
}

// The head the gate read, then the socket: the library reads the request from the start.
class PrefacedStream final : public httplib::Stream {
public:
    // The stream borrows the descriptor and does not close it; serve() does that once the request
    // is answered.
    PrefacedStream(int fd, std::string preface, int read_ms, int write_ms)
        : m_fd(fd)
        , m_preface(std::move(preface))
        , m_read_ms(read_ms)
        , m_write_ms(write_ms)
    {
    }

    bool is_readable() const override { return m_at < m_preface.size() || wait_for(m_fd, POLLIN, m_read_ms); }
    bool is_writable() const override { return wait_for(m_fd, POLLOUT, m_write_ms); }

    ssize_t read(char* out, size_t size) override
    {
        // One call never mixes the two sources: with 300 bytes of preface left, a read of 4096
        // returns 300, and the next one goes to the socket.
        if (m_at < m_preface.size()) {
            size_t count = std::min(size, m_preface.size() - m_at);
            std::memcpy(out, m_preface.data() + m_at, count);
            m_at += count;
            return ssize_t(count);
        }
        for (;;) {
            ssize_t got = ::recv(m_fd, out, size, 0);
            if (got >= 0)
                return got;
            if (errno == EINTR)
                continue;
            // The socket is non-blocking, so EAGAIN only means nothing has arrived yet; the read
            // fails once read_ms passes without data.
            if (errno != EAGAIN || !wait_for(m_fd, POLLIN, m_read_ms))
                return -1;
        }
    }

    ssize_t write(const char* data, size_t size) override
    {
        for (;;) {
            // MSG_NOSIGNAL turns a write to a client that has gone into an error return instead of
            // a SIGPIPE, which would by default end the process.
            ssize_t sent = ::send(m_fd, data, size, MSG_NOSIGNAL);
            if (sent >= 0)
                return sent;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || !wait_for(m_fd, POLLOUT, m_write_ms))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
    socket_t socket() const override { return m_fd; }

private:
    // Works for IPv4 only, as bind_socket() does. When the query fails, the address is left empty
    // and the port 0.
    void address_of(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const
    {
        sockaddr_in address {};
        socklen_t length = sizeof address;
        char text[INET_ADDRSTRLEN] = "";
        if (query(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        ip = text;
        port = ntohs(address.sin_port);
    }

    int m_fd;
    std::string m_preface;
    size_t m_at { 0 };
    int m_read_ms;
    int m_write_ms;
};

// A connection is first collecting its head and then, if refused, lingering; `deadline` is set
// anew at that change. One that passes leaves the map for a worker.
struct Connection {
    uint64_t order;         // accept order: the oldest goes first when there are too many
    Clock::time_point deadline;
    std::string head;
    bool lingering { false }; // answered; drained until the client stops or the time is up
    size_t drained { 0 };
};

} // namespace

// Judges what has arrived so far: nullopt asks for more bytes, a non-zero status refuses, and
// status 0 lets the request through. It keeps nothing between calls and starts from the first byte
// each time, so `admit` can be called several times for one request.
std::optional<HeadVerdict> judge_head(std::string_view bytes, const GateLimits& limits,
    const GatedServer::Admit& admit, const std::string& refusal_text, const GatedServer::BodyLimit& body_limit)
{
    size_t line_end = bytes.find('\n');
    if (line_end == std::string_view::npos) {
        // Without a line end the target cannot be measured yet, so the whole line is held to the
        // target's limit plus the slack.
        if (bytes.size() > limits.max_target + k_request_line_slack)
            return refused(414, "address too long");
        return std::nullopt;
    }
    std::string_view line = without_cr(bytes.substr(0, line_end));
    size_t first_space = line.find(' ');
    size_t last_space = line.rfind(' ');
    // Equal positions mean a single space, so either the target or the version is missing.
    if (first_space == std::string_view::npos || first_space == 0 || last_space == first_space)
        return refused(400, "malformed request");
    std::string_view method = line.substr(0, first_space);
    std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
    std::string_view version = line.substr(last_space + 1);
    if (method.size() > 16 || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; })
        || (version != "HTTP/1.1" && version != "HTTP/1.0") || target.empty())
        return refused(400, "malformed request");
    if (target.size() > limits.max_target)
        return refused(414, "address too long");
    // The token first: a client without it gets nothing more read from it.
    if (!admit(target))
        return refused(403, refusal_text);

    size_t at = line_end + 1;
    size_t lines = 0;
    size_t header_bytes = 0;
    std::optional<uint64_t> content_length;
    for (;;) {
        size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            // The unfinished line counts too, so a header that never ends is refused before its
            // newline comes.
            if (header_bytes + (bytes.size() - at) > limits.max_header_bytes)
                return refused(431, "request head too large");
            return std::nullopt;
        }
        std::string_view header = without_cr(bytes.substr(at, end - at));
        if (header.empty()) {
            at = end + 1;
            break;
        }
        // The line end is counted as well: "A: b\r\n" adds 6 bytes.
        header_bytes += end + 1 - at;
        if (++lines > limits.max_header_lines)
            return refused(431, "too many header lines");
        if (header_bytes > limits.max_header_bytes)
            return refused(431, "request head too large");
        size_t colon = header.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return refused(400, "malformed header line");
        std::string_view name = header.substr(0, colon);
        std::string_view value = trim(header.substr(colon + 1));
        if (equals_ignoring_case(name, "Content-Length")) {
            // 18 digits stay below the limit of uint64_t, so std::stoull cannot throw here; signs,
            // spaces and lists are refused by the digit check.
            if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return refused(400, "Content-Length is not a number");
            uint64_t length = std::stoull(std::string(value));
            // Two lengths that disagree leave the body's end to whoever reads it: refused.
            if (content_length && *content_length != length)
                return refused(400, "two Content-Length headers that disagree");
            content_length = length;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            // The page sends every body with its length; a body of unknown length could not be held
            // to the route's limit before it is read.
            return refused(411, "a body needs a Content-Length here");
        }
        at = end + 1;
    }
    // The query is cut off for the limit's lookup; without a '?' find gives npos and substr keeps
    // the whole target.
    std::string_view path = target.substr(0, target.find('?'));
    if (content_length && *content_length > body_limit(path))
        return refused(413, "request too large");
    // `at` is now the offset just past the empty line: for "GET / HTTP/1.1\r\n\r\n" it is 18, the
    // size of the head.
    return HeadVerdict { 0, {}, at };
}

GatedServer::GatedServer(GateLimits limits, Admit admit, std::string refusal_text, BodyLimit body_limit)
    : m_limits(limits)
    , m_admit(std::move(admit))
    , m_refusal_text(std::move(refusal_text))
    , m_body_limit(std::move(body_limit))
{
    // The eventfd lets stop() wake the epoll wait from another thread. If it cannot be made,
    // listen_after_bind() returns false.
    m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

GatedServer::~GatedServer()
{
    // stop() only asks the loop to end and does not wait for it. listen_after_bind() must have
    // returned before this, since both descriptors it uses are closed here.
    stop();
    svr_sock_ = INVALID_SOCKET;
    if (m_listen_fd >= 0)
        ::close(m_listen_fd);
    if (m_wake_fd >= 0)
        ::close(m_wake_fd);
}

// Returns the port really bound, or -1. `host` has to be a dotted IPv4 address, because inet_pton
// does not look up names.
int GatedServer::bind_socket(const std::string& host, int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // Lets a restarted server take its port again while old connections on it are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof address;
    // getsockname overwrites the address with the bound one, so a request for port 0 learns which
    // port the system picked.
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 128) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    m_listen_fd = fd;
    // The library ends a streamed response once its listening socket is gone; it is told ours.
    svr_sock_ = fd;
    return ntohs(address.sin_port);
}

int GatedServer::bind_to_any_port(const std::string& host) { return bind_socket(host, 0); }

bool GatedServer::bind_to_port(const std::string& host, int port) { return bind_socket(host, port) == port; }

void GatedServer::stop()
{
    {
        std::lock_guard guard(m_lock);
        // Set before the wake-up is written, so the loop finds the flag when it comes round.
        m_stopping = true;
    }
    svr_sock_ = INVALID_SOCKET;
    uint64_t one = 1;
    if (m_wake_fd >= 0)
        [[maybe_unused]] auto ignored = ::write(m_wake_fd, &one, sizeof one);
}

// The number is as fresh as the loop's last round and leaves out refused connections that are only
// being drained.
size_t GatedServer::waiting() const
{
    std::lock_guard guard(m_lock);
    return m_waiting;
}

// Runs on a worker thread, which owns the descriptor from here on. Each connection carries one
// request: the library is told to close, and the socket is closed after the answer.
void GatedServer::serve(int fd, std::string head)
{
    // 5 s and 500000 µs become 5500 ms, the unit poll takes.
    auto milliseconds = [](time_t seconds, time_t microseconds) { return int(seconds * 1000 + microseconds / 1000); };
    PrefacedStream stream(fd, std::move(head), milliseconds(read_timeout_sec_, read_timeout_usec_),
        milliseconds(write_timeout_sec_, write_timeout_usec_));
    bool closed = false;
    process_request(stream, true, closed, [](httplib::Request&) {});
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

bool GatedServer::listen_after_bind()
{
    if (m_listen_fd < 0 || m_wake_fd < 0)
        return false;
    {
        std::lock_guard guard(m_lock);
        // A stop() that came before listening still counts: nothing is accepted and the call
        // succeeds.
        if (m_stopping)
            return true;
    }
    std::unique_ptr<httplib::TaskQueue> workers(new_task_queue ? new_task_queue() : new httplib::ThreadPool(8));
    int poller = ::epoll_create1(EPOLL_CLOEXEC);
    auto watch = [&](int fd) {
        epoll_event event {};
        // Without EPOLLET the watch is level-triggered, so bytes left unread by one recv are
        // reported again in the next round.
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &event);
    };
    watch(m_listen_fd);
    watch(m_wake_fd);

    std::map<int, Connection> connections;
    uint64_t accepted = 0;
    // More than any head judge_head() leaves undecided, so there is always room for another byte.
    // With a room of 0, recv would return 0 and look like a client that had closed. Limits of 2048
    // and 8192, for instance, give 2048 + 32 + 8192 + 1 = 10273.
    const size_t head_cap = m_limits.max_target + k_request_line_slack + m_limits.max_header_bytes + 1;
    // Ends the gate's interest but leaves the socket open, as the hand-over to a worker needs.
    // References to the Connection are dead afterwards.
    auto forget = [&](int fd) {
        ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
        connections.erase(fd);
    };
    auto close_connection = [&](int fd) {
        forget(fd);
        ::close(fd);
    };
    auto refuse = [&](int fd, Connection& connection, int status, const std::string& why) {
        std::string body = why + "\n";
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status)
            + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body;
        // A few hundred bytes into an empty send buffer: they go at once or the client is gone.
        [[maybe_unused]] auto sent = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        // Only the sending side was shut, so the client sees the end of the answer while the gate
        // goes on reading. The head's memory is released at once.
        connection.lingering = true;
        connection.head = std::string();
        connection.deadline = Clock::now() + k_linger;
    };
    auto on_readable = [&](int fd) {
        auto found = connections.find(fd);
        // An earlier event of the same batch may have closed this connection, for instance to make
        // room for a new one.
        if (found == connections.end())
            return;
        Connection& connection = found->second;
        char scratch[4096];
        if (connection.lingering) {
            ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
            if (got > 0)
                connection.drained += size_t(got);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR) || connection.drained > k_linger_bytes)
                close_connection(fd);
            return;
        }
        size_t room = head_cap - connection.head.size();
        ssize_t got = ::recv(fd, scratch, std::min(room, sizeof scratch), 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (got <= 0)
            return close_connection(fd);
        connection.head.append(scratch, size_t(got));
        // The whole head is judged again after each piece, because a piece can end anywhere, even
        // inside a line.
        auto verdict = judge_head(connection.head, m_limits, m_admit, m_refusal_text, m_body_limit);
        if (!verdict)
            return;
        if (verdict->status != 0)
            return refuse(fd, connection, verdict->status, verdict->why);
        // The text is moved out before forget() destroys the Connection. It may already hold the
        // start of the body, which the worker's stream hands on.
        std::string head = std::move(connection.head);
        // Forgotten before it is queued: a worker may close the descriptor at once, and its number
        // could then come back from accept4 while the old entry was still in the map.
        forget(fd);
        workers->enqueue([this, fd, head = std::move(head)]() mutable { serve(fd, std::move(head)); });
    };
    auto on_listening = [&] {
        for (;;) {
            int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                return;
            // Lingering connections count towards the cap too, and the oldest is closed without an
            // answer.
            if (connections.size() >= m_limits.max_waiting) {
                auto oldest = std::min_element(connections.begin(), connections.end(),
                    [](auto& a, auto& b) { return a.second.order < b.second.order; });
                close_connection(oldest->first);
            }
            // The deadline covers the whole head and is not moved by arriving bytes, so sending
            // slowly gains no time.
            connections[fd] = Connection { accepted++, Clock::now() + m_limits.head_deadline, {}, false, 0 };
            watch(fd);
        }
    };

    for (;;) {
        {
            std::lock_guard guard(m_lock);
            m_waiting = 0;
            for (auto& [fd, connection] : connections)
                m_waiting += !connection.lingering;
            if (m_stopping)
                break;
        }
        auto now = Clock::now();
        auto next = now + 1s;
        for (auto& [fd, connection] : connections)
            next = std::min(next, connection.deadline);
        // The cast rounds down, so 1 ms is added: 400.7 ms left gives 401. Otherwise the loop
        // would wake just before the deadline and spin.
        int timeout = int(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
        epoll_event events[64];
        // A deadline already past can make the timeout negative, which epoll_wait would take as
        // waiting without end; hence the 0.
        int ready = ::epoll_wait(poller, events, 64, std::max(timeout, 0));
        for (int i = 0; i < ready; ++i) {
            int fd = events[i].data.fd;
            if (fd == m_wake_fd) {
                uint64_t count;
                // Reading resets the counter; otherwise the level-triggered watch would report the
                // eventfd in every round.
                [[maybe_unused]] auto ignored = ::read(m_wake_fd, &count, sizeof count);
            } else if (fd == m_listen_fd) {
                on_listening();
            } else {
                on_readable(fd);
            }
        }
        now = Clock::now();
        // Collected first, because close_connection() erases from the map this loop is walking.
        std::vector<int> expired;
        for (auto& [fd, connection] : connections) {
            if (connection.deadline <= now)
                expired.push_back(fd);
        }
        for (int fd : expired) {
            Connection& connection = connections[fd];
            if (connection.lingering)
                close_connection(fd);
            else
                refuse(fd, connection, 408, "the request's head did not arrive in time");
        }
    }
    // Connections still at the gate are closed without an answer.
    for (auto& [fd, connection] : connections)
        ::close(fd);
    ::close(poller);
    // Requests already handed over are answered (streams end: the server is stopping).
    workers->shutdown();
    return true;
}

} // namespace devsim::view
