// The power cut (host/power_cut.h): finding every process of the device, stopping them all, killing
// them all, and leaving the device off.
#include "host/power_cut.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/process.h"
#include "host/settings.h"

namespace host::power {

namespace {

namespace fs = std::filesystem;

fs::path canonical_or_same(const fs::path& path)
{
    std::error_code ec;
    auto canonical = fs::weakly_canonical(path, ec);
    return ec ? path : canonical;
}

std::string read_proc_file(int pid, const char* name)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The device root a process's environment (as it was started) names, with its marks: started
// through host::process (program or supervisor), or as a process of the device by the host.
struct ProcessEnvironment {
    std::string root;
    bool started_program { false };
};

ProcessEnvironment environment_of(int pid)
{
    ProcessEnvironment found;
    std::string environment = read_proc_file(pid, "environ");
    size_t start = 0;
    while (start < environment.size()) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        std::string_view entry(environment.data() + start, end - start);
        if (entry.starts_with("DEVSIM_ROOT="))
            found.root = std::string(entry.substr(12));
        else if (entry.starts_with("DEVSIM_PROCESS_ID=") || entry.starts_with("DEVSIM_SUPERVISE=")
            || entry.starts_with(k_device_process_mark))
            found.started_program = true;
        start = end + 1;
    }
    return found;
}

bool names_this_device(int pid, const std::string& root_text, const fs::path& root)
{
    if (root_text.empty())
        return false;
    fs::path named(root_text);
    if (named.is_relative()) {
        std::error_code ec;
        auto cwd = fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
        if (ec)
            return false;
        named = cwd / named;
    }
    return canonical_or_same(named) == root;
}

std::string executable_name(int pid)
{
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : exe.filename().string();
}

// Every process of the device but this one: started programs and their supervisors, the device
// server, and programs started by hand that recorded themselves.
std::set<int> device_processes(const fs::path& root, const std::set<int>& recorded)
{
    std::set<int> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    int self = ::getpid();
    while (auto* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (!*entry->d_name || *end || pid <= 0 || pid == self)
            continue;
        auto environment = environment_of(int(pid));
        if (!names_this_device(int(pid), environment.root, root))
            continue;
        if (environment.started_program || recorded.count(int(pid)) || executable_name(int(pid)) == "devsim-server")
            found.insert(int(pid));
    }
    ::closedir(proc);
    return found;
}

bool has_ended(int pid)
{
    std::string stat = read_proc_file(pid, "stat");
    if (stat.empty())
        return true;
    // "pid (name) S ...": the state follows the last ')'.
    auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// Stops every process of the device, then kills them all, and waits until each has let go of what
// it held (its locks go when it ends, before it is reaped).
int end_every_other_process()
{
    fs::path root = canonical_or_same(device_root());
    std::set<int> recorded;
    if (auto records = process::list(); !records.is_error()) {
        for (auto& record : records.value()) {
            if (record.running && record.pid > 0)
                recorded.insert(record.pid);
        }
    }
    // Stopped ones cannot start new programs; repeat until a scan finds nobody new (a program may
    // have been starting one while the first scan ran).
    std::set<int> stopped;
    for (int round = 0; round < 50; ++round) {
        auto found = device_processes(root, recorded);
        bool any_new = false;
        for (int pid : found) {
            if (stopped.insert(pid).second) {
                ::kill(pid, SIGSTOP);
                any_new = true;
            }
        }
        if (!any_new)
            break;
    }
    for (int pid : stopped)
        ::kill(pid, SIGKILL);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (int pid : stopped) {
        while (!has_ended(pid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return int(stopped.size());
}

ErrorOr<void> leave_off(int ended)
{
    debug_print_utf8("power: cut, " + std::to_string(ended) + " processes ended");
    return settings::set("power", "off");
}

} // namespace

ErrorOr<int> cut()
{
    int ended = end_every_other_process();
    TRY(leave_off(ended));
    return ended;
}

void cut_from_inside()
{
    int ended = end_every_other_process();
    (void)leave_off(ended + 1);
    ::kill(::getpid(), SIGKILL);
    for (;;)
        ::pause();
}

} // namespace host::power
