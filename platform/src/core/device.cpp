/*
 * Finds the folder that holds the simulated device and opens files in it without following links
 * below that folder. One DeviceState, shared by the whole process, holds the root and the program
 * name. The root comes from set_device_root() or, on first use, from DEVSIM_ROOT, and the path
 * helpers and open functions build on it. open_device_file() splits off the file name and leaves
 * the walk to open_device_folder().
 */
#include "host/device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
        // An unreadable link or an empty file name gives "device", so messages have a prefix
        // either way.
        program = ec || self.filename().empty() ? "device" : self.filename().string();
    }
};

DeviceState& state()
{
    static DeviceState* s_state = new DeviceState;
    return *s_state;
}

}

// Answers without exiting, unlike device_root(), which ends the process when no root is set. An
// empty DEVSIM_ROOT counts as unset.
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
        // Made absolute once and kept, so a later change of working directory does not move the
        // root. If that fails, the path is used as given.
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

// Walks one part at a time from the root, making missing folders: "log/old" opens the root, then
// log, then old, closing each parent after the step. Returns an O_PATH descriptor the caller must
// close, or -1 with errno set; an empty path gives the root itself.
int open_device_folder(std::string_view relative)
{
    int folder = ::open(device_root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (folder >= 0 && !relative.empty()) {
        size_t slash = relative.find('/');
        std::string part(relative.substr(0, slash));
        relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
        if (part.empty())
            continue;
        if (mkdirat(folder, part.c_str(), 0755) != 0 && errno != EEXIST) {
            int err = errno;
            ::close(folder);
            errno = err;
            return -1;
        }
        int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int err = errno;
        ::close(folder);
        // With O_DIRECTORY and O_NOFOLLOW a link gives ENOTDIR, as a plain file does; both are
        // reported as ELOOP. errno was saved because close() may change it.
        errno = err == ENOTDIR ? ELOOP : err;
        folder = next;
    }
    return folder;
}

int open_device_file(std::string_view relative, int flags, mode_t mode)
{
    size_t slash = relative.rfind('/');
    std::string_view folder_part = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    int folder = open_device_folder(folder_part);
    if (folder < 0)
        return -1;
    // Truncated only once it is known to be the device's own file.
    bool truncate = flags & O_TRUNC;
    // O_NONBLOCK keeps the open of a pipe from waiting for its other end; it is cleared below
    // unless the caller asked for it.
    int fd = openat(folder, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    int err = errno;
    ::close(folder);
    if (fd < 0) {
        errno = err;
        return -1;
    }
    // O_NOFOLLOW guards the name; a pipe, or a second hard link to a host file outside, is caught here.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink > 1) {
        ::close(fd);
        errno = ELOOP;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (truncate && ftruncate(fd, 0) != 0) {
        err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

const std::string& program_name() { return state().program; }
void set_program_name(std::string name) { state().program = std::move(name); }

void fatal(const std::string& message)
{
    fprintf(stderr, "%s: %s\n", state().program.c_str(), message.c_str());
    std::exit(70);
}

} // namespace host
