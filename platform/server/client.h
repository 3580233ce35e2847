// One connected program: its socket, what is waiting to be written to it, and its own table of
// windows — the only windows its changing requests may name.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "server/protocol.h"

namespace server {

class Client {
public:
    Client(uint32_t id, int fd);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    uint32_t id() const { return m_id; }
    int fd() const { return m_fd; }
    uint32_t pid() const { return m_pid; }
    const std::u16string& program() const { return m_program; }
    bool introduced() const { return m_introduced; }
    void introduce(uint32_t pid, std::u16string program)
    {
        m_pid = pid;
        m_program = std::move(program);
        m_introduced = true;
    }

    // The program's own windows.
    std::set<uint32_t>& windows() { return m_windows; }
    bool owns(uint32_t handle) const { return m_windows.count(handle) != 0; }

    // Reads and dispatches what the program sent. false: the program has gone (or must go).
    bool read_messages();
    // Writes what is queued. false: the connection broke.
    bool flush();
    bool wants_to_write() const { return !m_out.empty(); }
    bool broken() const { return m_broken; }

    void send_reply(const protocol::Header& request, uint32_t status, const void* block, size_t block_size,
        std::span<const uint8_t> data = {}, int fd = -1);
    template<typename Event>
    void send_event(const Event& event, std::span<const uint8_t> data = {})
    {
        protocol::Header header {};
        header.type = uint16_t(protocol::EventTraits<Event>::type);
        header.direction = uint16_t(protocol::Direction::Event);
        queue(header, &event, protocol::wire_size<Event>, data, -1);
    }

private:
    void queue(const protocol::Header& header, const void* block, size_t block_size, std::span<const uint8_t> data, int fd);

    struct Outgoing {
        std::vector<uint8_t> bytes;
        int fd { -1 }; // owned
    };

    uint32_t m_id;
    int m_fd;
    uint32_t m_pid { 0 };
    std::u16string m_program;
    bool m_introduced { false };
    bool m_broken { false };
    std::set<uint32_t> m_windows;
    std::deque<Outgoing> m_out;
    size_t m_out_bytes { 0 };
};

} // namespace server
