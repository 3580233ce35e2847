// Where a device's server listens: run/server.sock under the device root, guarded by
// run/server.lock, which the running server holds (flock) for its whole life.
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace server {

inline std::filesystem::path socket_path(const std::filesystem::path& run_dir) { return run_dir / "server.sock"; }
inline std::filesystem::path lock_path(const std::filesystem::path& run_dir) { return run_dir / "server.lock"; }

// A Unix socket address holds about a hundred bytes of path; a device root deeper than that is
// reached through the process's descriptor of run/ instead. The caller keeps `dir_fd` open while it
// uses the address and closes it afterwards (-1 when it was not needed).
inline bool make_socket_address(const std::filesystem::path& run_dir, sockaddr_un& address, int& dir_fd)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    dir_fd = -1;
    std::string path = socket_path(run_dir).string();
    if (path.size() >= sizeof address.sun_path) {
        dir_fd = ::open(run_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd < 0)
            return false;
        path = "/proc/self/fd/" + std::to_string(dir_fd) + "/server.sock";
        if (path.size() >= sizeof address.sun_path)
            return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace server
