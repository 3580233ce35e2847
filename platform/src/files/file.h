// A file open on the device: what a file HANDLE refers to. One host descriptor per open, so each
// handle has its own file pointer and its own share-mode record (see share.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "files/fd.h"
#include "host/error.h"
#include "host/handles.h"
#include "winbase.h"

namespace host::files {

class File final : public KernelObject {
public:
    File(Fd fd, std::u16string path, bool reads, bool writes)
        : m_fd(std::move(fd))
        , m_path(std::move(path))
        , m_reads(reads)
        , m_writes(writes)
    {
    }
    ObjectKind kind() const override { return ObjectKind::File; }

    // Honour the read, read-short, write, write-short and seek fault points of the file's path.
    ErrorOr<DWORD> read(std::span<uint8_t> buffer);
    ErrorOr<DWORD> write(std::span<const uint8_t> buffer);
    ErrorOr<int64_t> seek(int64_t distance, DWORD method);
    ErrorOr<uint64_t> size() const;
    ErrorOr<void> set_end();
    ErrorOr<void> flush();

    const std::u16string& path() const { return m_path; }
    int fd() const { return m_fd.get(); }
    // Hands the descriptor over (the share-mode record goes with it).
    Fd release_fd() { return std::move(m_fd); }

private:
    Fd m_fd;
    std::u16string m_path; // canonical device path, as the fault points name it
    bool m_reads;
    bool m_writes;
};

struct OpenRequest {
    DWORD access { 0 };      // GENERIC_READ / GENERIC_WRITE / GENERIC_ALL
    DWORD share { 0 };       // FILE_SHARE_*
    DWORD disposition { OPEN_EXISTING };
    DWORD flags_and_attributes { 0 };
};

struct Opened {
    std::shared_ptr<File> file;
    bool existed { false }; // the file was there before (CREATE_ALWAYS/OPEN_ALWAYS report it)
};

// CreateFileW for files: the five dispositions, read-only enforcement, share modes, the open and
// create fault points.
ErrorOr<Opened> open_file(std::u16string_view device_path, const OpenRequest& request);

} // namespace host::files
