/*
 * Builds a surface as a memfd that is sized, sealed and then mapped read-write, four bytes to a
 * pixel; the destructor undoes whatever part of that was reached.
 */
#include "surface.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace server {

host::ErrorOr<std::shared_ptr<Surface>> Surface::create(uint32_t width, uint32_t height)
{
    if (width == 0 || height == 0)
        return host::Error::win32(ERROR_INVALID_PARAMETER, "empty surface");
    std::shared_ptr<Surface> surface(new Surface);
    surface->m_width = width;
    surface->m_height = height;
    surface->m_stride = width * 4;
    size_t size = size_t(surface->m_stride) * height;
    surface->m_fd = ::memfd_create("devsim-surface", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (surface->m_fd < 0)
        return host::Error::from_errno(errno, "memfd_create");
    if (::ftruncate(surface->m_fd, off_t(size)) < 0)
        return host::Error::from_errno(errno, "ftruncate");
    // Sealing has to follow ftruncate, since F_SEAL_GROW would refuse the growth from zero.
    // F_SEAL_SEAL then fixes the set of seals.
    if (::fcntl(surface->m_fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) < 0)
        return host::Error::from_errno(errno, "seal");
    void* pixels = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, surface->m_fd, 0);
    if (pixels == MAP_FAILED)
        return host::Error::from_errno(errno, "mmap");
    surface->m_pixels = static_cast<uint8_t*>(pixels);
    return surface;
}

Surface::~Surface()
{
    // When create fails part way, m_pixels is still null or m_fd still -1, and that step is
    // skipped.
    if (m_pixels)
        ::munmap(m_pixels, size_t(m_stride) * m_height);
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace server
