#include "host/device.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace host {

namespace {

// Made on first use and never destroyed: a program's static initializers (fwupgrader creates its
// engine in one) may find the device and print before main() runs, and destructors after it.
struct DeviceState {
    std::mutex lock;
    std::filesystem::path root;
    bool root_known = false;
    // Until main() names the program, the name of its file.
    std::string program;

    DeviceState()
    {
        std::error_code ec;
        auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        program = ec || self.filename().empty() ? "device" : self.filename().string();
    }
};

DeviceState& state()
{
    static DeviceState* s_state = new DeviceState;
    return *s_state;
}

}

bool has_device_root()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (s.root_known)
        return true;
    const char* env = std::getenv("DEVSIM_ROOT");
    return env && *env;
}

const std::filesystem::path& device_root()
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    if (!s.root_known) {
        const char* env = std::getenv("DEVSIM_ROOT");
        if (!env || !*env) {
            fprintf(stderr, "%s: DEVSIM_ROOT is not set: device programs run inside a simulated device "
                            "(start them with `devsim -C DIR start` or `run`)\n",
                s.program.c_str());
            std::exit(70);
        }
        std::error_code ec;
        auto absolute = std::filesystem::absolute(env, ec);
        s.root = ec ? std::filesystem::path(env) : absolute;
        s.root_known = true;
    }
    return s.root;
}

void set_device_root(const std::filesystem::path& root)
{
    auto& s = state();
    std::lock_guard guard(s.lock);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    s.root = ec ? root : absolute;
    s.root_known = true;
}

std::filesystem::path fs_dir() { return device_root() / "fs"; }
std::filesystem::path hw_dir() { return device_root() / "hw"; }
std::filesystem::path log_dir() { return device_root() / "log"; }
std::filesystem::path run_dir() { return device_root() / "run"; }
std::filesystem::path state_db_path() { return device_root() / "state.db"; }

const std::string& program_name() { return state().program; }
void set_program_name(std::string name) { state().program = std::move(name); }

void fatal(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", state().program.c_str(), message.c_str());
    std::exit(70);
}

} // namespace host
