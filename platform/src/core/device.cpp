#include "host/device.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace host {

namespace {
std::mutex g_lock;
std::filesystem::path g_root;
bool g_root_known = false;
std::string g_program = "device";
}

bool has_device_root()
{
    std::lock_guard guard(g_lock);
    if (g_root_known)
        return true;
    const char* env = std::getenv("DEVSIM_ROOT");
    return env && *env;
}

const std::filesystem::path& device_root()
{
    std::lock_guard guard(g_lock);
    if (!g_root_known) {
        const char* env = std::getenv("DEVSIM_ROOT");
        if (!env || !*env) {
            fprintf(stderr, "%s: DEVSIM_ROOT is not set: device programs run inside a simulated device "
                            "(start them with `devsim -C DIR start` or `run`)\n",
                g_program.c_str());
            std::exit(70);
        }
        std::error_code ec;
        auto absolute = std::filesystem::absolute(env, ec);
        g_root = ec ? std::filesystem::path(env) : absolute;
        g_root_known = true;
    }
    return g_root;
}

void set_device_root(const std::filesystem::path& root)
{
    std::lock_guard guard(g_lock);
    std::error_code ec;
    auto absolute = std::filesystem::absolute(root, ec);
    g_root = ec ? root : absolute;
    g_root_known = true;
}

std::filesystem::path fs_dir() { return device_root() / "fs"; }
std::filesystem::path hw_dir() { return device_root() / "hw"; }
std::filesystem::path log_dir() { return device_root() / "log"; }
std::filesystem::path run_dir() { return device_root() / "run"; }
std::filesystem::path state_db_path() { return device_root() / "state.db"; }

const std::string& program_name() { return g_program; }
void set_program_name(std::string name) { g_program = std::move(name); }

void fatal(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", g_program.c_str(), message.c_str());
    std::exit(70);
}

} // namespace host
