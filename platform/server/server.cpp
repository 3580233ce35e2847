/*
 * Runs the poll loop that accepts programs, reads their messages and turns each one into a call of
 * its typed handler. The path of a request is run, the client's read_messages, dispatch, call and
 * then the handle_ function, whose result goes back through send_reply. Clients are owned by the
 * map in Server and are known elsewhere by id, so a client that has left is simply not found. Its
 * first accepted request has to be hello, which introduces it. Clients are removed only from the
 * loop, never from inside a handler.
 */
#include "server.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "client.h"
#include "handlers.h"
#include "host/debug_log.h"
#include "host/text.h"

namespace server {

using namespace protocol;

Server& Server::the()
{
    static Server server;
    return server;
}

// The pointer is borrowed and is good only until remove_client runs for that id. Ids count up from
// 1, so the 0 that message.cpp stores for a departed sender finds nobody.
Client* Server::client(uint32_t id)
{
    auto it = m_clients.find(id);
    return it == m_clients.end() ? nullptr : it->second.get();
}

void log_refused(const Client& client, const char* request, const host::Error& error)
{
    host::debug_print_utf8(std::string("refused ") + request + " from " + host::to_utf8(client.program()) + " (pid "
        + std::to_string(client.pid()) + "): " + error.describe());
}

int Server::run(int listen_fd)
{
    m_listen_fd = listen_fd;
    using Clock = std::chrono::steady_clock;
    auto idle_since = Clock::now();
    for (;;) {
        // Rebuilt every round, with the listening socket at 0 and clients after it, so fds[i]
        // belongs to ids[i - 1]. A client accepted in this round is first polled in the next.
        std::vector<pollfd> fds;
        std::vector<uint32_t> ids;
        fds.push_back({ m_listen_fd, POLLIN, 0 });
        for (auto& [id, client] : m_clients) {
            short events = POLLIN;
            // Asked for only while output is waiting; an idle socket is nearly always writable and
            // would make poll return at once, over and over.
            if (client->wants_to_write())
                events |= POLLOUT;
            fds.push_back({ client->fd(), events, 0 });
            ids.push_back(id);
        }
        int timeout = -1;
        if (m_clients.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle_since + grace_period - Clock::now());
            if (left.count() <= 0)
                return 0;
            // The cast above drops fractions, so one millisecond is added to avoid waking just
            // before the deadline: 1999.6 ms left becomes 1999, then 2000.
            timeout = int(left.count()) + 1;
        }
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            host::debug_print_utf8(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        if (fds[0].revents & POLLIN)
            accept_client();
        bool left_this_round = false;
        for (size_t i = 1; i < fds.size(); ++i) {
            uint32_t id = ids[i - 1];
            Client* c = client(id);
            if (!c)
                continue;
            bool keep = true;
            if (fds[i].revents & POLLOUT)
                keep = c->flush();
            // Hang-ups and errors go through read_messages as well, and its false result is what
            // removes the client.
            if (keep && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                keep = c->read_messages();
            if (!keep || c->broken()) {
                remove_client(id);
                left_this_round = true;
            }
        }
        // Writes queued for other programs while handling a request may have broken them too.
        std::vector<uint32_t> broken;
        // Ids are collected first because remove_client erases from the map being walked here.
        for (auto& [id, c] : m_clients)
            if (c->broken())
                broken.push_back(id);
        bool had_clients = !m_clients.empty();
        for (auto id : broken)
            remove_client(id);
        // The grace period restarts only when the last client leaves. Setting it on every empty
        // round would push the deadline away each time poll wakes.
        if (m_clients.empty() && (had_clients || left_this_round))
            idle_since = Clock::now();
    }
}

void Server::accept_client()
{
    // Takes every waiting connection until accept4 fails. This relies on main making the listening
    // socket non-blocking; a blocking one would stall the whole server here.
    for (;;) {
        int fd = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        uint32_t id = m_next_client_id++;
        m_clients.emplace(id, std::make_unique<Client>(id, fd));
    }
}

void Server::remove_client(uint32_t id)
{
    auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    // Take it out first: what the leaving program had is cleaned up without writing to it.
    auto client = std::move(it->second);
    // The local unique_ptr keeps the object alive for the two calls below, while client(id)
    // already returns null. A send the program had addressed to itself is therefore dropped rather
    // than answered.
    m_clients.erase(it);
    messages_client_gone(*client);
    windows_client_gone(*client);
}

namespace {

// Checks, decodes and runs one request, then replies if it is synchronous. A refused asynchronous
// request is only logged, since its sender waits for no reply.
template<typename Request>
void call(Client& client, const Header& header, std::span<const uint8_t> body,
    host::ErrorOr<typename RequestTraits<Request>::Reply> (*handler)(Client&, const Request&, std::span<const uint8_t>, ReplyExtra&))
{
    using Traits = RequestTraits<Request>;
    using Reply = typename Traits::Reply;
    auto refuse = [&](const host::Error& error) {
        log_refused(client, Traits::name_text, error);
        if (Traits::request_mode == Mode::Sync)
            client.send_reply(header, error.code(), nullptr, 0);
    };
    if (body.size() < wire_size<Request>) {
        refuse(host::Error::win32(ERROR_INVALID_PARAMETER, "message too short"));
        return;
    }
    if (!client.introduced() && Traits::type != RequestType::hello) {
        refuse(host::Error::win32(ERROR_NOT_READY, "request before hello"));
        return;
    }
    Request request {};
    // A struct without fields still has sizeof 1 but takes no bytes on the wire, so copying it
    // could read past an empty body. Whatever follows the fixed block is the variable data: a body
    // of 20 bytes with an 8-byte block leaves 12.
    if constexpr (wire_size<Request> > 0)
        std::memcpy(&request, body.data(), sizeof request);
    ReplyExtra extra;
    auto result = handler(client, request, body.subspan(wire_size<Request>), extra);
    if (result.is_error()) {
        refuse(result.error());
        return;
    }
    if (Traits::request_mode == Mode::Sync) {
        Reply reply = result.release_value();
        client.send_reply(header, 0, &reply, wire_size<Reply>, extra.data.bytes(), extra.fd);
    }
}

}

// The type is range-checked before it is cast to the enum. An unknown request is answered with an
// error whatever its sender expected, as no mode can be looked up for it.
void Server::dispatch(Client& client, const Header& header, std::span<const uint8_t> body)
{
    if (header.direction != uint16_t(Direction::Request) || header.type >= uint16_t(RequestType::count)) {
        host::debug_print_utf8("refused an unknown request " + std::to_string(header.type) + " from "
            + host::to_utf8(client.program()) + " (pid " + std::to_string(client.pid()) + ")");
        client.send_reply(header, ERROR_INVALID_FUNCTION, nullptr, 0);
        return;
    }
    // protocol.def expands to one case per request, so a new request there needs no change here,
    // only its handler.
    switch (RequestType(header.type)) {
#define REQUEST(name, mode)   \
    case RequestType::name:   \
        call<name##_request>(client, header, body, handle_##name); \
        return;
#define FIELD(type, name)
#define DATA(name)
#define REPLY(name)
#define END(name)
#define EVENT(name)
#define END_EVENT(name)
#include "server/protocol.def"
#undef REQUEST
#undef FIELD
#undef DATA
#undef REPLY
#undef END
#undef EVENT
#undef END_EVENT
    case RequestType::count:
        break;
    }
}

// ---- hello ----

host::ErrorOr<hello_reply> handle_hello(Client& client, const hello_request& request, std::span<const uint8_t> data, ReplyExtra&)
{
    if (client.introduced())
        return host::Error::win32(ERROR_INVALID_FUNCTION, "second hello");
    if (request.protocol_version != version)
        return host::Error::win32(ERROR_NOT_SUPPORTED, "program built for protocol " + std::to_string(request.protocol_version));
    DataReader reader(data);
    size_t units = data.size() / 2;
    // At most 256 units, or 512 bytes. An odd size is refused because the division would silently
    // drop the last byte. After these checks the read below cannot fail.
    if (data.size() % 2 || units > max_name_length)
        return host::Error::win32(ERROR_INVALID_PARAMETER, "bad program name");
    auto name = reader.text(units);
    // Reached only once every check has passed, so a refused hello leaves the client as it was.
    client.introduce(request.pid, name.value_or(u""));
    hello_reply reply {};
    reply.screen_width = Server::the().screen_width();
    reply.screen_height = Server::the().screen_height();
    return reply;
}

} // namespace server
