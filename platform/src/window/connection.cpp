/*
 * Connects the process to the device server over a local socket, starting the server when allowed
 * and needed, and hands each reply to the thread that asked. Connection::get connects, exchanges
 * hello and only then starts a detached reader thread, which does the receiving from there on. A
 * caller of transact registers a Pending under a fresh serial, sends, and sleeps until the reader
 * fills in that entry or fail_all ends it. m_lock guards the serials, the pending map and the
 * broken flag, while m_write_lock covers sending.
 */
#include "connection.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "host/device.h"
#include "host/text.h"
#include "server/address.h"

extern char** environ;

namespace window {

using namespace server::protocol;
using host::Error;
using host::ErrorOr;

// -1 stands for "no descriptor", so a second reset does nothing and cannot close a number the
// system has since given out again.
void UniqueFd::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

namespace {

// Guards the two variables below. Connection::get holds it for the whole connect and start, so
// threads of one process cannot open two connections at once, and existing() waits meanwhile.
std::mutex g_connect_lock;
Connection* g_connection = nullptr;
// Never cleared once set: later calls still try to connect once, but fail at once instead of going
// through the whole start again.
bool g_start_failed = false;

UniqueFd try_connect(const std::filesystem::path& run_dir)
{
    sockaddr_un address;
    int dir_fd = -1;
    if (!server::make_socket_address(run_dir, address, dir_fd))
        return {};
    // Owns the directory descriptor until connect has returned, and closes it on every way out.
    UniqueFd dir(dir_fd);
    // SOCK_SEQPACKET keeps message boundaries: one send arrives as one receive, so the code needs
    // no length prefix and no reassembly.
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return {};
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        return {};
    return fd;
}

// The server executable: DEVSIM_SERVER, else beside the program (build/bin), else beside the
// program's folder (test programs in build/tests), else where this build put it.
ErrorOr<std::filesystem::path> server_executable()
{
    // Taken as given, without the access check the candidates below get; a wrong path shows up
    // only as an error from posix_spawn.
    if (const char* env = std::getenv("DEVSIM_SERVER"); env && *env)
        return std::filesystem::path(env);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::filesystem::path> candidates;
    if (!ec) {
        // For a program at build/tests/demo these two give build/tests/devsim-server, then
        // build/bin/devsim-server.
        candidates.push_back(self.parent_path() / "devsim-server");
        candidates.push_back(self.parent_path().parent_path() / "bin" / "devsim-server");
    }
    candidates.push_back(TAVRO_SERVER_PATH);
    for (auto& candidate : candidates)
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    return Error::win32(ERROR_FILE_NOT_FOUND, "devsim-server not found (set DEVSIM_SERVER)");
}

// Success means only that the process was launched, not that it accepts connections yet, so
// Connection::get keeps trying to connect afterwards.
ErrorOr<void> spawn_server()
{
    auto path = TRY(server_executable());
    std::string root = host::device_root().string();
    std::string program = path.string();
    char* argv[] = { program.data(), root.data(), nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The server gets /dev/null as its standard streams and, by the closefrom below, none of the
    // caller's other descriptors, so it cannot hold the caller's pipes, files or sockets open.
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return Error::from_errno(error, "starting devsim-server");
    // The server detaches at once; its first process ends right away.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return {};
}

}

Connection* Connection::existing()
{
    std::lock_guard guard(g_connect_lock);
    return g_connection;
}

// Returns the shared connection, or makes one. With StartServer::Never it tries to connect once
// and reports ERROR_NOT_READY if nobody answers; otherwise it may start a server and wait for it.
ErrorOr<Connection*> Connection::get(StartServer start)
{
    std::lock_guard guard(g_connect_lock);
    if (g_connection) {
        // A tool that only looks may outlive the server it first reached (the battery pulled, or
        // its programs all gone): its next look finds whichever server runs now. A program keeps
        // its broken connection, since its windows lived in the server that went.
        if (start != StartServer::Never || !g_connection->broken())
            return g_connection;
        // Left allocated and open: another thread may still hold it, and its reader has stopped.
        g_connection = nullptr;
    }
    auto run_dir = host::run_dir();

    auto connect_once = [&]() -> Connection* {
        UniqueFd fd = try_connect(run_dir);
        if (fd.get() < 0)
            return nullptr;
        auto* connection = new Connection(fd.release());
        if (connection->introduce().is_error()) {
            // A server on its way out, or one of another build: try again.
            ::close(connection->m_fd);
            delete connection;
            return nullptr;
        }
        return connection;
    };

    Connection* connection = connect_once();
    if (!connection && start == StartServer::Never)
        return Error::win32(ERROR_NOT_READY, "no device server is running");
    if (!connection) {
        if (g_start_failed)
            return Error::win32(ERROR_NOT_READY, "the device server could not be started");
        std::error_code ec;
        std::filesystem::create_directories(run_dir, ec);
        // Lets one process at a time start the server. A process that had to wait here tries to
        // connect again before it spawns, and so finds the server the other one started.
        UniqueFd lock(::open((run_dir / "server.start.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
        if (lock.get() >= 0)
            ::flock(lock.get(), LOCK_EX);
        using Clock = std::chrono::steady_clock;
        // Counted from when the lock is held, so time spent waiting for another process's start
        // does not use up the 20 seconds.
        auto deadline = Clock::now() + std::chrono::seconds(20);
        std::optional<Clock::time_point> spawned;
        // Tries to connect about every 10 ms but spawns at most about once a second: the first
        // failed try spawns at once, the next spawn comes only if there is still no answer more
        // than a second later.
        while (!(connection = connect_once()) && Clock::now() < deadline) {
            // A server that found another one still leaving gives up; start it again then.
            if (!spawned || Clock::now() - *spawned > std::chrono::seconds(1)) {
                if (auto started = spawn_server(); started.is_error()) {
                    g_start_failed = true;
                    return started.release_error();
                }
                spawned = Clock::now();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!connection) {
            g_start_failed = true;
            return Error::win32(ERROR_NOT_READY, "the device server does not answer");
        }
    }
    // Must follow introduce(), which reads its answer from the same socket; a reader running
    // earlier could take that answer away. The thread is detached and uses the connection for as
    // long as it runs, so a connection is not deleted from here on.
    std::thread([connection] { connection->read_loop(); }).detach();
    g_connection = connection;
    return connection;
}

bool Connection::broken()
{
    std::lock_guard guard(m_lock);
    return m_broken;
}

// Zero is skipped when the counter wraps: after 0xFFFFFFFF comes 1.
uint32_t Connection::next_serial()
{
    std::lock_guard guard(m_lock);
    if (++m_serial == 0)
        ++m_serial;
    return m_serial;
}

ErrorOr<void> Connection::introduce()
{
    // Before the reader thread runs: the answer is read right here.
    hello_request request {};
    request.protocol_version = version;
    request.pid = uint32_t(::getpid());
    DataWriter writer;
    std::u16string name = host::from_utf8(host::program_name());
    // Cut to max_name_length code units, so a long program name is shortened rather than sent over
    // the limit.
    writer.text(std::u16string_view(name).substr(0, max_name_length));
    Header header {};
    header.type = uint16_t(RequestType::hello);
    header.direction = uint16_t(Direction::Request);
    header.serial = next_serial();
    TRY(send(header, &request, sizeof request, writer.bytes()));
    std::vector<uint8_t> buffer(max_message + 1);
    ssize_t got;
    do
        got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
    while (got < 0 && errno == EINTR);
    Header reply_header {};
    // The sizes are cast to signed so that a failed recv, -1, also counts as too short; compared
    // as unsigned it would pass as a huge length.
    if (got < ssize_t(sizeof reply_header + sizeof(hello_reply)))
        return Error::win32(ERROR_NOT_READY, "no answer to hello");
    std::memcpy(&reply_header, buffer.data(), sizeof reply_header);
    // A refusal passes on the server's own status; status 0 with a foreign serial becomes
    // ERROR_INVALID_DATA.
    if (reply_header.status != 0 || reply_header.serial != header.serial)
        return Error::win32(reply_header.status ? reply_header.status : ERROR_INVALID_DATA, "hello refused");
    hello_reply reply;
    std::memcpy(&reply, buffer.data() + sizeof reply_header, sizeof reply);
    m_screen_width = reply.screen_width;
    m_screen_height = reply.screen_height;
    return {};
}

// Joins header, block and data into one buffer, because each send call makes a message of its own.
// A message above max_message is refused before anything is sent.
ErrorOr<void> Connection::send(Header& header, const void* block, size_t block_size, std::span<const uint8_t> data)
{
    size_t size = sizeof header + block_size + data.size();
    if (size > max_message)
        return Error::win32(ERROR_INVALID_PARAMETER, "message too large for the server");
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (block_size)
        std::memcpy(bytes.data() + sizeof header, block, block_size);
    if (!data.empty())
        std::memcpy(bytes.data() + sizeof header + block_size, data.data(), data.size());
    std::lock_guard guard(m_write_lock);
    for (;;) {
        // MSG_NOSIGNAL turns a vanished server into an error return instead of a SIGPIPE that
        // would end the program.
        ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0)
            return {};
        if (errno != EINTR)
            return Error::from_errno(errno, "the device server is gone");
    }
}

// Sends one request and blocks until its reply. The map points at `pending` on this thread's
// stack, so the entry has to be out of the map before this returns: the reader, fail_all or the
// failed-send path removes it.
ErrorOr<std::vector<uint8_t>> Connection::transact(uint16_t type, const void* block, size_t block_size,
    std::span<const uint8_t> data, ReplyData& out, const ReplyHook& hook)
{
    Header header {};
    header.type = type;
    header.direction = uint16_t(Direction::Request);
    header.serial = next_serial();
    Pending pending;
    if (hook)
        pending.hook = &hook;
    {
        std::lock_guard guard(m_lock);
        if (m_broken)
            return Error::win32(ERROR_NOT_READY, "the device server is gone");
        // Registered before sending, since the reply may arrive before send returns and the reader
        // drops replies whose serial it cannot find. Checking m_broken under the same lock means a
        // request is either refused here or seen by fail_all.
        m_pending[header.serial] = &pending;
    }
    if (auto sent = send(header, block, block_size, data); sent.is_error()) {
        std::lock_guard guard(m_lock);
        m_pending.erase(header.serial);
        return sent.release_error();
    }
    std::unique_lock lock(m_lock);
    // Has no time limit; if the server goes away, fail_all sets `done` and this returns
    // ERROR_NOT_READY.
    m_answered.wait(lock, [&] { return pending.done; });
    if (pending.status != 0)
        return Error::win32(pending.status);
    out.fd = std::move(pending.fd);
    return std::move(pending.block);
}

// Sends the bytes as they are, without the header and size check of send(); `serial` must match
// the one inside the message for the reply to be found. The reply's status comes back as the
// value, even when it is an error code.
ErrorOr<uint32_t> Connection::send_raw_for_test(std::span<const uint8_t> message, uint32_t serial, bool expect_reply)
{
    Pending pending;
    if (expect_reply) {
        std::lock_guard guard(m_lock);
        m_pending[serial] = &pending;
    }
    {
        std::lock_guard guard(m_write_lock);
        if (::send(m_fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) {
            // Takes m_lock while holding m_write_lock; no code here takes them the other way
            // round, which would risk a deadlock.
            std::lock_guard pending_guard(m_lock);
            m_pending.erase(serial);
            return Error::from_errno(errno);
        }
    }
    if (!expect_reply)
        return 0u;
    std::unique_lock lock(m_lock);
    if (!m_answered.wait_for(lock, std::chrono::seconds(30), [&] { return pending.done; })) {
        m_pending.erase(serial);
        return Error::win32(ERROR_TIMEOUT, "no answer");
    }
    return pending.status;
}

// Runs on the reader thread when the socket ends. The waiting threads cannot return before m_lock
// is released, so their entries are still valid while they are filled in.
void Connection::fail_all()
{
    std::lock_guard guard(m_lock);
    m_broken = true;
    for (auto& [serial, pending] : m_pending) {
        pending->done = true;
        pending->status = ERROR_NOT_READY;
    }
    m_pending.clear();
    m_answered.notify_all();
}

void Connection::read_loop()
{
    std::vector<uint8_t> buffer(max_message + 1);
    for (;;) {
        iovec io { buffer.data(), buffer.size() };
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(m_fd, &message, MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            fail_all();
            return;
        }
        // Descriptors get an owner before the message is checked, so whatever is skipped or not
        // handed on below is closed at the end of the round.
        std::vector<UniqueFd> fds;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The payload length divided by the size of an int: with a 16-byte header, a cmsg_len
            // of 24 leaves 8 bytes, which is two descriptors.
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.emplace_back(fd);
            }
        }
        Header header {};
        if (size_t(got) < sizeof header)
            continue;
        std::memcpy(&header, buffer.data(), sizeof header);
        std::span<const uint8_t> body(buffer.data() + sizeof header, size_t(got) - sizeof header);
        if (header.direction == uint16_t(Direction::Reply)) {
            Pending* pending;
            {
                std::lock_guard guard(m_lock);
                auto it = m_pending.find(header.serial);
                if (it == m_pending.end())
                    continue;
                pending = it->second;
            }
            UniqueFd fd;
            if (!fds.empty())
                fd = std::move(fds.front());
            // The asking thread waits until `done`: the pending entry stays valid meanwhile.
            if (header.status == 0 && pending->hook)
                (*pending->hook)(body, fd);
            std::lock_guard guard(m_lock);
            m_pending.erase(header.serial);
            pending->status = header.status;
            pending->block.assign(body.begin(), body.end());
            pending->fd = std::move(fd);
            pending->done = true;
            // All askers share one condition variable, so all are woken and each checks its own
            // `done`.
            m_answered.notify_all();
        } else if (header.direction == uint16_t(Direction::Event) && header.type < uint16_t(EventType::count)
            && body.size() >= event_sizes[header.type]) {
            handle_server_event(EventType(header.type), body);
        }
    }
}

} // namespace window
