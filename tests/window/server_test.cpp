// The device server never trusts a program: malformed messages, requests out of turn, bad handles
// and handles of other programs' windows are answered with errors, and the server keeps serving.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "host/device.h"
#include "host/session.h"
#include "server/address.h"
#include "server/protocol.h"
#include "window_test.h"

using namespace window_test;
using namespace server::protocol;

namespace {

// A connection of its own, speaking the protocol byte by byte.
class RawClient {
public:
    // The outcome of connect() is kept in m_connected instead of being asserted, because gtest's
    // fatal assertions cannot return out of a constructor. A test checks connected() before it
    // relies on the connection.
    RawClient()
    {
        sockaddr_un address;
        int dir_fd = -1;
        server::make_socket_address(host::run_dir(), address, dir_fd);
        // SOCK_SEQPACKET keeps message boundaries: one sendmsg() is one whole message for the
        // server, and one recv() yields one message here. That is what lets the tests send
        // messages that are too short or too long on purpose.
        m_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // dir_fd is still -1 when the address helper opened no directory, and then there is
        // nothing to close.
        if (dir_fd >= 0)
            ::close(dir_fd);
    }
    ~RawClient() { ::close(m_fd); }
    bool connected() const { return m_connected; }

    // Sends the bytes as a single message, with a descriptor attached as ancillary data when
    // fd_to_pass is not negative. The const_cast is needed only because iovec has no const form;
    // sendmsg() does not write to the buffer.
    void send_bytes(const std::vector<uint8_t>& bytes, int fd_to_pass = -1)
    {
        iovec io { const_cast<uint8_t*>(bytes.data()), bytes.size() };
        msghdr message {};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        // The buffer is read and written through cmsghdr pointers, so it needs that type's
        // alignment. CMSG_SPACE counts the padding after the payload and sizes the buffer, while
        // CMSG_LEN below leaves it out and goes into the header.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (fd_to_pass >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(c), &fd_to_pass, sizeof(int));
        }
        // With MSG_NOSIGNAL a connection closed by the server shows up as a failed assertion and
        // not as a SIGPIPE that ends the test program. A fatal failure leaves only this function;
        // the caller carries on.
        ASSERT_GE(::sendmsg(m_fd, &message, MSG_NOSIGNAL), 0);
    }

    // Lays out a request as header, fixed block and variable data, without sending it, so that a
    // test can damage the bytes first. A serial of 0 means "take the next one": m_serial starts at
    // 100, so the first message built this way carries 101.
    template<typename Request>
    std::vector<uint8_t> message(const Request& request, const std::vector<uint8_t>& data = {}, uint32_t serial = 0)
    {
        Header header {};
        header.type = uint16_t(RequestTraits<Request>::type);
        header.direction = uint16_t(Direction::Request);
        header.serial = serial ? serial : ++m_serial;
        std::vector<uint8_t> bytes(sizeof header + wire_size<Request>);
        std::memcpy(bytes.data(), &header, sizeof header);
        // An empty struct still has a sizeof of at least 1, so copying a request without fields
        // would write past the end of the vector. For the others wire_size must equal sizeof,
        // since the room comes from the one and the copy length from the other.
        if constexpr (wire_size<Request> > 0)
            std::memcpy(bytes.data() + sizeof header, &request, sizeof request);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return bytes;
    }

