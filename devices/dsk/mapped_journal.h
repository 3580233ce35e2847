// A journal file that one open of a device appends lines to without a system call per line: the
// file is grown in steps and written through a shared mapping, so every line is in the file (and
// seen by any reader) as soon as append() returns, and survives the process dying.
//
// While it is open the file ends in NUL bytes, the room for the next lines; close() cuts them off.
// A holder that died without closing leaves them behind: the next open cuts them off first.
// Readers therefore take the text up to the first NUL. Nothing may cut the file short while it is
// open (a line written into the mapping past the file's end would end the process); removing it is
// harmless, the lines then go to the removed file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace devices {

class MappedJournal {
public:
    // `path` is relative to the device root ("hw/dsk1.journal"); it is opened without following links.
    explicit MappedJournal(std::string path)
        : m_path(std::move(path))
    {
    }
    ~MappedJournal() { close(); }
    MappedJournal(const MappedJournal&) = delete;
    MappedJournal& operator=(const MappedJournal&) = delete;

    // Opens the file at its first line. A journal that cannot be written loses the line, never the
    // request it records.
    void append(const char* line, size_t length);
    void close();

private:
    bool open();
    bool make_room(size_t length);
    bool map_at(uint64_t offset);

    std::string m_path;
    int m_fd { -1 };
    bool m_failed { false };      // opening failed: lines are dropped
    bool m_unmapped { false };    // the file could not grow or be mapped: one write per line
    uint64_t m_length { 0 };      // bytes of lines
    uint64_t m_size { 0 };        // the file's size: lines, then NUL room
    uint8_t* m_window { nullptr };
    uint64_t m_window_offset { 0 };
};

} // namespace devices
