// The view's request handling, in-process on this program's throwaway device, over a loopback
// socket: each route, a missing or wrong token, bad input and oversized requests as one table (every
// refused request must leave the settings as they were), then the event stream as several viewers
// see it.
#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/device.h"
#include "host/gdi.h"
#include "host/session.h"
#include "host/settings.h"
#include "test_device.h"
#include "view_fixture.h"

namespace {

using namespace std::chrono_literals;
using devsim::view::ViewServer;
using test::ViewServerTest;

TEST(ViewToken, IsLongRandomAndComparedWhole)
{
    auto first = devsim::view::make_token();
    auto second = devsim::view::make_token();
    ASSERT_FALSE(first.is_error() || second.is_error());
    EXPECT_EQ(first.value().size(), 64u); // 256 bits in hexadecimal
    EXPECT_NE(first.value(), second.value());
    auto& token = first.value();
    EXPECT_TRUE(devsim::view::token_matches(token, token));
    // Same length and the same first 63 characters, so only a comparison that reaches the last
    // character refuses it. The swap between '0' and '1' makes sure that it really differs.
    std::string last_differs = token;
    last_differs.back() = last_differs.back() == '0' ? '1' : '0';
    for (auto& offered : { std::string(), token.substr(0, 63), token + "0", last_differs, second.value() })
        EXPECT_FALSE(devsim::view::token_matches(offered, token)) << offered;
}

// One row of the table. An empty `changed` means that the request must leave every setting alone,
// whether it is refused or simply changes nothing.
struct RequestCase {
    const char* what;
    const char* method; // GET or POST
    std::string path;   // "{T}" stands for the token
    std::string body;   // form fields for POST
    int status;
    std::map<std::string, std::string> changed; // settings the request changes; the rest stay
};

TEST_F(ViewServerTest, EachRouteTokenAndInput)
{
    const std::string long_body(5000, 'a');
    const std::string long_path = "/state?token={T}&pad=" + std::string(9000, 'p');
    const RequestCase cases[] = {
        { "page without token", "GET", "/", "", 403, {} },
        { "page with an empty token", "GET", "/?token=", "", 403, {} },
        { "page with a wrong token", "GET", "/?token=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
            "", 403, {} },
        { "page with the token cut short", "GET", "/?token={T}x", "", 403, {} },
        { "two different tokens", "GET", "/?token={T}&token=00", "", 403, {} },
        { "page", "GET", "/?token={T}", "", 200, {} },
        { "state", "GET", "/state?token={T}", "", 200, {} },
        { "screen", "GET", "/screen.png?token={T}", "", 200, {} },
        { "unknown route", "GET", "/etc/passwd?token={T}", "", 404, {} },
        { "traversal", "GET", "/../../state?token={T}", "", 404, {} },
        { "state through POST", "POST", "/state?token={T}", "", 404, {} },
        { "AC on", "POST", "/set?token={T}", "name=ac&value=on", 200, { { "ac", "on" } } },
        { "AC on without token", "POST", "/set", "name=ac&value=on", 403, {} },
        { "AC on with the token in the body only", "POST", "/set", "name=ac&value=on&token={T}", 403, {} },
        { "AC maybe", "POST", "/set?token={T}", "name=ac&value=maybe", 400, {} },
        { "cable on", "POST", "/set?token={T}", "name=cable&value=on", 200, { { "cable", "on" } } },
        { "power key held", "POST", "/set?token={T}", "name=powerkey&value=on", 200, { { "powerkey", "on" } } },
        { "USB client offered", "POST", "/set?token={T}", "name=usb-client&value=MtpClient", 200,
            { { "usb-client", "MtpClient" } } },
        { "USB client not offered", "POST", "/set?token={T}", "name=usb-client&value=Printer", 400, {} },
        { "Korean", "POST", "/set?token={T}", "name=lang&value=0x0412", 200, { { "lang", "0x0412" } } },
        { "language junk", "POST", "/set?token={T}", "name=lang&value=korean", 400, {} },
        { "power is not the page's", "POST", "/set?token={T}", "name=power&value=off", 400, {} },
        { "OEM string is not the page's", "POST", "/set?token={T}", "name=oem&value=x", 400, {} },
        { "unknown setting", "POST", "/set?token={T}", "name=nothing&value=on", 400, {} },
        { "setting named twice", "POST", "/set?token={T}", "name=ac&name=cable&value=on", 400, {} },
        { "no value", "POST", "/set?token={T}", "name=ac", 400, {} },
        { "oversized body", "POST", "/set?token={T}", "name=ac&value=on&pad=" + long_body, 413, {} },
        { "oversized address", "GET", long_path, "", 414, {} },
        { "press", "POST", "/pointer?token={T}", "action=press&x=10&y=20", 200, {} },
        { "release", "POST", "/pointer?token={T}", "action=release&x=799&y=479", 200, {} },
        { "press without token", "POST", "/pointer", "action=press&x=10&y=20", 403, {} },
        { "poke", "POST", "/pointer?token={T}", "action=poke&x=10&y=20", 400, {} },
        { "x past the edge", "POST", "/pointer?token={T}", "action=press&x=800&y=20", 400, {} },
        { "y past the edge", "POST", "/pointer?token={T}", "action=press&x=1&y=480", 400, {} },
        { "negative x", "POST", "/pointer?token={T}", "action=press&x=-1&y=20", 400, {} },
        { "x with a sign", "POST", "/pointer?token={T}", "action=press&x=+1&y=20", 400, {} },
        { "x in hexadecimal", "POST", "/pointer?token={T}", "action=press&x=0x10&y=20", 400, {} },
        { "huge x", "POST", "/pointer?token={T}", "action=press&x=99999999999&y=20", 400, {} },
        { "no y", "POST", "/pointer?token={T}", "action=press&x=1", 400, {} },
        { "pointer through GET", "GET", "/pointer?token={T}&action=press&x=1&y=1", "", 404, {} },
    };
    auto http = client();
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto& c = cases[index];
        auto expand = [&](std::string text) {
            for (size_t at; (at = text.find("{T}")) != std::string::npos;)
                text.replace(at, 3, m_token);
            return text;
        };
        auto before = test::settings_now();
        auto result = std::string(c.method) == "GET"
            ? http.Get(expand(c.path).c_str())
            : http.Post(expand(c.path).c_str(), expand(c.body), "application/x-www-form-urlencoded");
        ASSERT_TRUE(result) << "case " << index << " (" << c.what << "): no answer, " << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status) << "case " << index << " (" << c.what << "): " << result->body;
        auto expected = before;
        for (auto& [name, value] : c.changed)
            expected[name] = value;
        EXPECT_EQ(test::settings_now(), expected) << "case " << index << " (" << c.what << ")";
        if (result->status != 200) {
            EXPECT_FALSE(result->body.empty()) << "case " << index << " (" << c.what << "): a refusal says why";
        }
    }
}

