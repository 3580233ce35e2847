// A file open on the device: what a file HANDLE refers to. One host descriptor per open, so each
// handle has its own file pointer and its own share-mode record (see share.h).
//
// A handle that only reads, and that keeps every other handle from writing (no FILE_SHARE_WRITE),
// reads small requests ahead in larger pieces: nothing the platform lets write can change the bytes
// it holds, and a program reading a package in 4 KiB blocks then costs one host read per many.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "files/fd.h"
#include "host/error.h"
#include "host/handles.h"
#include "winbase.h"

namespace host::files {

class File final : public KernelObject {
public:
    File(Fd fd, std::u16string path, bool reads, bool writes, DWORD share)
        : m_fd(std::move(fd))
        , m_path(std::move(path))
        , m_reads(reads)
        , m_writes(writes)
        , m_reads_ahead(reads && !writes && !(share & FILE_SHARE_WRITE))
    {
    }
    // What the handle wrote reaches the storage before it is closed (see README: power cuts).
    ~File() override;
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
    // Hands the descriptor over (the share-mode record goes with it), at the handle's file pointer.
    Fd release_fd()
    {
        std::lock_guard guard(m_ahead_lock);
        drop_read_ahead();
        return std::move(m_fd);
    }

private:
    ErrorOr<DWORD> read_host(std::span<uint8_t> buffer);
    ErrorOr<DWORD> read_with_ahead(std::span<uint8_t> buffer);
    // Puts the host descriptor's position back at the handle's file pointer.
    void drop_read_ahead();

    Fd m_fd;
    std::u16string m_path; // canonical device path, as the fault points name it
    bool m_reads;
    bool m_writes;
    bool m_reads_ahead;
    std::atomic<bool> m_written { false };
    // Bytes read ahead: m_ahead[0, m_ahead_end) are the file's bytes from m_ahead_base on,
    // [m_ahead_pos, m_ahead_end) come next, and the host descriptor's position is just behind them.
    // A seek that lands inside them only moves m_ahead_pos: a reader that seeks before each small
    // read (an archive reader does) reads each piece of the file once.
    std::mutex m_ahead_lock;
    std::vector<uint8_t> m_ahead;
    uint64_t m_ahead_base { 0 };
    size_t m_ahead_pos { 0 };
    size_t m_ahead_end { 0 };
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
