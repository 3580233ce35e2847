// What the benchmarks share: a scratch folder with a device made by `devsim init`, host tools run as
// child processes with their wall time and peak memory, test data written fast, and a clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

struct ChildResult {
    int status { -1 };
    double seconds { 0 };
    long max_rss_kib { 0 }; // the child's peak resident memory (wait4)
    double cpu_seconds { 0 }; // user and system time of the child and its threads
};

// Runs `argv` (argv[0] a path) with stdout to `out` (a path; /dev/null by default) and stderr to `err`
// (empty: kept).
ChildResult run_child(const std::vector<std::string>& argv, const std::string& out = "/dev/null", const std::string& err = {});
// Same, failing the benchmark when the program exits with another status than 0.
ChildResult run_checked(const std::vector<std::string>& argv, const std::string& out = "/dev/null", const std::string& err = {});

[[noreturn]] void fail(const std::string& what);

// The folder of this binary, where the build puts devsim and fwpkg too.
std::filesystem::path bin_dir();

// One side of a comparison: `prepare` runs untimed before each timed `work`.
struct Side {
    std::function<void()> prepare;
    std::function<void()> work;
};
struct Times {
    double first;
    double second;
};
// The best time of each side over `runs` rounds; the sides take turns, so that whatever else the
// machine is doing meanwhile weighs on both alike.
Times compare(int runs, const Side& first, const Side& second);

// Writes `size` bytes: random ones, or text-like ones that deflate the way program data does.
enum class Content { Random, Text };
void write_data(const std::filesystem::path& path, uint64_t size, Content content, uint32_t seed);

// Removes a folder tree, read-only entries included.
void remove_tree(const std::filesystem::path& path);

constexpr uint64_t MiB = 1024 * 1024;

} // namespace bench
