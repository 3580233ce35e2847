// Device contexts on windows: BeginPaint/EndPaint and GetDC/ReleaseDC hand out DCs of the drawing
// library that draw straight into the window's shared picture (a child window's into its top-level
// window's, at its place). Every text drawn through them is recorded and, when the DC is given back,
// handed to the server as the texts of that part of the window.
#include <map>

#include "host/api.h"
#include "rect_util.h"
#include "window.h"

#include "host/gdi.h"
#include "wingdi.h"

namespace window {

namespace {

struct DcSession final : host::gdi::TextSink {
    HWND hwnd { nullptr };
    HWND root { nullptr };
    std::shared_ptr<MappedSurface> surface; // keeps the picture mapped while the DC lives
    host::gdi::OwnedSurface scratch;        // for windows without a picture of their own
    POINT origin {};                        // the window's client area in the picture
    bool painting { false };
    RECT paint_rect {};                     // client coordinates
    RECT drawable {};                       // picture coordinates: where drawing can land
    std::vector<std::pair<RECT, std::u16string>> texts; // picture coordinates

    void text_drawn(const RECT& surface_rect, std::u16string_view text) override
    {
        texts.emplace_back(surface_rect, std::u16string(text));
    }
};

std::mutex g_sessions_lock;
std::map<HDC, std::unique_ptr<DcSession>> g_sessions;

// Opens a DC on a window's client area, drawing only inside `clip` (client coordinates).
HDC open_dc(HWND hwnd, const RECT* clip, bool painting)
{
    auto session = std::make_unique<DcSession>();
    session->hwnd = hwnd;
    session->painting = painting;
    RECT visible;
    {
        auto& state = State::the();
        std::lock_guard guard(state.lock);
        auto window = state.find(hwnd);
        if (!window)
            return nullptr;
        auto root = state.root_of(window, &session->origin);
        if (!root)
            return nullptr;
        session->root = root->handle;
        session->surface = root->surface;
        // A child draws only inside itself and each of its parents.
        visible = { 0, 0, window->width(), window->height() };
        POINT offset { 0, 0 };
        for (auto current = window; current && current->parent;) {
            offset.x += current->rect.left;
            offset.y += current->rect.top;
            auto parent = state.find(current->parent);
            if (!parent)
                break;
            visible = rect_intersection(visible, rect_offset(RECT { 0, 0, parent->width(), parent->height() }, -offset.x, -offset.y));
            current = parent;
        }
    }
    if (clip)
        visible = rect_intersection(visible, *clip);
    session->paint_rect = clip ? *clip : visible;
    session->drawable = rect_offset(visible, session->origin.x, session->origin.y);
    host::gdi::Surface target;
    if (session->surface) {
        target.pixels = session->surface->pixels();
        target.width = session->surface->width();
        target.height = session->surface->height();
        target.stride_pixels = session->surface->stride_pixels();
    } else {
        session->scratch = host::gdi::OwnedSurface(1, 1);
        target = session->scratch.surface();
        visible = {};
    }
    HDC hdc = host::gdi::create_surface_dc(target, session->origin, visible, session.get());
    if (!hdc)
        return nullptr;
    std::lock_guard guard(g_sessions_lock);
    g_sessions[hdc] = std::move(session);
    return hdc;
}

// Ends a DC; the texts drawn through it become the texts of the area it covered (the whole paint
// area for BeginPaint, the texts' own rectangles for GetDC).
bool close_dc(HWND hwnd, HDC hdc)
{
    std::unique_ptr<DcSession> session;
    {
        std::lock_guard guard(g_sessions_lock);
        auto it = g_sessions.find(hdc);
        if (it == g_sessions.end() || (hwnd && it->second->hwnd != hwnd))
            return false;
        session = std::move(it->second);
        g_sessions.erase(it);
    }
    host::gdi::delete_surface_dc(hdc);
    // A text clipped away entirely was never drawn: what is on screen there stays.
    std::erase_if(session->texts, [&](auto& entry) { return rect_empty(rect_intersection(entry.first, session->drawable)); });
    RECT painted {};
    if (session->painting)
        painted = rect_offset(session->paint_rect, session->origin.x, session->origin.y);
    for (auto& [rect, text] : session->texts)
        if (!session->painting)
            painted = rect_union(painted, rect);
    auto* connection = server_if_connected();
    if (!connection || !session->surface || (rect_empty(painted) && session->texts.empty()))
        return true;
    server::protocol::set_texts_request request {};
    request.handle = handle_value(session->root);
    request.left = painted.left;
    request.top = painted.top;
    request.right = painted.right;
    request.bottom = painted.bottom;
    server::protocol::DataWriter data;
    for (auto& [rect, text] : session->texts) {
        if (text.empty() || request.count >= server::protocol::max_texts)
            continue;
        std::u16string_view kept = std::u16string_view(text).substr(0, server::protocol::max_text_length);
        // FIXME: texts beyond what one message carries are left out of the screen's texts.
        if (data.size() + 20 + kept.size() * 2 > server::protocol::max_message - 256)
            break;
        data.i32(rect.left);
        data.i32(rect.top);
        data.i32(rect.right);
        data.i32(rect.bottom);
        data.u32(uint32_t(kept.size()));
        data.text(kept);
        ++request.count;
    }
    (void)connection->post(request, data.bytes());
    return true;
}

HDC screen_dc()
{
    // A private picture of the screen's size: a DC to make compatible DCs and bitmaps from.
    static host::gdi::OwnedSurface* screen = [] {
        auto* connection = server_if_connected();
        int width = connection ? int(connection->screen_width()) : 800;
        int height = connection ? int(connection->screen_height()) : 480;
        return new host::gdi::OwnedSurface(width, height);
    }();
    auto surface = screen->surface();
    return host::gdi::create_surface_dc(surface, POINT { 0, 0 }, surface.bounds(), nullptr);
}

COLORREF system_color(int index)
{
    switch (index) {
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_WINDOWTEXT:
    case COLOR_MENUTEXT:
    case COLOR_BTNTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_WINDOWFRAME:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
    case COLOR_ACTIVECAPTION:
        return RGB(0, 0, 128);
    case COLOR_BTNSHADOW:
    case COLOR_GRAYTEXT:
    case COLOR_INACTIVECAPTION:
        return RGB(128, 128, 128);
    case COLOR_BACKGROUND:
    case COLOR_APPWORKSPACE:
        return RGB(0, 128, 128);
    default:
        return RGB(192, 192, 192);
    }
}

}

bool erase_background(HWND hwnd, HDC hdc)
{
    HBRUSH brush;
    RECT client {};
    {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hwnd);
        if (!window || !window->window_class || !window->window_class->background)
            return false;
        brush = window->window_class->background;
        client = { 0, 0, window->width(), window->height() };
    }
    // A class background of COLOR_* + 1 stands for that system colour.
    auto value = reinterpret_cast<uintptr_t>(brush);
    if (value >= 1 && value <= COLOR_BTNTEXT + 1)
        brush = GetSysColorBrush(int(value - 1));
    return FillRect(hdc, &client, brush) != 0;
}

} // namespace window

