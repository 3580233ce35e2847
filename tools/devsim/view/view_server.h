// The server behind `devsim view`: the device's screen, hardware and debug output on a page in a
// web browser, on the loopback interface only.
//
// Routes (every request carries the run's token as `?token=`; without it, or with a wrong one, 403
// and nothing else happens):
//   GET  /            the page (view_page.cpp)
//   GET  /events      Server-Sent Events: `screen` (data: the screen's version, whenever it changed,
//                     at most ten a second) and `state` (data: the state as JSON, whenever it changed)
//   GET  /screen.png  the screen as `devsim screencap` writes it, the latest version
//   GET  /state       the state as JSON: power, the hardware settings, running programs, log tail
//   POST /pointer     action=press|release, x, y: the finger, as `devsim press` and `release`
//   POST /set         name, value: ac, cable, powerkey, sd (on|off), usb-client (one the port
//                     offers), lang (a language identifier), checked as `devsim set` checks them
// Bad input is 400 with one line saying why, oversized requests 413 or 414, and nothing changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"

namespace httplib {
class Server;
}

namespace devsim::view {

// A fresh token from the kernel's random source: 256 bits as 64 hexadecimal digits.
host::ErrorOr<std::string> make_token();

// True when `offered` is `token`, compared without leaking through its timing where they differ.
bool token_matches(std::string_view offered, std::string_view token);

class ViewServer {
public:
    // Viewers watching at once; a further one is turned away (503) so the page's own requests
    // always find a thread.
    static constexpr int k_max_viewers = 16;

    explicit ViewServer(std::string token);
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds 127.0.0.1:port (0: any free port) and returns the port bound.
    host::ErrorOr<int> bind(int port);
    // Serves until stop() is called (from another thread or a signal watcher).
    void run();
    void stop();

    // "http://127.0.0.1:PORT/?token=..." once bound.
    std::string address() const;
    int viewers() const { return m_viewers.load(); }

private:
    struct Picture {
        uint64_t version { 0 };
        std::shared_ptr<const std::vector<uint8_t>> png;
    };

    void install_routes();
    void watch();
    // Takes the screen now; a new version when it differs from the last one taken.
    void take_screen();
    void take_state();
    Picture latest_picture();

    std::string m_token;
    std::unique_ptr<httplib::Server> m_http;
    int m_port { 0 };

    // Device calls come from the watcher and the request threads: one at a time.
    std::mutex m_device_lock;
    std::mutex m_take_lock;
    std::vector<uint32_t> m_last_pixels;

    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_stopping { false };
    Picture m_picture;
    uint64_t m_state_version { 0 };
    std::string m_state;
    std::atomic<int> m_viewers { 0 };
    std::atomic<bool> m_listening_ended { false };
    std::thread m_watcher;
};

} // namespace devsim::view
