// FindWindowW: windows of every program of the device, by class and title, as the server knows them.
#include "window.h"

#include <algorithm>
#include <cstring>

#include "host/api.h"
#include "host/text.h"

using namespace window;
using namespace server::protocol;
using host::Error;
using host::ErrorOr;

HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName)
{
    API_ENTRY();
    std::u16string class_name;
    if (lpClassName && IS_INTRESOURCE(lpClassName)) {
        std::lock_guard guard(State::the().lock);
        auto window_class = find_class(State::the(), lpClassName);
        if (!window_class)
            return nullptr;
        class_name = window_class->name;
    } else if (lpClassName) {
        class_name = host::wide_view(lpClassName);
    }
    // No server running means no windows: looking does not start one.
    auto connection = Connection::get(StartServer::Never);
    if (connection.is_error())
        return nullptr;
    find_window_request request {};
    request.match = (lpClassName ? uint32_t(MatchClass) : 0u) | (lpWindowName ? uint32_t(MatchTitle) : 0u);
    DataWriter names;
    write_class_and_title(names, class_name, lpWindowName ? host::wide_view(lpWindowName) : u"");
    auto reply = connection.value()->call(request, names.bytes());
    if (reply.is_error())
        return nullptr;
    return reply.value().handle ? to_hwnd(reply.value().handle) : nullptr;
}
