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
//   POST /upload      a file dropped on the page: name, size, folder (for files that are neither a
//                     package nor a clip); the body is its first chunk (uploads.h). Answers JSON:
//                     id, kind, path, written, done
//   POST /upload/chunk   id, offset; the body is the next chunk. Answers JSON: written, done
//   POST /upload/cancel  id: what the upload wrote is removed
//   POST /boot, /cut-power       `devsim boot`, `devsim cut-power`; the answer is what they printed
//   POST /fault/add   point, nth, count, cut (on|off): `devsim fault add`
//   POST /fault/remove   id: `devsim fault remove`
//   POST /record      seconds (1-10): `devsim record` for that long; the answer is a zip of the pictures
//   POST /script/start, /script/stop   the session recorder (session_script.h)
//   GET  /script.sh   the recorded session as a shell script
// Bad input is 400 with one line saying why, oversized requests 413 or 414, and nothing changes.
// Every request passes the gate first (request_gate.h): the token, a deadline and caps for the
// request head.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/error.h"

namespace devsim::view {

class GatedServer;
class DevsimChildren;
class SessionScript;
class Uploads;

// Every route the view serves, each behind the token (the tests try every one without it).
struct Route {
    const char* method;
    const char* path;
};
inline constexpr Route k_routes[] = {
    { "GET", "/" },
    { "GET", "/events" },
    { "GET", "/screen.png" },
    { "GET", "/state" },
    { "POST", "/pointer" },
    { "POST", "/set" },
    { "POST", "/upload" },
    { "POST", "/upload/chunk" },
    { "POST", "/upload/cancel" },
    { "POST", "/boot" },
    { "POST", "/cut-power" },
    { "POST", "/fault/add" },
    { "POST", "/fault/remove" },
    { "POST", "/record" },
    { "POST", "/script/start" },
    { "POST", "/script/stop" },
    { "GET", "/script.sh" },
};

struct ViewOptions {
    // The devsim binary the page's buttons and dropped clips run (the view's own binary).
    std::filesystem::path devsim;
    // The largest file the page may drop.
    uint64_t upload_limit { 512ull << 20 };
    // How long a client has for its request head (request_gate.h).
    std::chrono::milliseconds head_deadline { 10000 };
};

// The chunks the page cuts a dropped file into.
inline constexpr size_t k_upload_chunk = 1 << 20;

// The one line every request without the token gets.
inline constexpr const char* k_token_refusal = "this address needs the token devsim view printed";

// A fresh token from the kernel's random source: 256 bits as 64 hexadecimal digits.
host::ErrorOr<std::string> make_token();

// True when `offered` is `token`, compared without leaking through its timing where they differ.
bool token_matches(std::string_view offered, std::string_view token);

class ViewServer {
public:
    // Viewers watching at once; a further one is turned away (503) so the page's own requests
    // always find a thread.
    static constexpr int k_max_viewers = 16;

    explicit ViewServer(std::string token, ViewOptions options = {});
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
    // Connections whose request head is still arriving.
    size_t waiting_heads() const;

private:
    struct Picture {
        uint64_t version { 0 };
        std::shared_ptr<const std::vector<uint8_t>> png;
    };

    void install_routes();
    void install_console_routes();
    // A line in the page's log (the view's own: uploads, commands run, playbacks).
    void say(const std::string& line);
    // `devsim ARGS...` from the page: run, its lines in the page's log, recorded in the session.
    host::ErrorOr<int> run_devsim(const std::vector<std::string>& args, std::string* output = nullptr);
    // A dropped clip, played as `devsim play` plays it, in the background.
    void play(const std::u16string& path);
    std::string view_json();
    void watch();
    // Takes the screen now; a new version when it differs from the last one taken.
    void take_screen();
    void take_state();
    Picture latest_picture();

    std::string m_token;
    std::unique_ptr<GatedServer> m_http;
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

    ViewOptions m_options;
    std::unique_ptr<Uploads> m_uploads;
    std::unique_ptr<SessionScript> m_script;
    std::mutex m_console_lock;
    std::deque<std::string> m_console;
    std::string m_playing;     // the clip playing now, "" when none
    pid_t m_player { 0 };
    // Declared last, so ended first: the playback's thread waits for its child, which is ended
    // before the thread is joined.
    std::vector<std::jthread> m_background;
    std::unique_ptr<DevsimChildren> m_children;
};

} // namespace devsim::view
