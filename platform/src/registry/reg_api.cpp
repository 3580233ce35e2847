// The registry calls of the device platform. Each checks its arguments, resolves the HKEY in the
// process's key table and runs as one transaction on state.db; the result is the device's status
// code (the registry calls return it rather than setting the last error).
//
// Like the device, the access rights asked for when a key is opened or created are not enforced,
// keys have no class text and no security descriptor, and every key is kept (REG_OPTION_VOLATILE
// is accepted and ignored).
#include <cstring>

#include "host/api.h"
#include "host/faults.h"
#include "host/text.h"
#include "registry/key_handles.h"
#include "registry/key_store.h"
#include "winreg.h"

using namespace host;
using namespace host::registry;

namespace {

// Drops any value and keeps only the code, so callers that need the value read it from the ErrorOr
// themselves. It also takes ErrorOr<void>, which is what the flush and close calls hand it.
template<typename T>
LONG status_of(const ErrorOr<T>& result)
{
    return result.is_error() ? LONG(result.error().code()) : LONG(ERROR_SUCCESS);
}

// Runs fn in a read (or write) transaction and hands back what it found.
template<typename T, typename Fn>
ErrorOr<T> reading(Fn fn)
{
    // The transaction callback can return only success or an error, so the result travels out
    // through this variable. It is an optional because T need not have a default constructor.
    std::optional<T> out;
    TRY(store::read_transaction([&]() -> ErrorOr<void> {
        // An error from fn leaves the callback as the callback's own error, so the transaction
        // sees the failure and the outer TRY passes it on.
        out = TRY(fn());
        return {};
    }));
    // Reached only when fn succeeded, so `out` is filled. When T is itself an optional, as in the
    // enumeration calls, an empty inner optional still counts as a found result.
    return std::move(*out);
}

// Same shape as reading(), but fn runs under the write lock, so what it looks up cannot change
// before it acts on it. T cannot be void, which is why helpers with nothing to report return a
// bool that is true.
template<typename T, typename Fn>
ErrorOr<T> writing(Fn fn)
{
    std::optional<T> out;
    TRY(store::write_transaction([&]() -> ErrorOr<void> {
        out = TRY(fn());
        return {};
    }));
    return std::move(*out);
}

// Splits the 64-bit time into halves: 0x0000000100000002 gives low 2 and high 1. A null `out`
// means the caller did not ask for the time.
void store_filetime(PFILETIME out, uint64_t written)
{
    if (!out)
        return;
    out->dwLowDateTime = DWORD(written);
    out->dwHighDateTime = DWORD(written >> 32);
}

// Keys have no class: an empty one is reported wherever it is asked for.
void store_empty_class(LPWSTR lpClass, LPDWORD lpcchClass)
{
    // The capacity is tested before it is overwritten below; a buffer passed without a count, or
    // with a count of zero, is left untouched.
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = 0;
    if (lpcchClass)
        *lpcchClass = 0;
}

// Handle and path are checked before the transaction starts, and the new handle is opened after it
// ends. Since empty parts are skipped, "A\B" and "\A\B\" lead to the same key.
ErrorOr<HKEY> open_subkey(HKEY hKey, LPCWSTR lpSubKey)
{
    auto base = TRY(resolve_key_handle(hKey));
    auto path = TRY(store::split_path(wide_view(lpSubKey)));
    auto key = TRY(reading<store::KeyId>([&] { return store::find_key(base, path); }));
    return open_key_handle(key);
}

// Lookup and creation share one write transaction, so of two processes creating the same path only
// one is told it is new. Creating A\B\C where only A exists reports REG_CREATED_NEW_KEY, because
// the flag is false only when the whole path was there.
ErrorOr<std::pair<HKEY, DWORD>> create_subkey(HKEY hKey, LPCWSTR lpSubKey)
{
    auto base = TRY(resolve_key_handle(hKey));
    auto path = TRY(store::split_path(wide_view(lpSubKey)));
    auto created = TRY(writing<store::CreatedKey>([&] { return store::create_key(base, path); }));
    auto handle = TRY(open_key_handle(created.id));
    return std::pair { handle, DWORD(created.created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY) };
}

// Returns its own copy of the value, so the caller's buffers are filled after the snapshot has
// ended.
ErrorOr<store::StoredValue> query_value(HKEY hKey, LPCWSTR lpValueName)
{
    auto key = TRY(resolve_key_handle(hKey));
    return reading<store::StoredValue>([&] { return store::get_value(key, wide_view(lpValueName)); });
}

// A change that a fault point (reg:*) fails, or cuts the power at before it is made.
ErrorOr<void> check_change_fault()
{
    if (faults::should_fail_registry_change())
        return Error::win32(ERROR_REGISTRY_IO_FAILED, "fault point reg");
    return {};
}

ErrorOr<bool> set_value(HKEY hKey, LPCWSTR lpValueName, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    auto key = TRY(resolve_key_handle(hKey));
    TRY(check_change_fault());
    std::span<const uint8_t> data(lpData, lpData ? cbData : 0);
    return writing<bool>([&]() -> ErrorOr<bool> {
        TRY(store::set_value(key, wide_view(lpValueName), dwType, data));
        return true;
    });
}

ErrorOr<bool> delete_value(HKEY hKey, LPCWSTR lpValueName)
{
    auto key = TRY(resolve_key_handle(hKey));
    TRY(check_change_fault());
    return writing<bool>([&]() -> ErrorOr<bool> {
        TRY(store::delete_value(key, wide_view(lpValueName)));
        return true;
    });
}

ErrorOr<bool> delete_subkey(HKEY hKey, LPCWSTR lpSubKey)
{
    auto base = TRY(resolve_key_handle(hKey));
    auto path = TRY(store::split_path(wide_view(lpSubKey)));
    TRY(check_change_fault());
    return writing<bool>([&]() -> ErrorOr<bool> {
        TRY(store::delete_key(TRY(store::find_key(base, path))));
        return true;
    });
}

// Copies a name with its terminator into a buffer of *capacity characters; ERROR_MORE_DATA (and
// nothing written) when it does not fit. On success *capacity becomes the name's length.
LONG store_name(const std::u16string& name, LPWSTR buffer, LPDWORD capacity)
{
    // The terminator needs room too: "Run" fits a capacity of 4 but not 3, and on success the
    // capacity becomes 3. On failure it keeps its old value, so the caller does not learn the
    // needed size here.
    if (name.size() + 1 > *capacity)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
    buffer[name.size()] = 0;
    *capacity = DWORD(name.size());
    return ERROR_SUCCESS;
}

// The data half of RegQueryValueExW and RegEnumValueW: the size alone without a buffer,
// ERROR_MORE_DATA with the needed size for a short one.
LONG store_data(const store::StoredValue& value, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    // Written before any size check, so the type is reported even when the call ends in
    // ERROR_MORE_DATA.
    if (lpType)
        *lpType = value.type;
    if (!lpcbData)
        return ERROR_SUCCESS;
    DWORD needed = DWORD(value.data.size());
    if (lpData) {
        // An exact fit is accepted. With 8 bytes stored and room for 4, nothing is copied and the
        // count becomes 8. Bytes go out as stored; no terminator is added to text.
        if (*lpcbData < needed) {
            *lpcbData = needed;
            return ERROR_MORE_DATA;
        }
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (needed)
            std::memcpy(lpData, value.data.data(), needed);
    }
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

} // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    API_ENTRY();
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // The result was nulled first, so a failed open never leaves an old handle in the caller's
    // variable.
    auto opened = open_subkey(hKey, lpSubKey);
    if (opened.is_error())
        return status_of(opened);
    *phkResult = opened.value();
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
    LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition)
{
    API_ENTRY();
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto created = create_subkey(hKey, lpSubKey);
    if (created.is_error())
        return status_of(created);
    *phkResult = created.value().first;
    // The disposition is optional and is written only on success.
    if (lpdwDisposition)
        *lpdwDisposition = created.value().second;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
    LPDWORD lpcbData)
{
    API_ENTRY();
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    // Asking for the size and then for the data are two transactions, so the value may grow in
    // between and the second call can still return ERROR_MORE_DATA.
    auto value = query_value(hKey, lpValueName);
    if (value.is_error())
        return status_of(value);
    return store_data(value.value(), lpType, lpData, lpcbData);
}

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    API_ENTRY();
    // Null data with a zero count is allowed and stores an empty value.
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    return status_of(set_value(hKey, lpValueName, dwType, lpData, cbData));
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    API_ENTRY();
    return status_of(delete_value(hKey, lpValueName));
}

LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    API_ENTRY();
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return status_of(delete_subkey(hKey, lpSubKey));
}

// Each call reads a fresh snapshot of the list sorted by folded name, so indexes shift as keys
// come and go. After subkey 0 is deleted, the former subkey 1 answers to index 0.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
    LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    API_ENTRY();
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    auto key = resolve_key_handle(hKey);
    if (key.is_error())
        return status_of(key);
    auto subkey = reading<std::optional<store::Subkey>>([&] { return store::subkey_at(key.value(), dwIndex); });
    if (subkey.is_error())
        return status_of(subkey);
    if (!subkey.value())
        return ERROR_NO_MORE_ITEMS;
    // The name goes first: if it does not fit, class and time stay unwritten.
    if (LONG status = store_name(subkey.value()->name, lpName, lpcchName); status != ERROR_SUCCESS)
        return status;
    store_empty_class(lpClass, lpcchClass);
    store_filetime(lpftLastWriteTime, subkey.value()->written);
    return ERROR_SUCCESS;
}

LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
    LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    API_ENTRY();
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    auto key = resolve_key_handle(hKey);
    if (key.is_error())
        return status_of(key);
    auto value = reading<std::optional<store::StoredValue>>([&] { return store::value_at(key.value(), dwIndex); });
    if (value.is_error())
        return status_of(value);
    if (!value.value())
        return ERROR_NO_MORE_ITEMS;
    // A short name buffer ends the call before type or data are touched. If the name fits but the
    // data does not, lpcchValueName has already changed: for "Path" a capacity of 16 becomes 4,
    // too small for a retry, so callers must reset it.
    if (LONG status = store_name(value.value()->name, lpValueName, lpcchValueName); status != ERROR_SUCCESS)
        return status;
    return store_data(*value.value(), lpType, lpData, lpcbData);
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
    LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
    LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    API_ENTRY();
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    auto key = resolve_key_handle(hKey);
    if (key.is_error())
        return status_of(key);
    // One snapshot supplies all the figures, so counts and maximum lengths agree with each other.
    auto info = reading<store::KeyInfo>([&] { return store::info(key.value()); });
    if (info.is_error())
        return status_of(info);
    store_empty_class(lpClass, lpcchClass);
    // The maximum name lengths are in characters without the terminator, the data length in bytes.
    if (lpcSubKeys)
        *lpcSubKeys = info.value().subkeys;
    // A buffer for RegEnumKeyExW needs one character more than this.
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = info.value().max_subkey_name;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = info.value().values;
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = info.value().max_value_name;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = info.value().max_value_data;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    store_filetime(lpftLastWriteTime, info.value().written);
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey)
{
    API_ENTRY();
    auto key = resolve_key_handle(hKey);
    if (key.is_error())
        return status_of(key);
    // The key serves only as a check, giving ERROR_KEY_DELETED when it is gone. The flush below
    // takes no key and covers the whole store.
    auto present = reading<bool>([&]() -> ErrorOr<bool> {
        TRY(store::require_key(key.value()));
        return true;
    });
    if (present.is_error())
        return status_of(present);
    return status_of(store::flush());
}

LONG RegCloseKey(HKEY hKey)
{
    API_ENTRY();
    return status_of(close_key_handle(hKey));
}
