// The view's HTTP side on cpp-httplib behind the request gate (request_gate.h): a token checked before
// any header is read and again before any route, small requests only, one watcher thread that takes the screen while someone watches and pushes what changed to every open
// event stream.
#include "view/view_server.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <httplib.h>

#include "host/device.h"
#include "host/gdi.h"
#include "host/session.h"
#include "host/settings.h"
#include "lcdc/scanout.h"
#include "host/text.h"
#include "view/device_settings.h"
#include "view/http_answers.h"
#include "view/devsim_child.h"
#include "view/request_gate.h"
#include "view/session_script.h"
#include "view/uploads.h"
#include "view/view_state.h"

namespace devsim::view {

extern const char* const k_page_html;

namespace {

using namespace std::chrono_literals;

// A steady rate while the screen changes: a picture at most every 100 ms.
constexpr auto k_screen_period = 100ms;
// The programs, settings and log change less often and cost a database read each time.
constexpr int k_state_every = 5; // screen periods
// An idle event stream says it is still there this often, so a dead viewer is found.
constexpr auto k_keep_alive = 15s;
// Nothing the page sends is larger than a few short form fields.
constexpr size_t k_max_body = 4096;

// The settings the page changes; the rest stay with `devsim set`.
constexpr std::string_view k_page_settings[] = { "ac", "cable", "powerkey", "sd", "usb-client", "lang" };


// A screen coordinate as the page sends it: decimal digits only, inside the screen.
std::optional<int> coordinate(const std::string& text, int limit)
{
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value >= limit)
        return std::nullopt;
    return value;
}


bool offered_usb_client(const std::string& name)
{
    std::string clients = host::settings::get("usb-clients");
    size_t start = 0;
    while (start <= clients.size()) {
        size_t end = clients.find(',', start);
        if (end == std::string::npos)
            end = clients.size();
        if (clients.compare(start, end - start, name) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

} // namespace

host::ErrorOr<std::string> make_token()
{
    uint8_t bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return host::Error::from_errno(errno, "no random numbers for the token");
        got += size_t(n);
    }
    std::string token;
    for (uint8_t byte : bytes) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        token += hex;
    }
    return token;
}

bool token_matches(std::string_view offered, std::string_view token)
{
    // The length is no secret (every token has the same); the bytes are compared all the way.
    if (offered.size() != token.size())
        return false;
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < token.size(); ++i)
        difference = difference | uint8_t(offered[i] ^ token[i]);
    return difference == 0;
}

namespace {

// The token as one query parameter of a request target; the library checks it again on the
// parameters it decodes, so a target must pass both.
bool target_has_token(std::string_view target, std::string_view token)
{
    size_t query = target.find('?');
    if (query == std::string_view::npos)
        return false;
    std::string_view rest = target.substr(query + 1);
    int found = 0;
    bool matches = false;
    while (!rest.empty()) {
        size_t end = std::min(rest.find('&'), rest.size());
        std::string_view field = rest.substr(0, end);
        size_t equals = std::min(field.find('='), field.size());
        if (field.substr(0, equals) == "token") {
            ++found;
            matches = equals < field.size() && token_matches(field.substr(equals + 1), token);
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return found == 1 && matches;
}

GateLimits gate_limits(const ViewOptions& options)
{
    GateLimits limits;
    limits.head_deadline = options.head_deadline;
    return limits;
}

} // namespace

ViewServer::ViewServer(std::string token, ViewOptions options)
    : m_token(std::move(token))
    , m_http(std::make_unique<GatedServer>(
          gate_limits(options), [this](std::string_view target) { return target_has_token(target, m_token); }, k_token_refusal,
          [](std::string_view path) { return path == "/upload" || path == "/upload/chunk" ? k_upload_chunk : k_max_body; }))
    , m_options(std::move(options))
    , m_uploads(std::make_unique<Uploads>())
    , m_script(std::make_unique<SessionScript>())
    , m_children(std::make_unique<DevsimChildren>(m_options.devsim, host::device_root()))
{
    // Each open event stream holds a thread; the page's other requests need some of their own.
    m_http->new_task_queue = [] { return new httplib::ThreadPool(k_max_viewers + 8); };
    // Each route's own limit is the gate's; this is the largest of them.
    m_http->set_payload_max_length(k_upload_chunk);
    m_http->set_read_timeout(5, 0);
    m_http->set_keep_alive_timeout(2);
    m_http->set_default_headers({
        { "Cache-Control", "no-store" },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "X-Frame-Options", "DENY" },
        { "Content-Security-Policy",
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src 'self' blob:; "
            "connect-src 'self'; frame-ancestors 'none'" },
    });
    install_routes();
}

size_t ViewServer::waiting_heads() const { return m_http->waiting(); }

ViewServer::~ViewServer()
{
    stop();
    if (m_watcher.joinable())
        m_watcher.join();
}

host::ErrorOr<int> ViewServer::bind(int port)
{
    int bound = port == 0 ? m_http->bind_to_any_port("127.0.0.1") : (m_http->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0)
        return host::Error::win32(ERROR_BUSY,
            "cannot listen on 127.0.0.1:" + std::to_string(port) + " (in use?)");
    m_port = bound;
    return bound;
}

std::string ViewServer::address() const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/?token=" + m_token;
}

