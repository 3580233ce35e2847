/*
 * Keeps the device's windows and answers the programs' requests about them. WindowTable owns the
 * windows in numbered slots and holds the z-order and the foreground handle, while each Client
 * lists the handles that belong to its program. Handlers that change an existing window look it up
 * with find_own; the lookups and queries see the windows of every program. A window enters the
 * table and its client's list in handle_create_window and leaves both through destroy_tree,
 * whether the program asks for it or its connection goes. Only top-level windows have a place in
 * the z-order and a surface, whose descriptor travels in the reply's extra.
 */
#include "window.h"

#include <algorithm>

#include "client.h"
#include "handlers.h"
#include "host/text.h"

namespace server {

using namespace protocol;
using host::Error;
using host::ErrorOr;

// The style bits the server acts on (the rest it only keeps for whoever asks).
static constexpr uint32_t style_child = 0x40000000;
static constexpr uint32_t style_visible = 0x10000000;
static constexpr uint32_t style_disabled = 0x08000000;
static constexpr uint32_t ex_style_topmost = 0x00000008;

bool Window::visible() const { return style & style_visible; }
// The bit says disabled, so a style of 0 is a window that is enabled but not visible.
bool Window::enabled() const { return !(style & style_disabled); }
bool Window::topmost() const { return ex_style & ex_style_topmost; }

WindowTable& WindowTable::the()
{
    static WindowTable table;
    return table;
}

// A handle is generation << 16 | slot: a handle kept after its window went names nothing, even
// when the slot serves a new window.
Window* WindowTable::find(uint32_t handle)
{
    uint32_t index = handle & 0xFFFF;
    uint32_t generation = handle >> 16;
    // Slot 0 is never given out, which leaves handle 0 free to mean "no window" for parents, the
    // foreground and replies.
    if (index == 0 || index >= m_slots.size())
        return nullptr;
    auto& slot = m_slots[index];
    if (!slot.window || slot.generation != generation)
        return nullptr;
    return slot.window.get();
}

Window* WindowTable::find_own(Client& client, uint32_t handle)
{
    // A live window of another program gives the same nullptr as a dead handle, so callers answer
    // both alike.
    if (!client.owns(handle))
        return nullptr;
    return find(handle);
}

// Reuses a freed slot before growing the table, and gives 0 once slots 1 to 0xFFFF are all taken.
// The slot stays empty until add() fills it, and find() returns nullptr for its handle until then.
uint32_t WindowTable::allocate_handle()
{
    if (m_slots.empty())
        m_slots.resize(1);
    uint16_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        if (m_slots.size() > 0xFFFF)
            return 0;
        index = uint16_t(m_slots.size());
        m_slots.emplace_back();
    }
    auto& slot = m_slots[index];
    // Steps 0 to 1, 1 to 2 and 0x7FFF back to 1, so the generation in a handle is never 0. Slot 5
    // first gives 0x00010005, and 0x00020005 after it is freed and taken again.
    slot.generation = uint16_t(slot.generation % 0x7FFF + 1);
    return uint32_t(slot.generation) << 16 | index;
}

// The window's handle must come from allocate_handle, because its low half picks the slot. The
// window is stored before place() runs, since place() looks it up by handle.
Window& WindowTable::add(std::unique_ptr<Window> window)
{
    uint32_t handle = window->handle;
    auto& slot = m_slots[handle & 0xFFFF];
    slot.window = std::move(window);
    if (!slot.window->parent)
        place(handle, true);
    return *slot.window;
}

void WindowTable::remove(uint32_t handle)
{
    uint32_t index = handle & 0xFFFF;
    if (!find(handle))
        return;
    // Only the window goes; the slot keeps its generation, so the next allocate_handle counts on
    // from it and the old handle stops matching.
    m_slots[index].window.reset();
    m_free.push_back(uint16_t(index));
    std::erase(m_z_order, handle);
    // No other window is promoted: the foreground stays 0 until a request sets it.
    if (m_foreground == handle)
        m_foreground = 0;
}