    // The next reply (events are skipped); the status, and the fixed block in `block`.
    uint32_t reply(std::vector<uint8_t>* block = nullptr)
    {
        // Each pass waits up to 20 seconds, so a skipped event starts the wait anew. 0xDEAD stands
        // for no usable reply: time-out, closed connection, receive error or less than a header.
        // Serials are not compared, so replies have to be read in the order of their requests.
        for (;;) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 20000) <= 0)
                return 0xDEAD;
            std::vector<uint8_t> buffer(max_message + 1);
            ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            // sizeof is cast to a signed type because recv() returns -1 on error, which an
            // unsigned comparison would turn into a huge length.
            if (got < ssize_t(sizeof(Header)))
                return 0xDEAD;
            Header header;
            std::memcpy(&header, buffer.data(), sizeof header);
            if (header.direction != uint16_t(Direction::Reply))
                continue;
            if (block)
                block->assign(buffer.begin() + sizeof header, buffer.begin() + got);
            return header.status;
        }
    }

    // Works only for requests that the server answers. After an asynchronous one, reply() would
    // wait for its time-out or take the answer meant for a later request.
    template<typename Request>
    uint32_t call(const Request& request, const std::vector<uint8_t>& data = {}, std::vector<uint8_t>* block = nullptr)
    {
        send_bytes(message(request, data));
        return reply(block);
    }

    // Says hello with the current protocol version and this process's id. A test calls it before
    // the requests it expects to succeed.
    uint32_t introduce()
    {
        hello_request hello {};
        hello.protocol_version = version;
        hello.pid = uint32_t(::getpid());
        return call(hello, text(u"raw"));
    }

    // Copies the UTF-16 units as they lie in memory, two bytes each and without a terminating NUL:
    // u"Raw" becomes 6 bytes. One of the bad-argument cases depends on the missing NUL.
    static std::vector<uint8_t> text(std::u16string_view text)
    {
        std::vector<uint8_t> bytes(text.size() * 2);
        std::memcpy(bytes.data(), text.data(), bytes.size());
        return bytes;
    }
    static std::vector<uint8_t> names(std::u16string_view class_name, std::u16string_view title)
    {
        DataWriter writer;
        write_class_and_title(writer, class_name, title);
        return writer.bytes();
    }

private:
    int m_fd { -1 };
    bool m_connected { false };
    uint32_t m_serial { 100 };
};

