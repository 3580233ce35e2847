// The file calls of the device platform: CreateFileW and the calls on its handles. Each checks its
// arguments, makes one call into files/ or stream/ and turns an Error into the last-error code.
#include "files/file.h"
#include "host/api.h"
#include "host/handles.h"
#include "host/paths.h"
#include "host/text.h"
#include "stream/stream_handle.h"

using host::fail;
using host::HandleTable;
using host::ObjectKind;
using host::files::File;
using host::stream::DeviceHandle;

namespace {

// Null means the handle is unknown or of another kind; callers turn that into ERROR_INVALID_HANDLE
// or, in ReadFile and WriteFile, try a stream device next. The returned shared_ptr keeps the File
// alive for the whole call, even if another thread closes the handle meanwhile.
std::shared_ptr<File> file_of(HANDLE handle)
{
    return HandleTable::the().get_as<File>(handle, ObjectKind::File);
}

} // namespace

// The security attributes and the template handle are accepted but have no effect. Failure is
// INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
    HANDLE hTemplateFile)
{
    API_ENTRY();
    // The five dispositions are consecutive, from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so two
    // comparisons cover them; 0 and 6 are refused.
    if (!lpFileName || dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
        return fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    auto name = host::wide_view(lpFileName);

    // Stream names have to be picked out before the file path: "COM1:" holds a colon, which path
    // resolution refuses with ERROR_INVALID_NAME. Disposition and flags play no part for a stream.
    if (host::paths::is_stream_device_name(name)) {
        auto device = host::stream::open_device(name, dwDesiredAccess, dwShareMode);
        if (device.is_error())
            return fail(device.error(), INVALID_HANDLE_VALUE);
        host::set_last_error(ERROR_SUCCESS);
        return HandleTable::the().add(device.release_value());
    }

    host::files::OpenRequest request { dwDesiredAccess, dwShareMode, dwCreationDisposition, dwFlagsAndAttributes };
    auto opened = host::files::open_file(name, request);
    if (opened.is_error())
        return fail(opened.error(), INVALID_HANDLE_VALUE);
    // An existing file is also the normal case for OPEN_EXISTING, so only the two dispositions
    // that may either create or reuse a file report it.
    bool reports_existing = opened.value().existed
        && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    HANDLE handle = HandleTable::the().add(opened.value().file);
    // A successful open can leave ERROR_ALREADY_EXISTS, so callers must judge success by the
    // handle. The code is set last so that the steps before it cannot overwrite it.
    host::set_last_error(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
    LPOVERLAPPED lpOverlapped)
{
    API_ENTRY();
    // Cleared before any check, so a call that fails leaves a count of 0 rather than the caller's
    // old value.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    // Every transfer is synchronous, hence no OVERLAPPED. A null buffer is allowed only with a
    // length of 0, which makes an empty span.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToRead))
        return fail(ERROR_INVALID_PARAMETER);
    std::span<uint8_t> buffer(static_cast<uint8_t*>(lpBuffer), nNumberOfBytesToRead);
    // The 0 is only a starting value: each branch below either replaces it or returns.
    host::ErrorOr<DWORD> result = DWORD(0);
    if (auto file = file_of(hFile))
        result = file->read(buffer);
    else if (auto device = HandleTable::the().get_as<DeviceHandle>(hFile, ObjectKind::StreamDevice))
        result = device->open().read(buffer);
    else
        return fail(ERROR_INVALID_HANDLE);
    if (result.is_error())
        return fail(result.error());
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = result.value();
    return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
    LPOVERLAPPED lpOverlapped)
{
    API_ENTRY();
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    // The same argument rules as in ReadFile: no OVERLAPPED, and a null buffer only for 0 bytes.
    if (lpOverlapped || (!lpBuffer && nNumberOfBytesToWrite))
        return fail(ERROR_INVALID_PARAMETER);
    std::span<const uint8_t> buffer(static_cast<const uint8_t*>(lpBuffer), nNumberOfBytesToWrite);
    host::ErrorOr<DWORD> result = DWORD(0);
    if (auto file = file_of(hFile))
        result = file->write(buffer);
    else if (auto device = HandleTable::the().get_as<DeviceHandle>(hFile, ObjectKind::StreamDevice))
        result = device->open().write(buffer);
    else
        return fail(ERROR_INVALID_HANDLE);
    if (result.is_error())
        return fail(result.error());
    // The count comes from the object, not from the request, and may be smaller (a write-short
    // fault point), so TRUE alone does not mean that everything was written.
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = result.value();
    return TRUE;
}

// Only files have a pointer to move; a stream device handle fails here with ERROR_INVALID_HANDLE.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod)
{
    API_ENTRY();
    auto file = file_of(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
    // Without a high part the distance is a signed 32-bit number; with one, the two form a signed
    // 64-bit distance.
    int64_t distance = lpDistanceToMoveHigh
        ? int64_t((uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32) | uint32_t(lDistanceToMove))
        : int64_t(lDistanceToMove);
    // A low part of -1 without a high part moves back one byte; with a high part of 0 it means
    // 4294967295 forward, because the uint32_t cast keeps its sign out of the upper half.
    auto position = file->seek(distance, dwMoveMethod);
    if (position.is_error())
        return fail(position.error(), INVALID_SET_FILE_POINTER);
    // Written only on success, so a failed seek leaves the caller's high part as it was. Position
    // 0x100000005 returns high 1 and low 5.
    if (lpDistanceToMoveHigh)
        *lpDistanceToMoveHigh = LONG(uint64_t(position.value()) >> 32);
    DWORD low = DWORD(uint64_t(position.value()));
    // The failure value is also a valid low part: callers then tell them apart by the last error.
    if (low == INVALID_SET_FILE_POINTER)
        host::set_last_error(ERROR_SUCCESS);
    return low;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    API_ENTRY();
    auto file = file_of(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
    auto size = file->size();
    if (size.is_error())
        return fail(size.error(), INVALID_FILE_SIZE);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = DWORD(size.value() >> 32);
    DWORD low = DWORD(size.value());
    // A file of 4294967295 bytes has this same low part, so the last error is cleared to tell its
    // size from a failure.
    if (low == INVALID_FILE_SIZE)
        host::set_last_error(ERROR_SUCCESS);
    return low;
}

// No length is passed: the file ends at the handle's own file pointer, so callers position it with
// SetFilePointer first.
BOOL SetEndOfFile(HANDLE hFile)
{
    API_ENTRY();
    auto file = file_of(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    auto result = file->set_end();
    return result.is_error() ? fail(result.error()) : TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile)
{
    API_ENTRY();
    auto file = file_of(hFile);
    if (!file)
        return fail(ERROR_INVALID_HANDLE);
    auto result = file->flush();
    return result.is_error() ? fail(result.error()) : TRUE;
}

// Every kernel object ends the same way: its handle leaves the table, and the object cleans up in
// its destructor once nothing else holds it.
BOOL CloseHandle(HANDLE hObject)
{
    API_ENTRY();
    // Looked up before closing, since after the close the kind could no longer stop it. An unknown
    // handle gives null here and is refused by close below.
    if (auto object = HandleTable::the().get(hObject); object && object->kind() == host::ObjectKind::Module)
        return fail(ERROR_INVALID_HANDLE); // a library ends through FreeLibrary only
    if (!HandleTable::the().close(hObject))
        return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}