void WindowTable::place(uint32_t handle, bool top_of_band)
{
    Window* window = find(handle);
    if (!window || window->parent)
        return;
    // Taken out before the searches below, so the window is not listed twice and its own top-most
    // bit, which may just have changed, cannot mislead them.
    std::erase(m_z_order, handle);
    // Top-most windows form the upper band; a window moves only within its own band.
    bool topmost = window->topmost();
    // With the others standing as top-most, top-most, ordinary, an ordinary window goes in at
    // index 2 (top) or 3 (bottom), and a top-most one at 0 or 2.
    auto band_start = m_z_order.begin();
    if (!topmost)
        band_start = std::find_if(m_z_order.begin(), m_z_order.end(), [&](uint32_t h) { return !find(h)->topmost(); });
    auto band_end = std::find_if(band_start, m_z_order.end(), [&](uint32_t h) { return find(h)->topmost() != topmost; });
    m_z_order.insert(top_of_band ? band_start : band_end, handle);
}

namespace {

ErrorOr<void> check_rect(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Refusing negative sizes here is what lets make_surface cast width and height to unsigned.
    if (width < 0 || height < 0 || width > max_window_extent || height > max_window_extent)
        return Error::win32(ERROR_INVALID_PARAMETER, "window size out of range");
    if (x < -max_window_position || x > max_window_position || y < -max_window_position || y > max_window_position)
        return Error::win32(ERROR_INVALID_PARAMETER, "window position out of range");
    return {};
}

// The whole payload is the title, in 16-bit units with no length in front: 6 bytes are 3 units, 7
// bytes are refused.
ErrorOr<std::u16string> read_title(std::span<const uint8_t> data)
{
    if (data.size() % 2 || data.size() / 2 > max_title_length)
        return Error::win32(ERROR_INVALID_PARAMETER, "bad title");
    DataReader reader(data);
    return reader.text(data.size() / 2).value_or(u"");
}

// Gives a top-level window the surface its size needs (none for an empty one).
ErrorOr<void> make_surface(Window& window)
{
    // The window lets go of its old surface first, so it has none if it is now empty or if
    // creating the new one fails.
    window.surface.reset();
    if (window.parent || window.width == 0 || window.height == 0)
        return {};
    window.surface = TRY(Surface::create(uint32_t(window.width), uint32_t(window.height)));
    return {};
}

// Destroys the children before the window itself. Searching the client's own windows is enough,
// because handle_create_window accepts only a parent of the same program.
void destroy_tree(Client& client, uint32_t handle)
{
    auto& table = WindowTable::the();
    // Collected first, because each recursive call erases from client.windows() and would disturb
    // a loop still running over it.
    std::vector<uint32_t> children;
    for (uint32_t own : client.windows())
        if (auto* w = table.find(own); w && w->parent == handle)
            children.push_back(own);
    for (uint32_t child : children)
        destroy_tree(client, child);
    client.windows().erase(handle);
    // Called while the window is still in the table, though already gone from the client's list.
    input_window_gone(handle);
    table.remove(handle);
}

}

ErrorOr<create_window_reply> handle_create_window(Client& client, const create_window_request& request,
    std::span<const uint8_t> data, ReplyExtra& extra)
{
    auto& table = WindowTable::the();
    TRY(check_rect(request.x, request.y, request.width, request.height));
    auto names = read_class_and_title(data);
    if (!names || names->first.empty() || names->first.size() > max_name_length || names->second.size() > max_title_length)
        return Error::win32(ERROR_INVALID_PARAMETER, "bad class name or title");
    if (request.parent && !table.find_own(client, request.parent))
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE, "parent is not one of the program's windows");
    // The opposite case, a parent without the child bit, is accepted: the table treats a window as
    // a child by its parent handle, not by its style.
    if (!request.parent && (request.style & style_child))
        return Error::win32(ERROR_INVALID_PARAMETER, "child window without a parent");
    if (client.windows().size() >= max_windows_per_program)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "too many windows");

    auto window = std::make_unique<Window>();
    window->handle = 0;
    window->client = client.id();
    window->parent = request.parent;
    window->thread = request.thread;
    window->class_name = std::move(names->first);
    window->title = std::move(names->second);
    window->style = request.style;
    window->ex_style = request.ex_style;
    window->x = request.x;
    window->y = request.y;
    window->width = request.width;
    window->height = request.height;
    // The surface comes before the handle, so a failure here returns without having taken a slot
    // that no window would ever fill or free.
    TRY(make_surface(*window));
    window->handle = table.allocate_handle();
    if (!window->handle)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "no window handles left");
    Window& added = table.add(std::move(window));
    client.windows().insert(added.handle);

    create_window_reply reply {};
    reply.handle = added.handle;
    // Child windows and windows without an area have no surface, so has_surface stays 0 and no
    // descriptor is set. Otherwise the surface still owns the descriptor and closes it when
    // destroyed.
    if (added.surface) {
        reply.has_surface = 1;
        reply.stride = added.surface->stride();
        extra.fd = added.surface->fd();
    }
    return reply;
}

