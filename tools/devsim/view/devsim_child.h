// `devsim` itself as a child of the view: the page's buttons and dropped clips run the very
// commands a person types (boot, cut-power, fault, record, play), so what they do is what those
// commands do, and a playback never brings the media stack into the view.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/error.h"

#include <spawn.h>

namespace devsim::view {

// Spawn attributes for a child of the view: the view blocks SIGINT and SIGTERM for the thread that
// waits for them; the child starts with none blocked. Destroy with posix_spawnattr_destroy.
void unblocked_signals(posix_spawnattr_t& attributes);

class DevsimChildren {
public:
    // `program`: the devsim binary; `root`: the device every child is given with -C.
    DevsimChildren(std::filesystem::path program, std::filesystem::path root);
    // Ends the children still running (SIGTERM, then SIGKILL after 2 s) and waits for them.
    ~DevsimChildren();
    DevsimChildren(const DevsimChildren&) = delete;
    DevsimChildren& operator=(const DevsimChildren&) = delete;

    // Runs `devsim -C ROOT ARGS...`, handing each line it prints (standard output and error
    // together) to `on_line` as it comes; returns its exit status (128 + N when killed by signal N).
    // `on_start` learns the child's pid, for a caller that may want to end it.
    host::ErrorOr<int> run(const std::vector<std::string>& args, const std::function<void(const std::string&)>& on_line,
        const std::function<void(pid_t)>& on_start = {});

    // Ends one running child started by run() from another thread (the playback on a power cut).
    void end(pid_t pid);
    // The children running now.
    std::set<pid_t> running() const;

private:
    std::filesystem::path m_program;
    std::filesystem::path m_root;
    mutable std::mutex m_lock;
    std::set<pid_t> m_running;
};

} // namespace devsim::view
