// Host files as fwpkg reads them: whole-file streaming in 1 MiB blocks (packages can be far larger
// than what we want in memory) and exact reads at an offset.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "engine/firmware_package.h"
#include "fwpkg.h"

namespace fwpkg {

constexpr size_t k_stream_block = 1024 * 1024;

class InputFile {
public:
    static host::ErrorOr<InputFile> open(const std::string& path);
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    const std::string& path() const { return m_path; }
    uint64_t size() const { return m_size; }

    // Reads exactly data.size() bytes at offset; a short file is an error.
    host::ErrorOr<void> read_at(uint64_t offset, std::span<uint8_t> data) const;
    // Hands `length` bytes from `offset` on to `sink`, block by block.
    host::ErrorOr<void> stream(uint64_t offset, uint64_t length,
        const std::function<host::ErrorOr<void>(std::span<const uint8_t>)>& sink) const;

private:
    InputFile(std::string path, int fd, uint64_t size)
        : m_path(std::move(path))
        , m_fd(fd)
        , m_size(size)
    {
    }
    std::string m_path;
    int m_fd { -1 };
    uint64_t m_size { 0 };
};

// The model or version field as text; `terminated` tells whether a NUL ends it inside the field.
std::u16string field_text(const WCHAR* field, size_t capacity, bool* terminated = nullptr);

// The header of a package file; the file must hold at least 76 bytes.
host::ErrorOr<PackageHeader> read_header(const InputFile& file);

} // namespace fwpkg