ErrorOr<destroy_window_reply> handle_destroy_window(Client& client, const destroy_window_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    if (!WindowTable::the().find_own(client, request.handle))
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    destroy_tree(client, request.handle);
    return destroy_window_reply {};
}

ErrorOr<set_window_rect_reply> handle_set_window_rect(Client& client, const set_window_rect_request& request,
    std::span<const uint8_t>, ReplyExtra& extra)
{
    Window* window = WindowTable::the().find_own(client, request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    TRY(check_rect(request.x, request.y, request.width, request.height));
    bool resized = request.width != window->width || request.height != window->height;
    window->x = request.x;
    window->y = request.y;
    window->width = request.width;
    window->height = request.height;
    set_window_rect_reply reply {};
    // A move alone keeps the surface and the texts and answers has_surface 0. After a resize, 0
    // means that the window has no surface at all.
    if (resized) {
        // The old picture does not fit the new size; the program repaints the whole window.
        window->texts.clear();
        TRY(make_surface(*window));
        if (window->surface) {
            reply.has_surface = 1;
            reply.stride = window->surface->stride();
            extra.fd = window->surface->fd();
        }
    }
    return reply;
}

ErrorOr<set_window_style_reply> handle_set_window_style(Client& client, const set_window_style_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    auto& table = WindowTable::the();
    Window* window = table.find_own(client, request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    // Only a change of the bit is refused. The parent is fixed at creation, and with it whether
    // the window has a place in the z-order.
    if ((request.style & style_child) != (window->style & style_child))
        return Error::win32(ERROR_INVALID_PARAMETER, "a window cannot change between child and top-level");
    bool band_changed = (request.ex_style & ex_style_topmost) != (window->ex_style & ex_style_topmost);
    window->style = request.style;
    window->ex_style = request.ex_style;
    // Has to follow the assignment of ex_style, because place() reads the new bit to choose the
    // band. The window arrives at the top of that band; for a child the call does nothing.
    if (band_changed)
        table.place(window->handle, true);
    // A window that is not visible cannot stay in the foreground through a style change.
    if (!window->visible() && table.foreground() == window->handle)
        table.set_foreground(0);
    return set_window_style_reply {};
}

ErrorOr<set_window_z_reply> handle_set_window_z(Client& client, const set_window_z_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    auto& table = WindowTable::the();
    Window* window = table.find_own(client, request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    if (window->parent)
        return Error::win32(ERROR_INVALID_PARAMETER, "child windows have no place of their own");
    switch (ZPlace(request.place)) {
    case ZPlace::Top:
        table.place(window->handle, true);
        break;
    case ZPlace::Bottom:
        table.place(window->handle, false);
        break;
    case ZPlace::Foreground:
        // Raises the window within its band only, so an ordinary foreground window still lies
        // below the top-most ones.
        table.place(window->handle, true);
        table.set_foreground(window->handle);
        break;
    default:
        return Error::win32(ERROR_INVALID_PARAMETER, "unknown place");
    }
    return set_window_z_reply {};
}

ErrorOr<get_foreground_reply> handle_get_foreground(Client&, const get_foreground_request&, std::span<const uint8_t>, ReplyExtra&)
{
    get_foreground_reply reply {};
    reply.handle = WindowTable::the().foreground();
    return reply;
}

ErrorOr<set_window_text_reply> handle_set_window_text(Client& client, const set_window_text_request& request,
    std::span<const uint8_t> data, ReplyExtra&)
{
    Window* window = WindowTable::the().find_own(client, request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    window->title = TRY(read_title(data));
    return set_window_text_reply {};
}

ErrorOr<set_texts_reply> handle_set_texts(Client& client, const set_texts_request& request,
    std::span<const uint8_t> data, ReplyExtra&)
{
    Window* window = WindowTable::the().find_own(client, request.handle);
    if (!window || window->parent)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    if (request.count > max_texts)
        return Error::win32(ERROR_INVALID_PARAMETER, "too many texts");
    DataReader reader(data);
    // Entries are gathered here first, so a bad one returns an error with the window's texts
    // untouched.
    std::vector<DrawnText> added;
    for (uint32_t i = 0; i < request.count; ++i) {
        DrawnText text {};
        auto left = reader.i32(), top = reader.i32(), right = reader.i32(), bottom = reader.i32();
        auto length = reader.u32();
        if (!length || *length > max_text_length)
            return Error::win32(ERROR_INVALID_PARAMETER, "bad text entry");
        auto chars = reader.text(*length);
        // This also covers the four coordinates, which are not checked one by one; they may be
        // dereferenced only after it.
        if (!chars || reader.failed())
            return Error::win32(ERROR_INVALID_PARAMETER, "text entries cut short");
        text.left = *left;
        text.top = *top;
        text.right = *right;
        text.bottom = *bottom;
        text.text = std::move(*chars);
        added.push_back(std::move(text));
    }
    // What was drawn before and lies (partly) in the repainted area has been painted over.
    std::erase_if(window->texts, [&](const DrawnText& old) {
        // Edges that merely touch do not overlap: a text spanning 0 to 10 stays when the repainted
        // area starts at 10.
        return old.left < request.right && request.left < old.right && old.top < request.bottom && request.top < old.bottom;
    });
    for (auto& text : added)
        window->texts.push_back(std::move(text));
    // Drops from the front, where the oldest texts are. A request brings at most max_texts
    // entries, so none of the new ones is lost.
    if (window->texts.size() > max_texts)
        window->texts.erase(window->texts.begin(), window->texts.begin() + ptrdiff_t(window->texts.size() - max_texts));
    return set_texts_reply {};
}

ErrorOr<find_window_reply> handle_find_window(Client&, const find_window_request& request,
    std::span<const uint8_t> data, ReplyExtra&)
{
    auto& table = WindowTable::the();
    auto names = read_class_and_title(data);
    if (!names)
        return Error::win32(ERROR_INVALID_PARAMETER, "bad class name or title");
    const auto& order = table.z_order();
    auto it = order.begin();
    // Continues below an earlier result: with the order A, B, C and after = A, the search starts
    // at B. A child is not in the order, so naming one is an error.
    if (request.after) {
        it = std::find(order.begin(), order.end(), request.after);
        if (it == order.end())
            return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
        ++it;
    }
    // The handle stays 0 when nothing matches, which is a successful reply. With neither match bit
    // set, the first window reached is the answer.
    find_window_reply reply {};
    for (; it != order.end(); ++it) {
        Window* window = table.find(*it);
        if ((request.match & MatchClass) && !host::equals_ignoring_case(window->class_name, names->first))
            continue;
        if ((request.match & MatchTitle) && !host::equals_ignoring_case(window->title, names->second))
            continue;
        reply.handle = window->handle;
        break;
    }
    return reply;
}

ErrorOr<get_window_info_reply> handle_get_window_info(Client&, const get_window_info_request& request,
    std::span<const uint8_t>, ReplyExtra& extra)
{
    // Uses find, not find_own, because a program may ask about windows of others.
    Window* window = WindowTable::the().find(request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    Client* owner = Server::the().client(window->client);
    get_window_info_reply reply {};
    reply.pid = owner ? owner->pid() : 0;
    reply.thread = window->thread;
    reply.parent = window->parent;
    reply.style = window->style;
    reply.ex_style = window->ex_style;
    reply.x = window->x;
    reply.y = window->y;
    reply.width = window->width;
    reply.height = window->height;
    write_class_and_title(extra.data, window->class_name, window->title);
    return reply;
}

void windows_client_gone(Client& client)
{
    auto& table = WindowTable::the();
    // Roots are listed first, because destroy_tree changes client.windows(); each root then takes
    // its children along.
    std::vector<uint32_t> roots;
    for (uint32_t handle : client.windows())
        if (auto* w = table.find(handle); w && !w->parent)
            roots.push_back(handle);
    for (uint32_t handle : roots)
        destroy_tree(client, handle);
    // Children whose parent went missing some other way.
    while (!client.windows().empty())
        destroy_tree(client, *client.windows().begin());
}

} // namespace server