TEST_F(ViewServerTest, ScreenIsTheScreencapPicture)
{
    auto result = client().Get(with_token("/screen.png").c_str());
    ASSERT_TRUE(result);
    ASSERT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "image/png");
    // The picture changes behind an unchanging address, so a stored copy would show an old screen.
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    auto file = test::device_root() / "screen.png";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before `read_png` opens it.
    std::ofstream(file, std::ios::binary) << result->body;
    auto picture = host::gdi::read_png(file);
    ASSERT_FALSE(picture.is_error()) << picture.error().text();
    // No program has a window here: the device's screen, all black, at its size.
    auto screen = host::session::capture();
    ASSERT_FALSE(screen.is_error());
    // The sizes must agree before the loops, which take their bounds from the captured screen and
    // use them on the picture too.
    ASSERT_EQ(picture.value().width(), screen.value().width);
    ASSERT_EQ(picture.value().height(), screen.value().height);
    // Samples every seventh row and column. On an 800 by 480 screen that is 115 by 69, or 7935
    // points instead of 384000.
    for (int y = 0; y < screen.value().height; y += 7) {
        for (int x = 0; x < screen.value().width; x += 7)
            ASSERT_EQ(picture.value().pixel(x, y), screen.value().at(x, y)) << x << "," << y;
    }
}

TEST_F(ViewServerTest, MemoryCardFromThePageMovesTheCard)
{
    auto http = client();
    auto card = test::device_root() / "fs" / "SD Card";
    auto out = http.Post(with_token("/set").c_str(), "name=sd&value=on", "application/x-www-form-urlencoded");
    ASSERT_TRUE(out && out->status == 200);
    // Put on the card while it is in. Switching sd off must take the whole folder away, and
    // switching it on again must bring this file back, which shows that the card is moved and not
    // created anew.
    std::ofstream(card / "song.mp3") << "la";
    out = http.Post(with_token("/set").c_str(), "name=sd&value=off", "application/x-www-form-urlencoded");
    ASSERT_TRUE(out && out->status == 200) << (out ? out->body : "");
    EXPECT_FALSE(std::filesystem::exists(card));
    EXPECT_EQ(host::settings::get("sd"), "off");
    out = http.Post(with_token("/set").c_str(), "name=sd&value=on", "application/x-www-form-urlencoded");
    ASSERT_TRUE(out && out->status == 200);
    EXPECT_TRUE(std::filesystem::exists(card / "song.mp3"));
}

