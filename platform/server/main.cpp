// devsim-server DEVICE_ROOT [--foreground]
//
// Started by the first program of a device that needs the window system (never by hand); detaches
// itself, takes run/server.lock (a second server of the same device leaves at once), listens on
// run/server.sock and ends when the last program has left and the grace period has passed.
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/settings.h"
#include "server.h"
#include "server/address.h"

int main(int argc, char** argv)
{
    // Nothing of the starting program's is kept open: a pipe held here would keep whoever reads
    // its other end waiting for as long as the server runs.
    ::close_range(3, ~0u, 0);
    host::set_program_name("devsim-server");
    bool foreground = false;
    const char* root = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0)
            foreground = true;
        else
            root = argv[i];
    }
    if (root)
        host::set_device_root(root);
    auto run_dir = host::run_dir();

    // The program that started the server waits for this first process only.
    if (!foreground) {
        pid_t child = ::fork();
        if (child < 0)
            return 1;
        if (child > 0)
            _exit(0);
        ::setsid();
    }
    ::signal(SIGPIPE, SIG_IGN);

    std::error_code ec;
    std::filesystem::create_directories(run_dir, ec);
    int lock_fd = ::open(server::lock_path(run_dir).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd < 0)
        return 1;
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) < 0)
        return 0; // another server of this device is running

    uint32_t width = host::settings::get_number("screen-width");
    uint32_t height = host::settings::get_number("screen-height");
    if (width == 0 || height == 0 || width > 4096 || height > 4096) {
        width = 800;
        height = 480;
    }
    server::Server::the().set_screen_size(width, height);

    sockaddr_un address;
    int dir_fd = -1;
    if (!server::make_socket_address(run_dir, address, dir_fd))
        return 1;
    int listen_fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd < 0)
        return 1;
    ::unlink(address.sun_path); // left by a server that did not end cleanly; the lock says none runs
    if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(listen_fd, 64) < 0) {
        host::debug_print_utf8(std::string("cannot listen on ") + server::socket_path(run_dir).string() + ": " + std::strerror(errno));
        return 1;
    }

    int status = server::Server::the().run(listen_fd);

    // Gone from the file system before the lock is let go: the next program starts a new server.
    ::unlink(address.sun_path);
    ::close(listen_fd);
    if (dir_fd >= 0)
        ::close(dir_fd);
    ::close(lock_fd);
    return status;
}
