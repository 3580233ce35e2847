// Files dropped on the page, on their way to the device in chunks. The page sends the first chunk
// with the file's name and size (the first bytes tell what kind of file it is, and so where it
// goes), then the rest in order. Every byte goes through the device's own file calls, as `devsim
// push` writes: the device's naming rules, confinement and storage limit apply. The whole size is
// claimed when the file is made, so a file larger than the free storage is refused at once with
// the device's disk-full error; a refused, cancelled or abandoned upload leaves nothing behind
// (neither the file nor folders made for it). While it is written, the file is held without
// sharing, so no device program reads a file half there.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/error.h"
#include "windef.h"
#include "view/dropped_file.h"

namespace devsim::view {

class Uploads {
public:
    using Clock = std::chrono::steady_clock;
    // An upload with no chunk for this long is abandoned (the page was closed).
    static constexpr auto k_idle_limit = std::chrono::seconds(30);

    struct Finished {
        DropKind kind;
        std::u16string path;
        std::string name; // the file's own name, as dropped
        uint64_t size;
        std::string note; // what the page's log says beside it ("" when nothing)
    };
    struct Started {
        uint64_t id; // 0 when the first chunk was the whole file
        DropKind kind;
        std::u16string path;
        uint64_t written;
        std::optional<Finished> finished; // the first chunk was the whole file
    };
    struct Progress {
        uint64_t written;
        std::optional<Finished> finished; // set with the last chunk
    };

    Uploads() = default;
    ~Uploads();
    Uploads(const Uploads&) = delete;
    Uploads& operator=(const Uploads&) = delete;

    // The platform's code for a file larger than allowed (its ERROR_FILE_TOO_LARGE).
    static constexpr DWORD k_too_large = 223;

    // Errors carry the device's last-error code: ERROR_DISK_FULL for a file beyond the free storage,
    // k_too_large beyond `limit`, ERROR_BAD_COMMAND for a request that makes no sense.
    host::ErrorOr<Started> begin(const std::string& name, uint64_t size, const std::string& folder, uint64_t limit,
        std::span<const uint8_t> first_chunk, Clock::time_point now);
    // `offset` must be where the last chunk ended.
    host::ErrorOr<Progress> append(uint64_t id, uint64_t offset, std::span<const uint8_t> chunk, Clock::time_point now);
    // Removes what the upload wrote; false when there is no such upload.
    bool cancel(uint64_t id);
    // Cancels the uploads idle since before `now - k_idle_limit`; their device paths.
    std::vector<std::u16string> cancel_idle(Clock::time_point now);

private:
    struct Upload;
    std::mutex m_lock;
    uint64_t m_next_id { 1 };
    std::map<uint64_t, std::shared_ptr<Upload>> m_uploads;
};

} // namespace devsim::view
