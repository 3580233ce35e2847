// Shared-memory pixels: a window's surface (the program paints into it, the server composes the
// screen from it) and the composed screen handed to `devsim screencap`.
//
// The server creates every surface itself (a sealed memfd) and passes the descriptor to the
// program: the size can then never change under the server's mapping, whatever the program does
// with its descriptor.
#pragma once

#include <cstdint>
#include <memory>

#include "host/error.h"

namespace server {

class Surface {
public:
    static host::ErrorOr<std::shared_ptr<Surface>> create(uint32_t width, uint32_t height);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int fd() const { return m_fd; }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    uint32_t stride() const { return m_stride; }
    uint8_t* row(uint32_t y) { return m_pixels + size_t(y) * m_stride; }

private:
    Surface() = default;
    int m_fd { -1 };
    uint8_t* m_pixels { nullptr };
    uint32_t m_width { 0 };
    uint32_t m_height { 0 };
    uint32_t m_stride { 0 };
};

} // namespace server
