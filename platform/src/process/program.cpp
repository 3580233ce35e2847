#include "process/program.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/text.h"
#include "process/records.h"

namespace host::process {

namespace {

std::once_flag g_module_once;
std::u16string g_module_path;
int64_t g_record_id = 0;

// A program started by hand on the host (not through a start of the device) names itself by where
// its file lies in the device's file system, or by its file name.
std::u16string derived_module_path()
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    auto fs = std::filesystem::weakly_canonical(fs_dir(), ec);
    std::u16string path;
    if (!self.empty() && !fs.empty()) {
        auto relative = self.lexically_relative(fs);
        if (!relative.empty() && *relative.begin() != "..") {
            for (auto& part : relative)
                path += u"\\" + from_utf8(part.string());
            return path;
        }
    }
    return u"\\" + from_utf8(self.filename().string());
}

void load_module_path()
{
    std::call_once(g_module_once, [] {
        const char* given = std::getenv("DEVSIM_PROGRAM");
        g_module_path = given && *given ? from_utf8(given) : derived_module_path();
    });
}

} // namespace

void program_starting(std::u16string_view command_line)
{
    load_module_path();
    const char* record = std::getenv("DEVSIM_PROCESS_ID");
    if (record && *record) {
        g_record_id = std::strtoll(record, nullptr, 10);
    } else {
        auto id = insert_record(g_module_path, command_line, getpid());
        if (!id.is_error())
            g_record_id = id.value();
        debug_print_utf8("start \"" + to_utf8(g_module_path) + "\" [" + to_utf8(command_line) + "] pid "
            + std::to_string(getpid()));
    }
    // They describe this start only; what the program starts by other means must not inherit them.
    unsetenv("DEVSIM_PROCESS_ID");
    unsetenv("DEVSIM_PROGRAM");
}

void program_exiting(DWORD exit_code)
{
    if (g_record_id > 0)
        (void)complete_record(g_record_id, exit_code);
}

const std::u16string& module_path()
{
    load_module_path();
    return g_module_path;
}

HINSTANCE module_handle() { return reinterpret_cast<HINSTANCE>(0x10000); }

} // namespace host::process
