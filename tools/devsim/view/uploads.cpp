#include "view/uploads.h"

#include "device_calls.h"
#include "host/registry.h"
#include "host/text.h"
#include "windows.h"

namespace devsim::view {

struct Uploads::Upload {
    HANDLE file { INVALID_HANDLE_VALUE };
    std::u16string path;
    std::vector<std::u16string> made_folders; // outermost first
    std::string name;
    std::string note;
    DropKind kind { DropKind::Other };
    uint64_t size { 0 };
    uint64_t written { 0 };
    Clock::time_point last_chunk;
    std::mutex writing; // one chunk at a time
    bool gone { false };

    // Nothing left behind: the file and the folders made for it.
    void remove()
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
        DeleteFileW(path.c_str());
        for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder)
            RemoveDirectoryW(folder->c_str());
        gone = true;
    }
};

namespace {

host::Error refusal(DWORD code, const std::string& text) { return host::Error::win32(code, text); }

// The product identifier the launcher reads; 0x2201 when it cannot be read, as the launcher takes it.
uint32_t device_product()
{
    auto value = host::registry::get_dword("HKLM\\Drivers\\USB\\FunctionDrivers\\Mass_Storage_Class", "idProduct");
    return value.is_error() ? 0x2201 : value.value();
}

std::string size_text(uint64_t bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MiB";
    return std::to_string(bytes) + " bytes";
}

host::ErrorOr<void> write_chunk(HANDLE file, const std::u16string& path, std::span<const uint8_t> chunk)
{
    DWORD written = 0;
    if (!WriteFile(file, chunk.data(), DWORD(chunk.size()), &written, nullptr) || written != chunk.size()) {
        DWORD error = GetLastError();
        return refusal(error ? error : ERROR_WRITE_FAULT, "cannot write " + host::to_utf8(path) + ": " + describe_win32(error ? error : ERROR_WRITE_FAULT));
    }
    return {};
}

} // namespace

Uploads::~Uploads()
{
    std::lock_guard guard(m_lock);
    for (auto& [id, upload] : m_uploads) {
        std::lock_guard writing(upload->writing);
        upload->remove();
    }
}

host::ErrorOr<Uploads::Started> Uploads::begin(const std::string& name, uint64_t size, const std::string& folder,
    uint64_t limit, std::span<const uint8_t> first_chunk, Clock::time_point now)
{
    if (size > limit)
        return refusal(k_too_large, name + " is " + std::to_string(size) + " bytes; the view takes files of up to "
            + size_text(limit) + " (devsim view --upload-limit)");
    if (first_chunk.size() > size || (size > 0 && first_chunk.empty()))
        return refusal(ERROR_BAD_COMMAND, "the first chunk must come with the upload and not be longer than the file");
    DropKind kind = sniff_kind(first_chunk);
    auto where = destination_of(kind, first_chunk, name, folder, device_product(), size);
    if (!where.destination)
        return refusal(ERROR_BAD_COMMAND, where.error);

    auto upload = std::make_shared<Upload>();
    upload->path = where.destination->path;
    upload->name = name;
    upload->note = where.destination->note;
    upload->kind = kind;
    upload->size = size;
    upload->last_chunk = now;
    auto canonical = host::to_utf8(upload->path);
    if (auto made = make_parents(upload->path, &upload->made_folders); made.is_error()) {
        upload->remove();
        return made.release_error();
    }
    upload->file = CreateFileW(upload->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (upload->file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        // A file that could not be made was not made by us: only the folders go.
        upload->path.clear();
        upload->remove();
        return refusal(error, "cannot write " + canonical + ": " + describe_win32(error));
    }
    // The whole size claimed now: a file that does not fit is refused before any of it is sent.
    LONG high = LONG(size >> 32);
    if ((SetFilePointer(upload->file, LONG(size & 0xFFFFFFFF), &high, FILE_BEGIN) == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR)
        || !SetEndOfFile(upload->file) || SetFilePointer(upload->file, 0, nullptr, FILE_BEGIN) != 0) {
        DWORD error = GetLastError();
        upload->remove();
        return refusal(error, "cannot write " + canonical + ": " + describe_win32(error));
    }
    if (auto wrote = write_chunk(upload->file, upload->path, first_chunk); wrote.is_error()) {
        upload->remove();
        return wrote.release_error();
    }
    upload->written = first_chunk.size();
    if (upload->written == size) {
        CloseHandle(upload->file);
        upload->file = INVALID_HANDLE_VALUE;
        return Started { 0, kind, upload->path, size, Finished { kind, upload->path, name, size, upload->note } };
    }
    std::lock_guard guard(m_lock);
    uint64_t id = m_next_id++;
    m_uploads[id] = upload;
    return Started { id, kind, upload->path, upload->written, std::nullopt };
}

host::ErrorOr<Uploads::Progress> Uploads::append(uint64_t id, uint64_t offset, std::span<const uint8_t> chunk, Clock::time_point now)
{
    std::shared_ptr<Upload> upload;
    {
        std::lock_guard guard(m_lock);
        auto found = m_uploads.find(id);
        if (found == m_uploads.end())
            return refusal(ERROR_BAD_COMMAND, "no upload " + std::to_string(id) + " (finished, cancelled or abandoned)");
        upload = found->second;
    }
    std::lock_guard writing(upload->writing);
    if (upload->gone)
        return refusal(ERROR_BAD_COMMAND, "no upload " + std::to_string(id) + " (cancelled)");
    if (offset != upload->written || chunk.empty() || chunk.size() > upload->size - upload->written)
        return refusal(ERROR_BAD_COMMAND, "a chunk at " + std::to_string(offset) + " of " + std::to_string(chunk.size())
            + " bytes; the upload is at " + std::to_string(upload->written) + " of " + std::to_string(upload->size));
    upload->last_chunk = now;
    if (auto wrote = write_chunk(upload->file, upload->path, chunk); wrote.is_error()) {
        upload->remove();
        std::lock_guard guard(m_lock);
        m_uploads.erase(id);
        return wrote.release_error();
    }
    upload->written += chunk.size();
    Progress progress { upload->written, std::nullopt };
    if (upload->written == upload->size) {
        CloseHandle(upload->file);
        upload->file = INVALID_HANDLE_VALUE;
        upload->gone = true;
        progress.finished = Finished { upload->kind, upload->path, upload->name, upload->size, upload->note };
        std::lock_guard guard(m_lock);
        m_uploads.erase(id);
    }
    return progress;
}

bool Uploads::cancel(uint64_t id)
{
    std::shared_ptr<Upload> upload;
    {
        std::lock_guard guard(m_lock);
        auto found = m_uploads.find(id);
        if (found == m_uploads.end())
            return false;
        upload = found->second;
        m_uploads.erase(found);
    }
    std::lock_guard writing(upload->writing);
    if (!upload->gone)
        upload->remove();
    return true;
}

std::vector<std::u16string> Uploads::cancel_idle(Clock::time_point now)
{
    std::vector<std::pair<uint64_t, std::u16string>> idle;
    {
        std::lock_guard guard(m_lock);
        for (auto& [id, upload] : m_uploads) {
            if (now - upload->last_chunk > k_idle_limit)
                idle.emplace_back(id, upload->path);
        }
    }
    std::vector<std::u16string> paths;
    for (auto& [id, path] : idle) {
        if (cancel(id))
            paths.push_back(path);
    }
    return paths;
}

} // namespace devsim::view
