// The folder-entry calls of the device platform: delete, copy, move, folders and attributes.
#include "files/entries.h"
#include "host/api.h"
#include "host/text.h"

using host::fail;
namespace {

// Turns a result into the API convention: TRUE on success, otherwise FALSE with the error handed
// to fail().
BOOL finish(const host::ErrorOr<void>& result)
{
    if (result.is_error())
        return fail(result.error(), FALSE);
    return TRUE;
}

} // namespace

// A null path is refused here, before a view is made of it; the rules about folders and read-only
// files are applied in delete_file().
BOOL DeleteFileW(LPCWSTR lpFileName)
{
    API_ENTRY();
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER);
    return finish(host::files::delete_file(host::wide_view(lpFileName)));
}

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists)
{
    API_ENTRY();
    if (!lpExistingFileName || !lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER);
    // Any non-zero BOOL counts as true, so the flag is compared with FALSE and never with TRUE.
    return finish(host::files::copy_file(host::wide_view(lpExistingFileName), host::wide_view(lpNewFileName),
        bFailIfExists != FALSE));
}

// Both names are needed; a move onto a different existing entry comes back as ERROR_ALREADY_EXISTS
// from move_entry().
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName)
{
    API_ENTRY();
    if (!lpExistingFileName || !lpNewFileName)
        return fail(ERROR_INVALID_PARAMETER);
    return finish(host::files::move_entry(host::wide_view(lpExistingFileName), host::wide_view(lpNewFileName)));
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    API_ENTRY();
    if (!lpPathName)
        return fail(ERROR_INVALID_PARAMETER);
    return finish(host::files::create_directory(host::wide_view(lpPathName)));
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName)
{
    API_ENTRY();
    if (!lpPathName)
        return fail(ERROR_INVALID_PARAMETER);
    return finish(host::files::remove_directory(host::wide_view(lpPathName)));
}

// The result is a bit mask and not a BOOL, so failure needs a value of its own:
// INVALID_FILE_ATTRIBUTES, passed explicitly on both error paths.
DWORD GetFileAttributesW(LPCWSTR lpFileName)
{
    API_ENTRY();
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    auto attributes = host::files::attributes_of_path(host::wide_view(lpFileName));
    if (attributes.is_error())
        return fail(attributes.error(), INVALID_FILE_ATTRIBUTES);
    return attributes.value();
}

// The bits go on unfiltered; set_attributes() ignores the directory bit and unknown ones.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes)
{
    API_ENTRY();
    if (!lpFileName)
        return fail(ERROR_INVALID_PARAMETER);
    return finish(host::files::set_attributes_of_path(host::wide_view(lpFileName), dwFileAttributes));
}
