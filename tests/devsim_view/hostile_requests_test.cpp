// Requests that try to starve or bloat the view, on raw loopback sockets: every route without the
// token, heads that break the caps or carry two lengths, clients that trickle their head a byte at
// a time while one with the token is served, and clients that send thousands of large header lines.
// The slow and the large cases print their latency and memory figures. Every loop here is bounded
// in bytes and time, talks to 127.0.0.1 only, and ends by itself.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "view_fixture.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ViewServerTest;

// One connection to the view, spoken to byte by byte as a client of any kind could.
class RawConnection {
public:
    explicit RawConnection(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return m_fd >= 0; }

    // False once the view has closed its side or reset the connection.
    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(size_t(sent));
        }
        return true;
    }

    bool answered(int milliseconds = 0) const
    {
        pollfd entry { m_fd, POLLIN, 0 };
        return ::poll(&entry, 1, milliseconds) > 0;
    }

    // The status of the answer, read until the view closes or pauses (at most 30 s); -1 when there
    // is none.
    int status()
    {
        std::string text;
        char buffer[4096];
        auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline && answered(100)) {
            ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            text.append(buffer, size_t(got));
        }
        m_answer = text;
        if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12)
            return -1;
        return std::stoi(text.substr(9, 3));
    }
    const std::string& answer() const { return m_answer; }

private:
    int m_fd { -1 };
    std::string m_answer;
};

// This process's resident memory now and at its peak since the last reset, in KiB.
struct Memory {
    long resident { 0 };
    long peak { 0 };
};
Memory memory_now()
{
    Memory memory;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            memory.resident = std::stol(line.substr(6));
        else if (line.rfind("VmHWM:", 0) == 0)
            memory.peak = std::stol(line.substr(6));
    }
    return memory;
}
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

