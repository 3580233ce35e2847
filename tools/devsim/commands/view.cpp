// view: the device live in a web browser, served on the loopback interface until interrupted, by
// devsim-media (media_program.h).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "command.h"
#include "host/faults.h"
#include "media_program.h"
#include "view/devsim_child.h"
#include "view/view_server.h"

extern char** environ;

namespace devsim {

namespace {

// Opens the address in the user's browser through xdg-open, when the machine has it.
void open_in_browser(const std::string& address)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The signals the view waits for stay blocked in us, not in the browser.
    posix_spawnattr_t attributes;
    view::unblocked_signals(attributes);
    std::string program = "xdg-open";
    char* argv[] = { program.data(), const_cast<char*>(address.c_str()), nullptr };
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, "xdg-open", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        fprintf(stderr, "devsim view: no xdg-open here to open a browser; open the address above in one\n");
        return;
    }
    fprintf(stderr, "devsim view: opening the page with xdg-open\n");
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
}

} // namespace

host::ErrorOr<int> view_command(Invocation& invocation)
{
    auto& args = invocation.args;
    int port = 0;
    bool open = false;
    view::ViewOptions options;
    options.devsim = bin_dir() / "devsim";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--port") {
            auto text = TRY(option_value(args, i));
            auto number = parse_number(text, 65535);
            if (!number)
                return usage_error("--port is a port number (0 for any free one), not '" + text + "'");
            port = int(*number);
        } else if (args[i] == "--upload-limit") {
            auto text = TRY(option_value(args, i));
            auto size = host::parse_size(text);
            if (!size || *size == 0)
                return usage_error("--upload-limit is a size (512M, 2G, bytes), not '" + text + "'");
            options.upload_limit = *size;
        } else if (args[i] == "--open") {
            open = true;
        } else {
            return usage_error("unexpected argument '" + args[i] + "'");
        }
    }

    // Interrupts are taken by one thread that stops the server; every other thread, those of the
    // server included, is started with them blocked.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // The person at the page, like one at the terminal, neither trips armed fault points nor counts
    // as a matching call: files dropped on the page go in as `devsim push` puts them.
    host::faults::ignore_in_this_process();
    auto token = TRY(view::make_token());
    view::ViewServer server(token, options);
    TRY(server.bind(port));
    printf("%s\n", server.address().c_str());
    fflush(stdout);
    fprintf(stderr, "devsim view: serving the device at %s on the address above until interrupted\n",
        invocation.root.c_str());
    if (open)
        open_in_browser(server.address());

    std::thread waiter([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        server.stop();
    });
    server.run();
    // Should the server have ended on its own, the waiter is let go too.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}

} // namespace devsim
