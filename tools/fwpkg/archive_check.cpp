/*
 * Checks that a range of a file is a readable zip archive by letting minizip read it in place
 * through callbacks. check_archive describes the range in a Window and passes it as the stream, so
 * reads and seeks share its position and error flag. It then walks the central directory and
 * compares the entries reached with the number the archive declares. Entry contents are neither
 * unpacked nor compared with their checksums.
 */
#include "archive_check.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>

namespace fwpkg {

namespace {

// The archive as the zip library sees it: a window of the file, offsets counted from its first byte.
struct Window {
    const InputFile* file;
    uint64_t base;
    uint64_t length;
    // Relative to base and kept at or below length by the read and seek callbacks.
    uint64_t position;
    // Stays set after the first failed read, so minizip can tell a read error from the end of the
    // data.
    int error;
};

voidpf ZCALLBACK window_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK window_read(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* window = static_cast<Window*>(stream);
    uint64_t left = window->length - std::min(window->position, window->length);
    // Near the end the count is shortened: with length 100 and position 90, a request for 64 bytes
    // gets 10.
    uLong count = uLong(std::min<uint64_t>(size, left));
    if (count == 0)
        return 0;
    auto read = window->file->read_at(window->base + window->position, std::span(static_cast<uint8_t*>(buffer), count));
    if (read.is_error()) {
        window->error = 1;
        return 0;
    }
    window->position += count;
    return count;
}

uLong ZCALLBACK window_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK window_tell(voidpf, voidpf stream) { return static_cast<Window*>(stream)->position; }

long ZCALLBACK window_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* window = static_cast<Window*>(stream);
    uint64_t target;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: target = offset; break;
    case ZLIB_FILEFUNC_SEEK_CUR: target = window->position + offset; break;
    case ZLIB_FILEFUNC_SEEK_END: target = window->length + offset; break;
    default: return -1;
    }
    // The end itself is a valid target, since minizip seeks there to learn the size.
    if (target > window->length)
        return -1;
    window->position = target;
    return 0;
}

int ZCALLBACK window_close(voidpf, voidpf) { return 0; }
int ZCALLBACK window_error(voidpf, voidpf stream) { return static_cast<Window*>(stream)->error; }

}

host::ErrorOr<void> check_archive(const InputFile& file, uint64_t offset, uint64_t length)
{
    if (length == 0)
        return {};
    // minizip keeps a pointer to this local, so the archive must be closed before the function
    // returns.
    Window window { &file, offset, length, 0, 0 };
    zlib_filefunc64_def functions {};
    functions.zopen64_file = window_open;
    functions.zread_file = window_read;
    functions.zwrite_file = window_write;
    functions.ztell64_file = window_tell;
    functions.zseek64_file = window_seek;
    functions.zclose_file = window_close;
    functions.zerror_file = window_error;
    functions.opaque = &window;
    unzFile zip = unzOpen2_64(&window, &functions);
    if (!zip) {
        // The zip library finds no archive in one that is only its end record; the engine reads
        // such an archive as one with no entries.
        uint8_t record[22] = {};
        if (length >= sizeof(record) && !file.read_at(offset, record).is_error()) {
            static const uint8_t k_empty[20] = { 'P', 'K', 5, 6 };
            // The comment length is little-endian in the last two bytes. With 05 00 there, the
            // section must be exactly 27 bytes long.
            uint64_t comment = record[20] | (record[21] << 8);
            if (memcmp(record, k_empty, sizeof(k_empty)) == 0 && length == sizeof(record) + comment)
                return {};
        }
        return failure("it is no zip archive (no readable end of central directory)");
    }
    unz_global_info64 global {};
    int result = unzGetGlobalInfo64(zip, &global);
    uint64_t seen = 0;
    // An archive without entries has no first file to go to, so the walk is skipped and 0 matches
    // 0.
    if (result == UNZ_OK && global.number_entry > 0) {
        // If the third of five entries cannot be read, the walk stops with seen at 2 and the
        // message says 2 of 5.
        for (result = unzGoToFirstFile(zip); result == UNZ_OK; result = unzGoToNextFile(zip)) {
            unz_file_info64 info {};
            result = unzGetCurrentFileInfo64(zip, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            if (result != UNZ_OK)
                break;
            ++seen;
        }
        // Running off the end of the list is how a complete walk finishes, so it counts as
        // success.
        if (result == UNZ_END_OF_LIST_OF_FILE)
            result = UNZ_OK;
    }
    unzClose(zip);
    if (result != UNZ_OK || seen != global.number_entry)
        return failure("its central directory is damaged (" + std::to_string(seen) + " of "
            + std::to_string(global.number_entry) + " entries readable)");
    return {};
}

} // namespace fwpkg