void ViewServer::run()
{
    m_watcher = std::thread([this] {
        watch();
        // A stop that came before the listening loop began found nothing to stop: repeated until
        // the loop has ended.
        while (!m_listening_ended.load()) {
            m_http->stop();
            std::this_thread::sleep_for(20ms);
        }
    });
    m_http->listen_after_bind();
    m_listening_ended = true;
    stop();
    m_watcher.join();
}

void ViewServer::stop()
{
    {
        std::lock_guard guard(m_lock);
        if (m_stopping)
            return;
        m_stopping = true;
    }
    m_changed.notify_all();
    m_http->stop();
}

void ViewServer::take_screen()
{
    // One taker at a time, so versions follow the order the pictures were taken in.
    std::lock_guard taking(m_take_lock);
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    {
        std::lock_guard guard(m_device_lock);
        auto screen = devices::lcdc::capture_output();
        if (screen.is_error())
            return;
        width = screen.value().width;
        height = screen.value().height;
        pixels = std::move(screen.value().pixels);
        // The same picture again is no news.
        if (!m_last_pixels.empty() && pixels == m_last_pixels)
            return;
        m_last_pixels = pixels;
    }
    host::gdi::Surface surface { pixels.data(), width, height, width };
    auto png = host::gdi::encode_png(surface);
    if (png.is_error())
        return;
    {
        std::lock_guard guard(m_lock);
        m_picture.png = std::make_shared<const std::vector<uint8_t>>(png.release_value());
        ++m_picture.version;
    }
    m_changed.notify_all();
}

void ViewServer::take_state()
{
    std::string state;
    {
        std::lock_guard guard(m_device_lock);
        state = state_json(view_json());
    }
    {
        std::lock_guard guard(m_lock);
        if (state == m_state)
            return;
        m_state = std::move(state);
        ++m_state_version;
    }
    m_changed.notify_all();
}

ViewServer::Picture ViewServer::latest_picture()
{
    // While someone watches, the watcher keeps the picture fresh; otherwise it is taken now.
    {
        std::lock_guard guard(m_lock);
        if (m_picture.png && m_viewers.load() > 0)
            return m_picture;
    }
    take_screen();
    std::lock_guard guard(m_lock);
    return m_picture;
}

void ViewServer::watch()
{
    for (int tick = 0;; ++tick) {
        {
            // Nobody watching: nothing is taken.
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_stopping || m_viewers.load() > 0; });
            if (m_stopping)
                return;
        }
        take_screen();
        if (tick % k_state_every == 0) {
            for (auto& path : m_uploads->cancel_idle(std::chrono::steady_clock::now()))
                say("abandoned, nothing left behind: " + host::to_utf8(path));
            take_state();
        }
        std::unique_lock lock(m_lock);
        m_changed.wait_for(lock, k_screen_period, [&] { return m_stopping; });
        if (m_stopping)
            return;
    }
}