TEST_F(ViewServerTest, EveryRouteNeedsTheToken)
{
    const std::string wrong(64, '0');
    for (auto& route : devsim::view::k_routes) {
        for (const std::string& query : { std::string(), "?token=" + wrong, std::string("?token=") }) {
            RawConnection connection(m_port);
            ASSERT_TRUE(connection.send(std::string(route.method) + " " + route.path + query
                + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
            EXPECT_EQ(connection.status(), 403) << route.method << " " << route.path << query << ": " << connection.answer();
        }
        // With the token the route is there (what it then says depends on the request's fields).
        RawConnection connection(m_port);
        ASSERT_TRUE(connection.send(std::string(route.method) + " " + route.path + "?token=" + m_token
            + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n"));
        if (std::string(route.path) == "/events") {
            // A stream: its first line is enough.
            EXPECT_TRUE(connection.answered(30000));
            continue;
        }
        int status = connection.status();
        EXPECT_NE(status, 403) << route.method << " " << route.path;
        EXPECT_NE(status, 404) << route.method << " " << route.path;
    }
}

struct HeadCase {
    const char* what;
    std::string head; // "{T}" stands for the token
    int status;
};

TEST_F(ViewServerTest, HeadsBeyondTheRulesAreRefused)
{
    auto lines = [](int count, size_t length) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "X-Pad-" + std::to_string(i) + ": " + std::string(length, 'p') + "\r\n";
        return text;
    };
    const std::string set = "POST /set?token={T} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/x-www-form-urlencoded\r\n";
    const HeadCase cases[] = {
        { "two Content-Length that disagree", set + "Content-Length: 15\r\nContent-Length: 9\r\n\r\nname=ac&value=on", 400 },
        { "two Content-Length that agree", set + "Content-Length: 16\r\nContent-Length: 16\r\n\r\nname=ac&value=on", 200 },
        { "Content-Length not a number", set + "Content-Length: 1e3\r\n\r\nname=ac&value=on", 400 },
        { "a body of unknown length", set + "Transfer-Encoding: chunked\r\n\r\n10\r\nname=ac&value=on\r\n0\r\n\r\n", 411 },
        { "a body over the route's limit, refused before it is sent", set + "Content-Length: 5000\r\n\r\n", 413 },
        { "as many header lines as allowed", "GET /state?token={T} HTTP/1.1\r\n" + lines(64, 10) + "\r\n", 200 },
        { "one header line too many", "GET /state?token={T} HTTP/1.1\r\n" + lines(65, 10) + "\r\n", 431 },
        { "header lines too large together", "GET /state?token={T} HTTP/1.1\r\n" + lines(5, 4000) + "\r\n", 431 },
        { "one line longer than the head may be", "GET /state?token={T} HTTP/1.1\r\nX-Big: " + std::string(20000, 'b'), 431 },
        { "a header line without a name", "GET /state?token={T} HTTP/1.1\r\n: nothing\r\n\r\n", 400 },
        { "no version", "GET /state?token={T}\r\n\r\n", 400 },
        { "lower-case method", "get /state?token={T} HTTP/1.1\r\n\r\n", 400 },
        { "address too long", "GET /state?token={T}&pad=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414 },
        { "wrong token, then ten thousand header lines", "GET /state?token=00 HTTP/1.1\r\n" + lines(10000, 40), 403 },
    };
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto& c = cases[index];
        std::string head = c.head;
        for (size_t at; (at = head.find("{T}")) != std::string::npos;)
            head.replace(at, 3, m_token);
        auto before = test::settings_now();
        RawConnection connection(m_port);
        ASSERT_TRUE(connection.connected());
        // The view may answer and close before all of it is sent: what counts is its answer.
        connection.send(head);
        EXPECT_EQ(connection.status(), c.status) << "case " << index << " (" << c.what << "): " << connection.answer();
        if (c.status != 200) {
            EXPECT_EQ(test::settings_now(), before) << "case " << index << " (" << c.what << ")";
        }
        ASSERT_FALSE(host::settings::set("ac", "off").is_error());
    }
}

// The view's own limits, short enough that the trickling clients are turned away within the test.
class SlowHeadTest : public ViewServerTest {
protected:
    devsim::view::ViewOptions options() const override
    {
        auto shorter = ViewServerTest::options();
        shorter.head_deadline = 8s;
        return shorter;
    }
};

TEST_F(SlowHeadTest, TricklingClientsDoNotDelayOneWithTheToken)
{
    // As many trickling clients as the view has threads for requests, and more.
    constexpr int k_tricklers = devsim::view::ViewServer::k_max_viewers + 8;
    const std::string head = "GET /state?token=" + std::string(64, '0') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> tricklers;
    for (int i = 0; i < k_tricklers; ++i) {
        tricklers.push_back(std::make_unique<RawConnection>(m_port));
        ASSERT_TRUE(tricklers.back()->connected());
    }
    // A byte every 1.5 s from each, until the view has turned it away (bounded by the head's length).
    std::vector<int> turned_away(k_tricklers, 0);
    std::thread trickle([&] {
        for (size_t sent = 0; sent < head.size(); ++sent) {
            bool any = false;
            for (int i = 0; i < k_tricklers; ++i) {
                if (!turned_away[size_t(i)] && tricklers[size_t(i)]->answered()) {
                    turned_away[size_t(i)] = tricklers[size_t(i)]->status();
                }
                if (!turned_away[size_t(i)]) {
                    tricklers[size_t(i)]->send(head.substr(sent, 1));
                    any = true;
                }
            }
            if (!any)
                return;
            std::this_thread::sleep_for(1500ms);
        }
    });
    // Every trickler is in, its head unfinished.
    auto settle = Clock::now() + 10s;
    while (m_server->waiting_heads() < size_t(k_tricklers) && Clock::now() < settle)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(m_server->waiting_heads(), size_t(k_tricklers));

    auto memory_before = memory_now();
    auto asked = Clock::now();
    auto result = client().Get(with_token("/state").c_str());
    auto latency = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
    size_t waiting_then = m_server->waiting_heads();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // Served while every trickler was still being waited for: not by their going away.
    EXPECT_EQ(waiting_then, size_t(k_tricklers));
    trickle.join();
    for (int i = 0; i < k_tricklers; ++i)
        EXPECT_EQ(turned_away[size_t(i)], 408) << "trickler " << i;
    auto memory_after = memory_now();
    std::printf("slow heads: %d clients trickling a byte every 1.5 s; the request with the token answered in "
                "%.1f ms; resident memory %ld KiB before, %ld KiB after; all turned away with 408 at the "
                "head's deadline\n",
        k_tricklers, latency, memory_before.resident, memory_after.resident);
}

TEST_F(ViewServerTest, HugeHeadsLeaveTheMemoryAsItWas)
{
    // Eight clients at once, each with 10,000 header lines of 4 KB: 40 MB of head apiece.
    constexpr int k_clients = 8;
    constexpr int k_lines = 10000;
    const std::string line = "X-Pad: " + std::string(4000, 'p') + "\r\n";
    struct Outcome {
        int status { -1 };
        size_t sent { 0 };
    };
    auto run = [&](const std::string& token) {
        std::vector<Outcome> outcomes(k_clients);
        std::vector<std::thread> clients;
        for (int i = 0; i < k_clients; ++i) {
            clients.emplace_back([&, i] {
                RawConnection connection(m_port);
                auto& outcome = outcomes[size_t(i)];
                if (!connection.send("GET /state?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"))
                    return;
                for (int n = 0; n < k_lines && !connection.answered(); ++n) {
                    if (!connection.send(line))
                        break;
                    outcome.sent += line.size();
                }
                outcome.status = connection.status();
            });
        }
        for (auto& client : clients)
            client.join();
        return outcomes;
    };
    reset_peak_memory();
    auto before = memory_now();
    for (auto& [token, status] : { std::pair { std::string(64, '0'), 403 }, std::pair { m_token, 431 } }) {
        auto outcomes = run(token);
        size_t sent = 0;
        for (auto& outcome : outcomes) {
            EXPECT_EQ(outcome.status, status);
            sent += outcome.sent;
        }
        auto after = memory_now();
        std::printf("large heads (%s token): %d clients, %zu KiB of header lines taken before the answer, "
                    "all answered %d; resident memory %ld KiB before, peak %ld KiB\n",
            status == 403 ? "a wrong" : "the", k_clients, sent / 1024, status, before.resident, after.peak);
        // The heads are never kept: a few MiB for threads and buffers, not the 320 MB sent.
        EXPECT_LT(after.peak - before.resident, 64 * 1024);
    }
}

} // namespace
