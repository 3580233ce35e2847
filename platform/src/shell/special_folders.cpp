// SHGetSpecialFolderPath: the device's special folders are fixed paths in its file system.
#include <algorithm>
#include <string_view>

#include "host/api.h"
#include "shlobj.h"

namespace {

const char16_t* folder_path(int folder)
{
    switch (folder) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
        return u"\\Windows\\Desktop";
    }
    return nullptr;
}

} // namespace

BOOL SHGetSpecialFolderPath(HWND hwndOwner, LPWSTR lpszPath, int nFolder, BOOL fCreate)
{
    API_ENTRY();
    const char16_t* path = folder_path(nFolder);
    if (!lpszPath || !path)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (!fCreate)
            return host::fail(ERROR_PATH_NOT_FOUND, FALSE);
        if (!CreateDirectoryW(path, nullptr))
            return FALSE;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // A file of the folder's name: there is no folder and none can be made.
        return host::fail(ERROR_ALREADY_EXISTS, FALSE);
    }
    std::u16string_view text(path);
    *std::copy(text.begin(), text.end(), lpszPath) = 0;
    return TRUE;
}
