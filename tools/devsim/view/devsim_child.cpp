// Children are started with posix_spawn, their standard input from /dev/null and both output
// streams into one pipe, read a line at a time on the calling thread. The view blocks SIGINT and
// SIGTERM for its signal-waiting thread; a child gets them unblocked, so it can be stopped.
#include "view/devsim_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace devsim::view {

void unblocked_signals(posix_spawnattr_t& attributes)
{
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the empty mask is ignored, and the child inherits the calling thread's
    // mask with SIGINT and SIGTERM still blocked.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
}

DevsimChildren::DevsimChildren(std::filesystem::path program, std::filesystem::path root)
    : m_program(std::move(program))
    , m_root(std::move(root))
{
}

DevsimChildren::~DevsimChildren()
{
    for (pid_t pid : running())
        ::kill(pid, SIGTERM);
    // 100 rounds of 20 ms make the 2 seconds; the wait ends sooner once the last run() has erased
    // its pid.
    for (int waited = 0; waited < 100 && !running().empty(); ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (pid_t pid : running())
        ::kill(pid, SIGKILL);
    // The threads in run() reap their own children and then leave.
    while (!running().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Returns a copy made under the lock, so the destructor can walk it while the run() threads erase
// their pids from m_running.
std::set<pid_t> DevsimChildren::running() const
{
    std::lock_guard guard(m_lock);
    return m_running;
}

void DevsimChildren::end(pid_t pid)
{
    std::lock_guard guard(m_lock);
    // A pid that run() has already erased is ignored, since the system may have given that number
    // to another process.
    if (m_running.count(pid))
        ::kill(pid, SIGKILL);
}

host::ErrorOr<int> DevsimChildren::run(const std::vector<std::string>& args,
    const std::function<void(const std::string&)>& on_line, const std::function<void(pid_t)>& on_start)
{
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return host::Error::from_errno(errno, "no pipe for devsim");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies on 1 and 2 lose close-on-exec and survive into the program, while both original
    // pipe ends close there.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawnattr_t attributes;
    unblocked_signals(attributes);

    std::vector<std::string> words { m_program.string(), "-C", m_root.string() };
    words.insert(words.end(), args.begin(), args.end());
    // argv points into the strings of `words`, so `words` must not change or go away before the
    // spawn.
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int spawned;
    {
        // Registered before anyone could ask to end it.
        std::lock_guard guard(m_lock);
        spawned = ::posix_spawn(&pid, m_program.c_str(), &actions, &attributes, argv.data(), environ);
        if (spawned == 0)
            m_running.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        // posix_spawn returns its error number instead of setting errno, so `spawned` is what gets
        // reported.
        return host::Error::from_errno(spawned, "cannot start " + m_program.string());
    }
    if (on_start)
        on_start(pid);

    // Holds the unfinished line between reads: "ab\ncd" and then "e\n" give the lines "ab" and
    // "cde".
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // The end comes only when every write end is closed, which is why the parent closed its
        // own after the spawn.
        if (got <= 0)
            break;
        pending.append(buffer, size_t(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            on_line(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    if (!pending.empty())
        on_line(pending);
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard guard(m_lock);
        m_running.erase(pid);
    }
    // A child ended by SIGKILL (9) gives 137, one ended by SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace devsim::view
