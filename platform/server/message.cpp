// Messages between programs. A post is handed to the window's program at once; a send is handed
// over with a number of the server's, and the answer (reply_message) goes back to the sender as
// send_done. A send whose window's program leaves before answering is answered with 0.
#include <map>

#include "client.h"
#include "handlers.h"
#include "window.h"

namespace server {

using namespace protocol;
using host::Error;
using host::ErrorOr;

namespace {

struct PendingSend {
    uint32_t sender { 0 };  // the sending program's connection; 0 once it has left
    uint64_t sender_token { 0 };
    uint32_t target { 0 };  // the program asked to answer
};

std::map<uint64_t, PendingSend> g_pending;
uint64_t g_next_token = 1;

void send_done(uint32_t sender, uint64_t token, uint64_t result, uint32_t status)
{
    Client* client = Server::the().client(sender);
    if (!client)
        return;
    send_done_event event {};
    event.token = token;
    event.result = result;
    event.status = status;
    client->send_event(event);
}

}

ErrorOr<post_message_reply> handle_post_message(Client&, const post_message_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    Window* window = WindowTable::the().find(request.handle);
    if (!window)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    Client* owner = Server::the().client(window->client);
    if (!owner)
        return Error::win32(ERROR_INVALID_WINDOW_HANDLE);
    posted_message_event event {};
    event.handle = request.handle;
    event.message = request.message;
    event.wparam = request.wparam;
    event.lparam = request.lparam;
    owner->send_event(event);
    return post_message_reply {};
}

ErrorOr<send_message_reply> handle_send_message(Client& client, const send_message_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    if (request.op > uint32_t(SendOp::KillTimer)) {
        send_done(client.id(), request.token, 0, ERROR_INVALID_PARAMETER);
        return Error::win32(ERROR_INVALID_PARAMETER, "unknown send operation");
    }
    Window* window = WindowTable::the().find(request.handle);
    Client* owner = window ? Server::the().client(window->client) : nullptr;
    if (!owner) {
        // A window that is gone is an answer, not a fault of the sender.
        send_done(client.id(), request.token, 0, ERROR_INVALID_WINDOW_HANDLE);
        return send_message_reply {};
    }
    uint64_t token = g_next_token++;
    g_pending[token] = PendingSend { client.id(), request.token, owner->id() };
    sent_message_event event {};
    event.token = token;
    event.handle = request.handle;
    event.op = request.op;
    event.message = request.message;
    event.wparam = request.wparam;
    event.lparam = request.lparam;
    event.x = request.x;
    event.y = request.y;
    event.cx = request.cx;
    event.cy = request.cy;
    owner->send_event(event);
    return send_message_reply {};
}

ErrorOr<reply_message_reply> handle_reply_message(Client& client, const reply_message_request& request,
    std::span<const uint8_t>, ReplyExtra&)
{
    auto it = g_pending.find(request.token);
    if (it == g_pending.end() || it->second.target != client.id())
        return Error::win32(ERROR_INVALID_PARAMETER, "no such send waits for this program");
    PendingSend pending = it->second;
    g_pending.erase(it);
    send_done(pending.sender, pending.sender_token, request.result, 0);
    return reply_message_reply {};
}

void messages_client_gone(Client& client)
{
    for (auto it = g_pending.begin(); it != g_pending.end();) {
        if (it->second.target == client.id()) {
            send_done(it->second.sender, it->second.sender_token, 0, ERROR_INVALID_WINDOW_HANDLE);
            it = g_pending.erase(it);
            continue;
        }
        if (it->second.sender == client.id())
            it->second.sender = 0;
        ++it;
    }
}

} // namespace server
