/*
 * Opens a regular file once, notes its size and serves all later reads by offset through one
 * descriptor that the InputFile owns. stream() is built on read_at(), as is read_header(), so
 * short reads and interruptions are handled in one place. The size stays as it was at opening; if
 * the file shrinks afterwards, the read that runs into the new end fails. The remaining functions
 * turn raw header fields and numbers into text.
 */
#include "package_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace fwpkg {

host::ErrorOr<InputFile> InputFile::open(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failure("cannot open " + path + ": " + std::strerror(errno));
    // Asking the open descriptor rather than the path makes the answer apply to the very file that
    // will be read. Directories can be opened read-only too, so the type test is needed. No
    // InputFile owns the descriptor yet, hence the explicit close on failure.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failure(path + " is not a regular file");
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return InputFile(path, fd, uint64_t(info.st_size));
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(other.m_fd)
    , m_size(other.m_size)
{
    // The moved-from object is still destroyed; without this its destructor would close the
    // descriptor the new object now uses.
    other.m_fd = -1;
}

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

host::ErrorOr<void> InputFile::read_at(uint64_t offset, std::span<uint8_t> data) const
{
    size_t done = 0;
    while (done < data.size()) {
        // pread leaves the file position alone, so reads at different offsets do not disturb each
        // other. It may return fewer bytes than asked for, which is why the loop goes on from what
        // is done.
        ssize_t got = ::pread(m_fd, data.data() + done, data.size() - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure("cannot read " + m_path + ": " + std::strerror(errno));
        // Zero means the end of the file; without this test the loop would never finish.
        if (got == 0)
            return failure(m_path + " ended while it was being read (did it change?)");
        done += size_t(got);
    }
    return {};
}

host::ErrorOr<void> InputFile::stream(uint64_t offset, uint64_t length,
    const std::function<host::ErrorOr<void>(std::span<const uint8_t>)>& sink) const
{
    // One buffer serves all blocks, so a sink must not keep the span after it returns. A length of
    // 2.5 MiB gives blocks of 1, 1 and 0.5 MiB; a length of 0 never calls the sink. An error from
    // the sink ends the streaming.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(length, k_stream_block)));
    while (length > 0) {
        size_t chunk = size_t(std::min<uint64_t>(length, buffer.size()));
        TRY(read_at(offset, std::span(buffer.data(), chunk)));
        TRY(sink(std::span<const uint8_t>(buffer.data(), chunk)));
        offset += chunk;
        length -= chunk;
    }
    return {};
}

std::u16string field_text(const WCHAR* field, size_t capacity, bool* terminated)
{
    size_t length = 0;
    while (length < capacity && field[length] != 0)
        ++length;
    if (terminated)
        *terminated = length < capacity;
    return std::u16string(field, length);
}

host::ErrorOr<PackageHeader> read_header(const InputFile& file)
{
    // The header bytes are read straight into the struct without swapping, which gives the right
    // numbers only on a little-endian host.
    static_assert(std::endian::native == std::endian::little, "the package layout is little-endian");
    PackageHeader header {};
    if (file.size() < sizeof header)
        return failure(file.path() + " is " + std::to_string(file.size()) + " bytes, shorter than a package header (76)");
    TRY(file.read_at(0, std::span(reinterpret_cast<uint8_t*>(&header), sizeof header)));
    return header;
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

} // namespace fwpkg
