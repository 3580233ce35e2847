// What tools and tests read from the live session (host/session.h).
#include "host/session.h"

#include <sys/mman.h>

#include <cstdio>

#include "connection.h"
#include "host/settings.h"
#include "host/text.h"

namespace host::session {

using namespace server::protocol;
using window::Connection;
using window::ReplyData;
using window::StartServer;

namespace {

// nullptr when no server runs: then nothing is on screen.
ErrorOr<Connection*> connection()
{
    // Looking at the session must not start a server. ERROR_NOT_READY is therefore turned into a
    // null connection, which callers treat as an empty session, while other errors are passed on.
    auto connection = Connection::get(StartServer::Never);
    if (connection.is_error()) {
        if (connection.error().code() == ERROR_NOT_READY)
            return static_cast<Connection*>(nullptr);
        return connection.release_error();
    }
    return connection.value();
}

}

ErrorOr<std::vector<ScreenWindow>> windows()
{
    std::vector<ScreenWindow> result;
    auto* server = TRY(connection());
    if (!server)
        return result;
    // The list comes in pages. Each reply holds count entries and the position to ask for next,
    // and a next of 0 ends the list.
    for (uint32_t first = 0;;) {
        list_windows_request request {};
        request.first = first;
        ReplyData extra;
        auto reply = TRY(server->call(request, {}, &extra));
        DataReader reader(extra.data);
        for (uint32_t i = 0; i < reply.count; ++i) {
            ScreenWindow window {};
            auto handle = reader.u32(), pid = reader.u32(), visible = reader.u32();
            auto x = reader.i32(), y = reader.i32(), width = reader.i32(), height = reader.i32();
            auto program_length = reader.u32(), class_length = reader.u32(), title_length = reader.u32();
            // One check covers the whole run of reads above. It has to come before the lengths are
            // used, since a failed read leaves no value to dereference.
            if (reader.failed())
                return Error::win32(ERROR_INVALID_DATA, "bad window list from the server");
            auto program = reader.text(*program_length);
            auto class_name = reader.text(*class_length);
            auto title = reader.text(*title_length);
            if (reader.failed())
                return Error::win32(ERROR_INVALID_DATA, "bad window list from the server");
            window.handle = *handle;
            window.pid = *pid;
            window.visible = *visible != 0;
            // The server sends a position and a size, while a RECT holds edges: x 10 with width
            // 100 gives right 110.
            window.rect = { *x, *y, *x + *width, *y + *height };
            window.program = std::move(*program);
            window.class_name = std::move(*class_name);
            window.title = std::move(*title);
            result.push_back(std::move(window));
        }
        if (!reply.next)
            return result;
        first = reply.next;
    }
}

// Pages through the server's list in the same way as windows(), but here the four numbers are
// already edges, so they go into the RECT unchanged.
ErrorOr<std::vector<ScreenText>> texts()
{
    std::vector<ScreenText> result;
    auto* server = TRY(connection());
    if (!server)
        return result;
    for (uint32_t first = 0;;) {
        list_texts_request request {};
        request.first = first;
        ReplyData extra;
        auto reply = TRY(server->call(request, {}, &extra));
        DataReader reader(extra.data);
        for (uint32_t i = 0; i < reply.count; ++i) {
            auto handle = reader.u32();
            auto left = reader.i32(), top = reader.i32(), right = reader.i32(), bottom = reader.i32();
            auto length = reader.u32();
            if (reader.failed())
                return Error::win32(ERROR_INVALID_DATA, "bad text list from the server");
            auto text = reader.text(*length);
            if (!text)
                return Error::win32(ERROR_INVALID_DATA, "bad text list from the server");
            result.push_back(ScreenText { *handle, RECT { *left, *top, *right, *bottom }, std::move(*text) });
        }
        if (!reply.next)
            return result;
        first = reply.next;
    }
}

// Gives back the window handle from the server's reply, or 0 when no server runs.
ErrorOr<uint32_t> pointer(PointerAction action, int x, int y)
{
    auto* server = TRY(connection());
    if (!server)
        return 0u;
    // The two enums share a name but are separate types, so the value is translated by case and
    // does not depend on their numbering. Whatever is not Press is sent as Release.
    pointer_request request {};
    request.action = uint32_t(action == PointerAction::Press ? server::protocol::PointerAction::Press
                                                              : server::protocol::PointerAction::Release);
    request.x = x;
    request.y = y;
    auto reply = TRY(server->call(request));
    return reply.handle;
}

// The handle returned is the one from the press. If the press fails, TRY returns at once and no
// release is sent; if the release fails, the error replaces the handle.
ErrorOr<uint32_t> tap(int x, int y)
{
    uint32_t handle = TRY(pointer(PointerAction::Press, x, y));
    TRY(pointer(PointerAction::Release, x, y));
    return handle;
}

ErrorOr<ScreenPixels> capture()
{
    ScreenPixels screen;
    auto* server = TRY(connection());
    if (!server) {
        // Without a server the result is still a full picture, of the configured size and with all
        // pixels zero, so callers need no special case.
        screen.width = int(settings::get_number("screen-width"));
        screen.height = int(settings::get_number("screen-height"));
        screen.pixels.assign(size_t(screen.width) * size_t(screen.height), 0);
        return screen;
    }
    ReplyData extra;
    auto reply = TRY(server->call(screencap_request {}, {}, &extra));
    // The stride is in bytes and a pixel takes four, so a row 240 wide needs at least 960. A
    // shorter stride would make the copy below run past the end of the last row.
    if (extra.fd.get() < 0 || reply.stride < reply.width * 4)
        return Error::win32(ERROR_INVALID_DATA, "no screen from the server");
    size_t size = size_t(reply.stride) * reply.height;
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, extra.fd.get(), 0);
    if (mapped == MAP_FAILED)
        return Error::from_errno(errno, "mapping the screen");
    screen.width = int(reply.width);
    screen.height = int(reply.height);
    screen.pixels.resize(size_t(reply.width) * reply.height);
    // Copies row by row to drop the padding at the end of each. With width 240 and stride 1024,
    // row 2 starts at byte 2048 of the mapping and at pixel 480 of the result.
    for (uint32_t y = 0; y < reply.height; ++y)
        std::memcpy(&screen.pixels[size_t(y) * reply.width], static_cast<uint8_t*>(mapped) + size_t(y) * reply.stride,
            size_t(reply.width) * 4);
    ::munmap(mapped, size);
    return screen;
}

// Pads to eight digits, so 0x2a becomes 0x0000002a. That is ten characters and the terminator,
// which fits the buffer.
std::string format_handle(uint32_t handle)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", handle);
    return text;
}

std::string escape_text(std::u16string_view text)
{
    std::string out;
    // Going byte by byte is fine in UTF-8: the bytes of a longer sequence are 0x80 or above and
    // cannot be mistaken for these control characters.
    for (char c : to_utf8(text)) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

} // namespace host::session
