// Helpers the commands share.
#include <cerrno>
#include <cstdio>

#include "command.h"
#include "host/text.h"
#include "windows.h"

namespace devsim {

std::optional<bool> parse_switch(std::string_view text)
{
    if (text == "on")
        return true;
    if (text == "off")
        return false;
    return std::nullopt;
}

host::ErrorOr<std::string> option_value(const Args& args, size_t& i)
{
    if (i + 1 >= args.size())
        return usage_error(args[i] + " needs a value");
    return args[++i];
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

host::ErrorOr<void> make_parents(const std::u16string& path)
{
    for (size_t at = path.find(u'\\', 1); at != std::u16string::npos; at = path.find(u'\\', at + 1)) {
        std::u16string folder = path.substr(0, at);
        if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return failure("cannot create " + host::to_utf8(folder) + ": " + describe_win32(GetLastError()));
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
        text = "failed";
        break;
    }
    return std::string(text) + " (error " + std::to_string(code) + ")";
}

std::filesystem::path bin_dir()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path(".") : self.parent_path();
}

bool is_device(const std::filesystem::path& dir)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(dir / "state.db", ec) && std::filesystem::is_directory(dir / "fs", ec);
}

} // namespace devsim