using namespace window;

HDC BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint)
{
    API_ENTRY();
    if (!lpPaint)
        return host::fail(ERROR_INVALID_PARAMETER, nullptr);
    RECT update;
    bool erase;
    {
        std::lock_guard guard(State::the().lock);
        auto window = State::the().find(hWnd);
        if (!window || window->thread != current_thread_id())
            return host::fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
        update = window->update;
        erase = window->erase;
        window->update = {};
        window->erase = false;
    }
    *lpPaint = {};
    lpPaint->rcPaint = update;
    HDC hdc = open_dc(hWnd, &update, true);
    lpPaint->hdc = hdc;
    if (!hdc)
        return nullptr;
    lpPaint->fErase = TRUE;
    if (erase && !rect_empty(update))
        lpPaint->fErase = call_window_proc(hWnd, WM_ERASEBKGND, WPARAM(hdc), 0) ? FALSE : TRUE;
    else if (!erase)
        lpPaint->fErase = FALSE;
    return hdc;
}

BOOL EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint)
{
    API_ENTRY();
    if (!lpPaint)
        return FALSE;
    close_dc(hWnd, lpPaint->hdc);
    return TRUE;
}

HDC GetDC(HWND hWnd)
{
    API_ENTRY();
    if (!hWnd || hWnd == desktop_window())
        return screen_dc();
    HDC hdc = open_dc(hWnd, nullptr, false);
    if (!hdc)
        return host::fail(ERROR_INVALID_WINDOW_HANDLE, nullptr);
    return hdc;
}

HDC GetWindowDC(HWND hWnd)
{
    API_ENTRY();
    // Windows have no frame of their own: the window's DC is its client area's.
    return GetDC(hWnd);
}

int ReleaseDC(HWND hWnd, HDC hDC)
{
    API_ENTRY();
    if (close_dc(nullptr, hDC))
        return 1;
    return host::gdi::delete_surface_dc(hDC) ? 1 : 0;
}

DWORD GetSysColor(int nIndex)
{
    API_ENTRY();
    return system_color(nIndex);
}

HBRUSH GetSysColorBrush(int nIndex)
{
    API_ENTRY();
    static std::mutex lock;
    static std::map<int, HBRUSH> brushes;
    std::lock_guard guard(lock);
    auto& brush = brushes[nIndex];
    if (!brush)
        brush = CreateSolidBrush(system_color(nIndex));
    return brush;
}