// One viewer's event stream, read on its own thread until it is closed.
class Viewer {
public:
    Viewer(int port, const std::string& path)
        : m_client("127.0.0.1", port)
    {
        // Longer than the 30 seconds `wait_for` allows by default, so that a quiet stream is not
        // dropped while a test is still waiting on it.
        m_client.set_read_timeout(60, 0);
        m_thread = std::thread([this, path] {
            // This `Get` lasts as long as the stream and hands over each piece as it arrives.
            // Pieces need not match events, so they are gathered in `m_text` and searched there.
            // Returning false ends the request.
            m_client.Get(path.c_str(), [this](const char* data, size_t length) {
                std::lock_guard guard(m_lock);
                m_text.append(data, length);
                m_arrived.notify_all();
                return !m_closing;
            });
        });
    }
    ~Viewer() { close(); }

    // Waits until the stream holds `text`.
    bool wait_for(const std::string& text, std::chrono::seconds limit = 30s)
    {
        // Text that has already arrived counts, since the condition is tested before waiting and
        // `m_text` is never cleared. Wait for something the stream has not held before, or an old
        // event will satisfy it. Returns false when the limit passes.
        std::unique_lock lock(m_lock);
        return m_arrived.wait_for(lock, limit, [&] { return m_text.find(text) != std::string::npos; });
    }
    size_t count(const std::string& text)
    {
        std::lock_guard guard(m_lock);
        size_t found = 0;
        for (size_t at = m_text.find(text); at != std::string::npos; at = m_text.find(text, at + 1))
            ++found;
        return found;
    }
    // The page closed: its connection goes.
    void close()
    {
        {
            // The lock is held for the flag alone. The receiver takes it for each piece, so
            // joining the thread with it held could deadlock.
            std::lock_guard guard(m_lock);
            m_closing = true;
        }
        // The flag is only looked at when data arrives. Stopping the client also ends a `Get` that
        // is waiting on a silent stream.
        m_client.stop();
        // `close()` may run twice, once from the test and once from the destructor; the second
        // time there is nothing left to join.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::string m_text;
    bool m_closing { false };
    httplib::Client m_client;
    std::thread m_thread;
};

TEST_F(ViewServerTest, EventsReachEveryViewerAndAClosedOneStopsNothing)
{
    // Held by pointer so that this viewer can be destroyed in mid-test while the other stays
    // connected.
    auto first = std::make_unique<Viewer>(m_port, with_token("/events"));
    Viewer second(m_port, with_token("/events"));
    for (auto* viewer : { first.get(), &second }) {
        // Waiting for the opening events on both streams makes sure that both viewers are
        // connected before anything changes. The second text also fixes the order of the first two
        // settings, power and then ac.
        EXPECT_TRUE(viewer->wait_for("event: screen\ndata: 1\n\n"));
        EXPECT_TRUE(viewer->wait_for("event: state\ndata: {\"settings\":{\"power\":\"on\",\"ac\":\"off\""));
    }
    // A change made elsewhere (devsim set, a program) reaches both.
    ASSERT_FALSE(host::settings::set("cable", "on").is_error());
    EXPECT_TRUE(first->wait_for("\"cable\":\"on\""));
    EXPECT_TRUE(second.wait_for("\"cable\":\"on\""));
    first->close();
    first.reset();
    // The one left still sees changes, these made through the page.
    auto out = client().Post(with_token("/set").c_str(), "name=ac&value=on", "application/x-www-form-urlencoded");
    ASSERT_TRUE(out && out->status == 200);
    EXPECT_TRUE(second.wait_for("\"ac\":\"on\""));
    // The screen did not change (no program has a window): it was sent once.
    EXPECT_EQ(second.count("event: screen"), 1u);
}

TEST_F(ViewServerTest, EventsWithoutTokenAreRefused)
{
    // A plain `Get` returns only when the response is complete, so the refusal must end instead of
    // holding the stream open. The viewer count shows that the refused request was not taken in as
    // a viewer.
    auto result = client().Get("/events?token=nope");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 403);
    EXPECT_EQ(m_server->viewers(), 0);
}

} // namespace