void ViewServer::install_routes()
{
    m_http->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        auto token = single(request, "token");
        if (!token || !token_matches(*token, m_token)) {
            refuse(response, 403, k_token_refusal);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // Refusals the library makes itself (no such route, a request too large or malformed) say why
    // in one line as ours do.
    m_http->set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        const char* why = "refused";
        switch (response.status) {
        case 400:
            why = "malformed request";
            break;
        case 404:
            why = "no such page here";
            break;
        case 413:
            why = "request too large";
            break;
        case 414:
            why = "address too long";
            break;
        }
        refuse(response, response.status, why);
        return httplib::Server::HandlerResponse::Handled;
    }));

    m_http->Get("/", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(k_page_html, "text/html; charset=utf-8");
    });

    m_http->Get("/screen.png", [this](const httplib::Request&, httplib::Response& response) {
        auto picture = latest_picture();
        if (!picture.png)
            return refuse(response, 503, "the screen cannot be read now");
        response.set_header("X-Screen-Version", std::to_string(picture.version));
        response.set_content(reinterpret_cast<const char*>(picture.png->data()), picture.png->size(), "image/png");
    });

    m_http->Get("/state", [this](const httplib::Request&, httplib::Response& response) {
        std::string state;
        {
            std::lock_guard guard(m_device_lock);
            state = state_json(view_json());
        }
        response.set_content(state, "application/json");
    });

    m_http->Get("/events", [this](const httplib::Request&, httplib::Response& response) {
        if (m_viewers.fetch_add(1) >= k_max_viewers) {
            m_viewers.fetch_sub(1);
            return refuse(response, 503, "too many viewers");
        }
        m_changed.notify_all(); // the watcher starts, if it rested
        struct Seen {
            uint64_t screen { 0 };
            uint64_t state { 0 };
        };
        auto seen = std::make_shared<Seen>();
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen](size_t, httplib::DataSink& sink) {
                std::string out;
                {
                    std::unique_lock lock(m_lock);
                    m_changed.wait_for(lock, k_keep_alive, [&] {
                        return m_stopping || m_picture.version != seen->screen || m_state_version != seen->state;
                    });
                    if (m_stopping)
                        return false;
                    if (m_state_version != seen->state) {
                        seen->state = m_state_version;
                        out += "event: state\ndata: " + m_state + "\n\n";
                    }
                    if (m_picture.version != seen->screen) {
                        seen->screen = m_picture.version;
                        out += "event: screen\ndata: " + std::to_string(seen->screen) + "\n\n";
                    }
                }
                if (out.empty())
                    out = ": still here\n\n";
                // A viewer that closed its page fails this write, which ends its stream only.
                return sink.write(out.data(), out.size());
            },
            [this](bool) { m_viewers.fetch_sub(1); });
    });

    m_http->Post("/pointer", [this](const httplib::Request& request, httplib::Response& response) {
        auto action = single(request, "action");
        auto x_text = single(request, "x");
        auto y_text = single(request, "y");
        if (!action || !x_text || !y_text)
            return refuse(response, 400, "pointer takes action, x and y once each");
        if (*action != "press" && *action != "release")
            return refuse(response, 400, "action is press or release");
        std::lock_guard guard(m_device_lock);
        int width = int(host::settings::get_number("screen-width"));
        int height = int(host::settings::get_number("screen-height"));
        auto x = coordinate(*x_text, width);
        auto y = coordinate(*y_text, height);
        if (!x || !y)
            return refuse(response, 400,
                "x and y are whole numbers inside the " + std::to_string(width) + "x" + std::to_string(height) + " screen");
        auto kind = *action == "press" ? host::session::PointerAction::Press : host::session::PointerAction::Release;
        auto now = std::chrono::steady_clock::now();
        // What the finger lands on, for the session script: looked at before the tap changes it.
        std::optional<std::string> text;
        if (m_script->recording()) {
            auto windows = host::session::windows();
            auto texts = host::session::texts();
            if (!windows.is_error() && !texts.is_error())
                text = text_at(windows.value(), texts.value(), *x, *y);
        }
        auto handle = host::session::pointer(kind, *x, *y);
        if (handle.is_error())
            return refuse(response, 500, handle.error().text());
        if (kind == host::session::PointerAction::Press)
            m_script->press(now, *x, *y, text);
        else
            m_script->release(now, *x, *y, text);
        response.set_content(host::session::format_handle(handle.value()) + "\n", "text/plain");
    });

    m_http->Post("/set", [this](const httplib::Request& request, httplib::Response& response) {
        auto name = single(request, "name");
        auto value = single(request, "value");
        if (!name || !value)
            return refuse(response, 400, "set takes name and value once each");
        bool known = false;
        for (auto shown : k_page_settings)
            known = known || *name == shown;
        if (!known)
            return refuse(response, 400, "the page changes ac, cable, powerkey, sd, usb-client and lang only");
        std::lock_guard guard(m_device_lock);
        if (*name == "usb-client" && !offered_usb_client(*value))
            return refuse(response, 400, "the port offers " + host::settings::get("usb-clients") + ", not '" + *value + "'");
        auto changed = change_setting(*name, *value);
        if (changed.is_error())
            return refuse(response, changed.error().code() == ERROR_BAD_COMMAND ? 400 : 500, changed.error().text());
        m_script->command(std::chrono::steady_clock::now(), { "set", *name, *value });
        response.set_content(host::settings::get(*name) + "\n", "text/plain");
    });
    install_console_routes();
    // Every viewer sees a change at once, not at the next look at the state.
    m_http->set_post_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        if (request.path == "/set" && response.status == 200)
            take_state();
    });
}

} // namespace devsim::view
