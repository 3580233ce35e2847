// The process's table of open registry keys. An HKEY is a slot of this table (not of the kernel
// handle table: CloseHandle does not close it, RegCloseKey does) tagged with the slot's generation, so
// a closed or forged HKEY is answered with ERROR_INVALID_HANDLE instead of reaching another key. The
// predefined hive handles (HKEY_LOCAL_MACHINE, ...) are always open and never closed.
#pragma once

#include "host/error.h"
#include "registry/key_store.h"
#include "windef.h"

namespace host::registry {

// The key an HKEY stands for (a hive for the predefined handles); ERROR_INVALID_HANDLE otherwise.
ErrorOr<store::KeyId> resolve_key_handle(HKEY key);
ErrorOr<HKEY> open_key_handle(store::KeyId key);
// ERROR_INVALID_HANDLE for a handle that is not open. Closing a predefined handle succeeds.
ErrorOr<void> close_key_handle(HKEY key);

} // namespace host::registry
