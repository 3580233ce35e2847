// Device file-call helpers shared by the commands and the view.
#include "device_calls.h"

#include "host/text.h"
#include "windows.h"

namespace devsim {

// Walks a device path from the root down, creating each folder above its last name, and turns a
// failure into an error with the numeric code and describe_win32's words for it. Nothing is rolled
// back: folders made before a failure stay, and `created`, when given, names them for the caller.
host::ErrorOr<void> make_parents(const std::u16string& path, std::vector<std::u16string>* created)
{
    // The search starts at index 1, past a leading backslash: \NAND\a\b.txt tries \NAND and
    // \NAND\a, not the last name.
    for (size_t at = path.find(u'\\', 1); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        std::u16string folder = path.substr(0, at);
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            if (created)
                created->push_back(folder);
        } else if (DWORD error = GetLastError(); error != ERROR_ALREADY_EXISTS) {
            return host::Error::win32(error, "cannot create " + host::to_utf8(folder) + ": " + describe_win32(error));
        }
    }
    return {};
}

std::string describe_win32(DWORD code)
{
    std::string_view text;
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        text = "no such file";
        break;
    case ERROR_PATH_NOT_FOUND:
        text = "no such folder";
        break;
    case ERROR_ACCESS_DENIED:
        text = "access denied (read-only, a folder, or a link)";
        break;
    case ERROR_SHARING_VIOLATION:
        text = "in use by a device program";
        break;
    case ERROR_INVALID_NAME:
        text = "not a valid device path";
        break;
    case ERROR_FILENAME_EXCED_RANGE:
        text = "path too long";
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        text = "disk full";
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        text = "already exists";
        break;
    case ERROR_DIRECTORY:
        text = "not a folder";
        break;
    default:
        // The code is appended below, so an unlisted one still tells something: 87 reads "failed
        // (error 87)".
        text = "failed";
        break;
    }
    return std::string(text) + " (error " + std::to_string(code) + ")";
}

} // namespace devsim
