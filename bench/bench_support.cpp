/*
 * Starts host programs and measures them, times two pieces of work against each other, and makes
 * and removes test files. The checked runner wraps the plain one, and the plain one reports
 * failures to start or wait through the shared exit routine, so callers get a result only for a
 * child that really ran. Nothing is kept between calls: each child's figures come from its own
 * wait, and test data depends only on size, kind and seed.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace bench {

// Exits without unwinding the stack, so cleanup placed later in a caller, such as removing its
// scratch folder, does not happen.
void fail(const std::string& what)
{
    fprintf(stderr, "engine_bench: %s\n", what.c_str());
    exit(1);
}

ChildResult run_child(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    // These pointers borrow the strings in `argv`; posix_spawn wants a null-terminated array of
    // them.
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty())
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ChildResult result;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so strerror takes `spawned` and not errno.
    if (spawned != 0)
        fail("cannot start " + argv[0] + ": " + strerror(spawned));
    int status = 0;
    struct rusage usage {};
    // wait4 gives the usage of this one child; a signal that interrupts the wait only restarts it.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            fail("wait4: " + std::string(strerror(errno)));
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A child killed by a signal gets the shell's convention: signal 9 gives 137, which cannot
    // pass for success.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.max_rss_kib = usage.ru_maxrss;
    result.cpu_seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return result;
}

ChildResult run_checked(const std::vector<std::string>& argv, const std::string& out, const std::string& err)
{
    auto result = run_child(argv, out, err);
    if (result.status != 0) {
        std::string line;
        for (auto& arg : argv)
            line += " " + arg;
        fail("failed with status " + std::to_string(result.status) + ":" + line);
    }
    return result;
}

std::filesystem::path bin_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path(); }

Times compare(int runs, const Side& first, const Side& second)
{
    auto timed = [](const Side& side) {
        if (side.prepare)
            side.prepare();
        auto start = std::chrono::steady_clock::now();
        side.work();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // Any real time beats 1e30; with `runs` at 0 it is returned as it is.
    Times best { 1e30, 1e30 };
    for (int i = 0; i < runs; ++i) {
        best.first = std::min(best.first, timed(first));
        best.second = std::min(best.second, timed(second));
    }
    return best;
}

void write_data(const std::filesystem::path& path, uint64_t size, Content content, uint32_t seed)
{
    static const char* const words[] = { "player ", "firmware ", "section ", "archive ", "0x2201 ", "TAVRO ",
        "\r\n", "volume=12 ", "track ", "<item id=\"", "\"/> ", "bitrate ", "320 ", "menu ", "Music\\" };
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        fail("cannot write " + path.string());
    // Xorshift never leaves a zero state, so the + 1 keeps seed 0 from producing only zeros.
    uint64_t state = 0x9E3779B97F4A7C15ULL * (seed + 1);
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<char> block(MiB);
    for (uint64_t done = 0; done < size;) {
        // The last block is cut to what is left: 2.5 MiB goes out as 1, 1 and 0.5 MiB.
        size_t length = size - done < block.size() ? size_t(size - done) : block.size();
        if (content == Content::Random) {
            for (size_t i = 0; i + 8 <= length; i += 8) {
                uint64_t value = next();
                memcpy(&block[i], &value, 8);
            }
            // Bytes past the last multiple of 8 take one draw each: for a length of 13, bytes 8 to
            // 12.
            for (size_t i = length & ~size_t(7); i < length; ++i)
                block[i] = char(next());
        } else {
            size_t i = 0;
            while (i < length) {
                const char* word = words[next() % (sizeof(words) / sizeof(words[0]))];
                // A word that meets the end of the block is cut there, which keeps the size exact.
                for (; *word && i < length; ++word)
                    block[i++] = *word;
            }
        }
        file.write(block.data(), std::streamsize(length));
        done += length;
    }
    if (!file)
        fail("cannot write " + path.string());
}

void remove_tree(const std::filesystem::path& path)
{
    std::error_code ec;
    // Owner rights are added to a folder before the iterator steps into it, and removing its
    // entries needs them too. Errors go to `ec`, so a missing path is no failure.
    for (auto& entry : std::filesystem::recursive_directory_iterator(path, ec))
        std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

} // namespace bench
