// One handler per request of protocol.def, each in the file of the object type it works on
// (window.cpp, message.cpp, screen.cpp, input.cpp, server.cpp). A request without a handler does not
// link.
#pragma once

#include <span>

#include "host/error.h"
#include "server.h"
#include "server/protocol.h"

namespace server {

class Client;

#define REQUEST(name, mode)                                                                             \
    host::ErrorOr<protocol::name##_reply> handle_##name(Client& client, const protocol::name##_request& request, \
        std::span<const uint8_t> data, ReplyExtra& extra);
#define FIELD(type, name)
#define DATA(name)
#define REPLY(name)
#define END(name)
#define EVENT(name)
#define END_EVENT(name)
#include "server/protocol.def"
#undef REQUEST
#undef FIELD
#undef DATA
#undef REPLY
#undef END
#undef EVENT
#undef END_EVENT

// Called when a program leaves, by each object type that keeps something of it.
void windows_client_gone(Client& client);
void messages_client_gone(Client& client);
void input_window_gone(uint32_t handle);

} // namespace server
