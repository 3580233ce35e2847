/*
 * Gives a test program its temporary device and lets it start itself again as a child of that
 * device. The parent's setup makes the folders and state.db and publishes the root in DEVSIM_ROOT;
 * start_child hands that environment to the same binary with --child=NAME, whose own setup reads
 * the root back and runs the function registered under NAME. g_root and g_self are filled by
 * setup, so the path helpers and child starters need setup to have run, and teardown comes last.
 */
#include "test_device.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "host/device.h"
#include "host/state_db.h"

extern char** environ;

namespace test {

namespace {

std::map<std::string, ChildMain>& children()
{
    // The registrations TEST_CHILD makes are static objects, whose initialization order across
    // source files is not fixed; a map made on first use exists for whichever comes first.
    static std::map<std::string, ChildMain> map;
    return map;
}

std::filesystem::path g_root;
std::string g_self;

}

ChildRegistration::ChildRegistration(const char* name, ChildMain main) { children()[name] = std::move(main); }

const std::filesystem::path& device_root() { return g_root; }

std::filesystem::path host_path(const std::string& device_path)
{
    std::string relative;
    for (char c : device_path)
        relative += c == '\\' ? '/' : c;
    // A leading slash would make the path absolute, and operator/ would then drop g_root and reach
    // into the host's own file system.
    while (!relative.empty() && relative[0] == '/')
        relative.erase(0, 1);
    return g_root / "fs" / relative;
}

void write_host_file(const std::string& device_path, const std::string& content)
{
    auto path = host_path(device_path);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string read_host_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::vector<std::string> debug_log_lines()
{
    std::ifstream in(g_root / "log" / "debug.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

int start_child(const std::string& name, const std::vector<std::string>& args)
{
    std::vector<std::string> argv_storage = { g_self, "--child=" + name };
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers go into argv_storage's strings, so that vector must be complete before this
    // loop and outlive the spawn.
    for (auto& arg : argv_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, g_self.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

int wait_child(int pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return -1;
    // A child ended by a signal is reported the way shells do it: SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run_child(const std::string& name, const std::vector<std::string>& args)
{
    int pid = start_child(name, args);
    return pid < 0 ? -1 : wait_child(pid);
}

// Called by the test main before any test: makes (or, in a child, joins) the device.
int setup(int argc, char** argv, bool& is_child, int& child_status)
{
    g_self = std::filesystem::read_symlink("/proc/self/exe").string();
    is_child = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--child=", 0) == 0) {
            is_child = true;
            const char* root = std::getenv("DEVSIM_ROOT");
            g_root = root ? root : "";
            host::set_device_root(g_root);
            host::set_program_name(std::filesystem::path(g_self).filename().string());
            auto it = children().find(arg.substr(8));
            if (it == children().end()) {
                // An unknown name ends the child with 99; setup still returns 0, as main takes
                // nonzero for a device that could not be made.
                child_status = 99;
                return 0;
            }
            // Arguments ahead of --child= are dropped; those after it go to the child function.
            std::vector<std::string> rest(argv + i + 1, argv + argc);
            child_status = it->second(rest);
            return 0;
        }
    }
    auto base = std::filesystem::temp_directory_path() / "tavro-test-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
    if (!mkdtemp(pattern.data()))
        return 1;
    g_root = pattern;
    for (auto* dir : { "fs/NAND", "fs/Windows", "fs/Program Files", "hw", "log", "run" })
        std::filesystem::create_directories(g_root / dir);
    if (host::StateDb::create(g_root / "state.db").is_error())
        return 1;
    setenv("DEVSIM_ROOT", g_root.c_str(), 1);
    host::set_device_root(g_root);
    host::set_program_name(std::filesystem::path(g_self).filename().string());
    return 0;
}

void teardown()
{
    if (g_root.empty() || std::getenv("TAVRO_KEEP_TEST_DEVICE"))
        return;
    std::error_code ec;
    // Read-only emulation may have cleared write bits; give them back so the tree can go.
    for (auto& entry : std::filesystem::recursive_directory_iterator(g_root, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(g_root, ec);
}

} // namespace test
