// The device server: one process per device that owns what the device's programs share on screen —
// windows and their z-order, the screen, pointer input and messages between programs.
//
// It is single-threaded: one poll loop over the listening socket and the programs' connections.
// Programs are never trusted: every request is checked (size, handles, lengths) and a bad one is
// answered with an error; nothing a program sends can stop the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>

#include "host/error.h"
#include "server/protocol.h"

namespace server {

class Client;

// What a handler hands back besides its reply block.
struct ReplyExtra {
    protocol::DataWriter data;
    int fd { -1 }; // a descriptor to pass with the reply (not owned; duplicated when queued)
};

class Server {
public:
    static Server& the();

    // Runs until the last program has left and the grace period has passed.
    int run(int listen_fd);

    Client* client(uint32_t id);
    uint32_t screen_width() const { return m_screen_width; }
    uint32_t screen_height() const { return m_screen_height; }
    void set_screen_size(uint32_t width, uint32_t height)
    {
        m_screen_width = width;
        m_screen_height = height;
    }

    // Runs one message a program sent.
    void dispatch(Client& client, const protocol::Header& header, std::span<const uint8_t> body);

private:
    void accept_client();
    void remove_client(uint32_t id);

    int m_listen_fd { -1 };
    uint32_t m_next_client_id { 1 };
    std::map<uint32_t, std::unique_ptr<Client>> m_clients;
    uint32_t m_screen_width { 800 };
    uint32_t m_screen_height { 480 };
};

// How long the server stays after its last program left, for the next one to find it.
constexpr std::chrono::milliseconds grace_period { 2000 };

// Logs a bad request to the device's debug output (never fatal).
void log_refused(const Client& client, const char* request, const host::Error& error);

} // namespace server
