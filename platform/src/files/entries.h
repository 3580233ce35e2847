// Operations on folder entries by device path (delete, copy, move, folders, attributes). Errors carry
// the device's last-error codes; the API calls in entry_api.cpp only check arguments around them.
#pragma once

#include <string_view>

#include "host/error.h"
#include "windef.h"

namespace host::files {

ErrorOr<void> delete_file(std::u16string_view path);
ErrorOr<void> copy_file(std::u16string_view from, std::u16string_view to, bool fail_if_exists);
ErrorOr<void> move_entry(std::u16string_view from, std::u16string_view to);
ErrorOr<void> create_directory(std::u16string_view path);
ErrorOr<void> remove_directory(std::u16string_view path);
ErrorOr<DWORD> attributes_of_path(std::u16string_view path);
ErrorOr<void> set_attributes_of_path(std::u16string_view path, DWORD attributes);

} // namespace host::files
