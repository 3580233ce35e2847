// devsim's side of the commands that run in devsim-media (media_program.h): the program is started
// without a shell beside devsim, on the device devsim selected.
#include "media_program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/power_cut.h"
#include "host/settings.h"

extern char** environ;

namespace devsim {

namespace {

std::filesystem::path media_program() { return bin_dir() / "devsim-media"; }

std::vector<std::string> argv_for(const std::filesystem::path& root, const Args& command_line)
{
    std::vector<std::string> argv = { media_program().string(), "-C", root.string() };
    argv.insert(argv.end(), command_line.begin(), command_line.end());
    return argv;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& text : strings)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

Args command_line_of(const Invocation& invocation)
{
    Args command_line = { std::string(invocation.command.name) };
    command_line.insert(command_line.end(), invocation.args.begin(), invocation.args.end());
    return command_line;
}

} // namespace

host::ErrorOr<pid_t> start_media_program(const std::filesystem::path& root, const Args& command_line, bool quiet)
{
    auto storage = argv_for(root, command_line);
    auto argv = pointers(storage);
    // The device's own environment for its process: DEVSIM_ROOT, and the mark a power cut looks for.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        if (!text.starts_with("DEVSIM_ROOT=") && !text.starts_with(host::power::k_device_process_mark))
            environment.emplace_back(text);
    }
    environment.push_back("DEVSIM_ROOT=" + root.string());
    environment.push_back(std::string(host::power::k_device_process_mark) + "1");
    auto envp = pointers(environment);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int error = posix_spawn(&pid, storage[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return failure("cannot start " + storage[0] + ": " + std::strerror(error));
    return pid;
}

namespace {

volatile sig_atomic_t g_waited_for = 0;

void pass_on(int signal)
{
    if (g_waited_for > 0)
        ::kill(pid_t(g_waited_for), signal);
}

} // namespace

host::ErrorOr<int> wait_media_program(pid_t pid)
{
    // Ending devsim ends what it waits for: a playback stopped with TERM (the view ending its
    // children, a script's kill) would otherwise play on without it, holding the output pipe of
    // whoever started devsim open until its clip ended.
    g_waited_for = pid;
    struct sigaction action {};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    struct sigaction before[3];
    const int passed[] = { SIGINT, SIGTERM, SIGHUP };
    for (int i = 0; i < 3; ++i)
        sigaction(passed[i], &action, &before[i]);
    int status = 0;
    int waited;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    int wait_error = errno;
    g_waited_for = 0;
    for (int i = 0; i < 3; ++i)
        sigaction(passed[i], &before[i], nullptr);
    if (waited < 0)
        return failure(std::string("lost devsim-media: ") + std::strerror(wait_error));
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    int signal = WTERMSIG(status);
    // A power cut kills every process of the device first and leaves the device off after: a
    // program killed so is a cut once the power goes off within the time the cut gives them all.
    for (int waited = 0; signal == SIGKILL && waited < 6000; waited += 10) {
        if (!host::settings::get_bool("power"))
            return failure("ended by a power cut");
        usleep(10000);
    }
    return failure(std::string("devsim-media ended by signal ") + std::to_string(signal) + " (" + strsignal(signal) + ")");
}

host::ErrorOr<int> run_media_program(const std::filesystem::path& root, const Args& command_line, bool quiet)
{
    pid_t pid = TRY(start_media_program(root, command_line, quiet));
    return wait_media_program(pid);
}

host::ErrorOr<int> run_media_command(Invocation& invocation)
{
    return run_media_program(invocation.root, command_line_of(invocation));
}

host::ErrorOr<int> hand_over_to_media_program(Invocation& invocation)
{
    auto storage = argv_for(invocation.root, command_line_of(invocation));
    auto argv = pointers(storage);
    fflush(stdout);
    execv(storage[0].c_str(), argv.data());
    return failure("cannot start " + storage[0] + ": " + std::strerror(errno));
}

} // namespace devsim
