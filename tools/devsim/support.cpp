// Helpers the commands share.
#include <cerrno>
#include <cstdio>

#include "command.h"
#include "host/text.h"
#include "windows.h"

namespace devsim {

// Helpers for command handlers that read arguments, format values and find folders, and that
// report a bad input or a failed lookup in their result.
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
    // Leaves `i` on the value, so the caller's own ++i goes on to the next option: for --port 80
    // with i at 0 it returns 80 and sets i to 1.
    return args[++i];
}

std::string hex32(uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", value);
    return text;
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
