/*
 * Carries protocol messages between the server and one connected program without ever blocking on
 * the socket. Reading drains the socket and hands each well-formed message to the server's
 * dispatch, while replies and events share one queue that is written in order, one message per
 * send. What the socket will not take stays queued until flush is called again. A broken
 * connection is remembered in m_broken, which is never reset: from then on queue drops new
 * messages and flush reports false, so the caller learns that the client must go.
 */
#include "client.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "host/debug_log.h"
#include "host/text.h"
#include "server.h"

namespace server {

// A program that stops reading its messages is cut off rather than allowed to fill the server's
// memory.
static constexpr size_t max_queued_bytes = 16 * 1024 * 1024;

Client::Client(uint32_t id, int fd)
    : m_id(id)
    , m_fd(fd)
{
}

// The client owns its socket and the duplicated descriptors of messages that were never sent.
Client::~Client()
{
    for (auto& out : m_out)
        if (out.fd >= 0)
            ::close(out.fd);
    ::close(m_fd);
}

bool Client::read_messages()
{
    std::vector<uint8_t> buffer(protocol::max_message + 1);
    for (;;) {
        iovec io { buffer.data(), buffer.size() };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(m_fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // An empty socket is the normal way out of the loop and keeps the client; other errors
            // end it.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0)
            return false;
        // Programs pass no descriptors to the server; any that arrive are closed unread.
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
                // cmsg_len includes the control header, so that is taken off first: 12 bytes of
                // payload with 4-byte descriptors give 3.
                size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
                for (size_t i = 0; i < count; ++i) {
                    int fd;
                    std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                    ::close(fd);
                }
            }
        }
        protocol::Header header {};
        if (size_t(got) < sizeof header || (message.msg_flags & MSG_TRUNC)) {
            // Not a message of the protocol: answered as a failed request without a number.
            protocol::Header bad {};
            // A truncated message still has a whole header, so its type and serial go back in the
            // reply. A shorter one is answered with zeros in both.
            if (size_t(got) >= sizeof header)
                std::memcpy(&bad, buffer.data(), sizeof bad);
            bad.direction = uint16_t(protocol::Direction::Request);
            send_reply(bad, ERROR_INVALID_PARAMETER, nullptr, 0);
            host::debug_print_utf8("refused a malformed message from " + host::to_utf8(m_program) + " (pid "
                + std::to_string(m_pid) + ")");
            continue;
        }
        std::memcpy(&header, buffer.data(), sizeof header);
        Server::the().dispatch(*this, header, std::span<const uint8_t>(buffer.data() + sizeof header, size_t(got) - sizeof header));
        // Handling the message may have queued output that broke the connection, so this is
        // checked before reading on.
        if (m_broken)
            return false;
    }
}

void Client::send_reply(const protocol::Header& request, uint32_t status, const void* block, size_t block_size,
    std::span<const uint8_t> data, int fd)
{
    protocol::Header header {};
    header.type = request.type;
    header.direction = uint16_t(protocol::Direction::Reply);
    header.serial = request.serial;
    header.status = status;
    // A failed request is answered by the header alone; block, data and descriptor are left out
    // whatever the caller passed.
    if (status != 0) {
        block_size = 0;
        data = {};
        fd = -1;
    }
    queue(header, block, block_size, data, fd);
}

void Client::queue(const protocol::Header& header, const void* block, size_t block_size, std::span<const uint8_t> data, int fd)
{
    if (m_broken)
        return;
    Outgoing out;
    out.bytes.resize(sizeof header + block_size + data.size());
    std::memcpy(out.bytes.data(), &header, sizeof header);
    if (block_size)
        std::memcpy(out.bytes.data() + sizeof header, block, block_size);
    if (!data.empty())
        std::memcpy(out.bytes.data() + sizeof header + block_size, data.data(), data.size());
    if (fd >= 0) {
        // The message keeps its own duplicate, because it may wait in the queue long after the
        // caller has closed fd. The caller's descriptor stays the caller's.
        out.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (out.fd < 0) {
            m_broken = true;
            return;
        }
    }
    m_out_bytes += out.bytes.size();
    m_out.push_back(std::move(out));
    // Checked after adding, so a total of exactly 16 MiB still passes and one byte more cuts the
    // program off. The count includes headers and falls as messages are sent.
    if (m_out_bytes > max_queued_bytes) {
        host::debug_print_utf8("cut off " + host::to_utf8(m_program) + " (pid " + std::to_string(m_pid)
            + "): it does not read its messages");
        m_broken = true;
        return;
    }
    // Tried at once, so a message waits only when the socket is full. The result can be ignored
    // because a failure is kept in m_broken.
    flush();
}

bool Client::flush()
{
    while (!m_out.empty() && !m_broken) {
        auto& out = m_out.front();
        iovec io { out.bytes.data(), out.bytes.size() };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (out.fd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &out.fd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the server.
        ssize_t sent = ::sendmsg(m_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            // The socket is full, not broken: the message stays at the front with its descriptor
            // and is sent again by a later flush.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_broken = true;
            return false;
        }
        // The size and descriptor are dealt with before pop_front, which destroys what out refers
        // to. The receiver gets a descriptor of its own, so the duplicate can be closed.
        m_out_bytes -= out.bytes.size();
        if (out.fd >= 0)
            ::close(out.fd);
        m_out.pop_front();
    }
    return !m_broken;
}

} // namespace server