// Holds one 50 by 50 window owned by this program, the target for the raw connections. Each test
// finishes its attempts with expect_server_serves(), which shows that this program's requests
// still work and its window is unharmed.
class Server : public testing::Test {
protected:
    void SetUp() override
    {
        // A window of this program: it starts the server, and it is "another program's" window
        // for the raw connections below.
        register_class(u"Victim", DefWindowProcW);
        m_victim = CreateWindowExW(0, u"Victim", u"victim", WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the
        // window.
        ASSERT_TRUE(m_victim);
    }
    void TearDown() override
    {
        DestroyWindow(m_victim);
        UnregisterClassW(u"Victim", nullptr);
    }
    void expect_server_serves()
    {
        EXPECT_EQ(FindWindowW(u"Victim", u"victim"), m_victim);
        RECT rect;
        EXPECT_TRUE(GetWindowRect(m_victim, &rect));
        // The window was made at x 0 with width 50, so its right edge is 0 + 50. A move by another
        // connection that got through would show here.
        EXPECT_EQ(rect.right, 50);
    }
    HWND m_victim { nullptr };
};

// All steps share one connection, so each refusal must also leave that connection usable for the
// next step. The order matters: the first two calls are made before a successful hello, the rest
// after it.
TEST_F(Server, MalformedMessagesAreRefused)
{
    RawClient client;
    ASSERT_TRUE(client.connected());
    // Out of turn: nothing but hello before hello.
    EXPECT_EQ(client.call(list_windows_request {}), DWORD(ERROR_NOT_READY));
    hello_request old {};
    old.protocol_version = version + 1;
    // A refused version does not use up the hello: the next introduce() on the same connection
    // succeeds, and only the one after that is out of turn.
    EXPECT_EQ(client.call(old), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_EQ(client.introduce(), 0u);
    EXPECT_EQ(client.introduce(), DWORD(ERROR_INVALID_FUNCTION));

    client.send_bytes({ 1, 2, 3 });
    EXPECT_EQ(client.reply(), DWORD(ERROR_INVALID_PARAMETER)) << "shorter than a header";
    Header unknown {};
    unknown.type = 999;
    unknown.direction = uint16_t(Direction::Request);
    std::vector<uint8_t> bytes(sizeof unknown);
    std::memcpy(bytes.data(), &unknown, sizeof unknown);
    client.send_bytes(bytes);
    EXPECT_EQ(client.reply(), DWORD(ERROR_INVALID_FUNCTION)) << "unknown request";
    // The header is whole and names a known request, but only 6 bytes of its fixed block follow,
    // so the length is the only thing wrong.
    auto truncated = client.message(create_window_request {});
    truncated.resize(sizeof(Header) + 6);
    client.send_bytes(truncated);
    EXPECT_EQ(client.reply(), DWORD(ERROR_INVALID_PARAMETER)) << "fixed block cut short";
    // The front is a proper list_windows header, a request that succeeds further down, so the
    // refusal comes from the size and not from the type or the filler bytes.
    std::vector<uint8_t> huge(max_message + 4096, 0x41);
    std::memcpy(huge.data(), client.message(list_windows_request {}).data(), sizeof(Header));
    client.send_bytes(huge);
    EXPECT_EQ(client.reply(), DWORD(ERROR_INVALID_PARAMETER)) << "larger than any message";
    // A descriptor sent along is not kept, and the request itself is carried out.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    client.send_bytes(client.message(list_windows_request {}), pipe_fds[1]);
    EXPECT_EQ(client.reply(), 0u);
    ::close(pipe_fds[1]);
    char byte;
    // read() returns 0 for end of file only once every copy of the write end is closed. This
    // program has just closed its own, which leaves the one passed to the server.
    EXPECT_EQ(::read(pipe_fds[0], &byte, 1), 0) << "the server still holds the pipe";
    ::close(pipe_fds[0]);
    expect_server_serves();
}

// Sends well-formed messages whose contents are wrong. A valid request is shown to work first,
// then changed one way at a time, so that each refusal has one cause.
TEST_F(Server, BadArgumentsAndOtherProgramsWindows)
{
    RawClient client;
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.introduce(), 0u);
    // Handles travel as 32-bit numbers in the protocol, so the pointer-sized HWND is narrowed
    // through uintptr_t.
    uint32_t victim = uint32_t(reinterpret_cast<uintptr_t>(m_victim));
    uint32_t bogus = 0x7FFF1234;

    create_window_request good {};
    good.width = 10;
    good.height = 10;
    std::vector<uint8_t> block;
    ASSERT_EQ(client.call(good, RawClient::names(u"Raw", u"raw"), &block), 0u);
    // The reply arrives as plain bytes, so it is copied into the struct and not read through a
    // cast pointer, which would ignore type and alignment rules.
    create_window_reply created;
    std::memcpy(&created, block.data(), sizeof created);
    uint32_t own = created.handle;

    // Takes the request by value, so every case gets its own altered copy and `good` stays valid
    // for the next one.
    auto with = [](auto request, auto change) {
        change(request);
        return request;
    };
    struct Case {
        const char* what;
        std::function<uint32_t()> call;
        DWORD status;
    };
    // The calls are stored as functions and run only in the loop below. { 'R', 0, 0 } is three
    // bytes, which cannot be whole UTF-16 units. Posting and asking for information are tried with
    // an unknown handle only, not with the other program's window.
    std::vector<Case> cases = {
        { "create: negative size", [&] { return client.call(with(good, [](auto& r) { r.width = -5; }), RawClient::names(u"Raw", u"")); }, ERROR_INVALID_PARAMETER },
        { "create: huge size", [&] { return client.call(with(good, [](auto& r) { r.height = 1 << 20; }), RawClient::names(u"Raw", u"")); }, ERROR_INVALID_PARAMETER },
        { "create: far off the screen", [&] { return client.call(with(good, [](auto& r) { r.x = -1000000; }), RawClient::names(u"Raw", u"")); }, ERROR_INVALID_PARAMETER },
        { "create: odd-sized names", [&] { return client.call(good, { 'R', 0, 0 }); }, ERROR_INVALID_PARAMETER },
        { "create: no class name", [&] { return client.call(good, RawClient::names(u"", u"x")); }, ERROR_INVALID_PARAMETER },
        { "create: names without NUL", [&] { return client.call(good, RawClient::text(u"Raw")); }, ERROR_INVALID_PARAMETER },
        { "create: child of another program's window", [&] { return client.call(with(good, [&](auto& r) { r.parent = victim; r.style = 0x40000000; }), RawClient::names(u"Raw", u"")); }, ERROR_INVALID_WINDOW_HANDLE },
        { "create: child without parent", [&] { return client.call(with(good, [](auto& r) { r.style = 0x40000000; }), RawClient::names(u"Raw", u"")); }, ERROR_INVALID_PARAMETER },
        { "destroy another program's window", [&] { return client.call(destroy_window_request { victim }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "destroy a bogus window", [&] { return client.call(destroy_window_request { bogus }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "move another program's window", [&] { return client.call(set_window_rect_request { victim, 0, 0, 1, 1 }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "restyle another program's window", [&] { return client.call(set_window_style_request { victim, 0, 0 }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "raise another program's window", [&] { return client.call(set_window_z_request { victim, 0 }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "unknown place", [&] { return client.call(set_window_z_request { own, 99 }); }, ERROR_INVALID_PARAMETER },
        { "turn a window into a child", [&] { return client.call(set_window_style_request { own, 0x40000000, 0 }); }, ERROR_INVALID_PARAMETER },
        { "post to a bogus window", [&] { return client.call(post_message_request { bogus, 0x400, 0, 0 }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "information on a bogus window", [&] { return client.call(get_window_info_request { bogus }); }, ERROR_INVALID_WINDOW_HANDLE },
        { "find below a bogus window", [&] { return client.call(find_window_request { 0, bogus }, RawClient::names(u"", u"")); }, ERROR_INVALID_WINDOW_HANDLE },
        { "unknown pointer action", [&] { return client.call(pointer_request { 7, 1, 1 }); }, ERROR_INVALID_PARAMETER },
    };
    // EXPECT keeps going after a wrong status, so one failing case does not hide the others; the
    // index and text name the case.
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].call(), cases[i].status) << "case " << i << " " << cases[i].what;

    // Asynchronous requests are not answered; the bad ones change nothing, and the next request is
    // answered in turn.
    set_texts_request lying {};
    // The count claims 5 texts while only 3 bytes of data follow.
    lying.handle = own;
    lying.count = 5;
    client.send_bytes(client.message(lying, { 1, 2, 3 }));
    client.send_bytes(client.message(set_window_text_request { victim }, RawClient::text(u"taken over")));
    client.send_bytes(client.message(reply_message_request { 12345, 1 }));
    send_message_request send {};
    send.handle = victim;
    send.op = 77;
    client.send_bytes(client.message(send));
    // Acts as a barrier. Had one of the requests above been answered, call() would have picked up
    // that answer in place of its own. As requests are handled in turn, they are also finished
    // before the title is checked.
    EXPECT_EQ(client.call(get_window_info_request { own }), 0u);
    WCHAR title[32];
    GetWindowTextW(m_victim, title, 32);
    EXPECT_EQ(std::u16string(title), u"victim");
    EXPECT_TRUE(IsWindow(m_victim));
    expect_server_serves();
}

TEST_F(Server, AProgramLeavingMidwayTakesOnlyItsOwnWindows)
{
    // Declared outside the block so that the handle can still be checked after the client's
    // destructor has closed the connection.
    uint32_t raw_window = 0;
    {
        RawClient client;
        ASSERT_EQ(client.introduce(), 0u);
        create_window_request request {};
        request.style = 0x10000000;
        request.width = 30;
        request.height = 30;
        std::vector<uint8_t> block;
        ASSERT_EQ(client.call(request, RawClient::names(u"Leaving", u""), &block), 0u);
        create_window_reply created;
        std::memcpy(&created, block.data(), sizeof created);
        raw_window = created.handle;
        // The window has to be visible to this program first; otherwise the wait for its
        // disappearance would pass without proving anything.
        EXPECT_TRUE(FindWindowW(u"Leaving", nullptr));
        // Half a request, then gone.
        client.send_bytes(std::vector<uint8_t>(sizeof(Header) - 1, 0));
    }
    // Closing the socket is the only sign the server gets, with no destroy request, so the window
    // goes some time later and the test has to wait for it.
    EXPECT_TRUE(wait_until([] { return FindWindowW(u"Leaving", nullptr) == nullptr; }));
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(uintptr_t(raw_window))));
    expect_server_serves();
    auto windows = host::session::windows();
    ASSERT_FALSE(windows.is_error());
    // Fatal, because element 0 is read next. A size of 1 shows both that the leaving program's
    // window is gone and that the victim was kept.
    ASSERT_EQ(windows.value().size(), 1u);
    EXPECT_EQ(windows.value()[0].class_name, u"Victim");
}

} // namespace
