// Running the built tools as a user does: a program from the build's bin folder, its arguments, its
// exit status and what it printed. Each test gets its own scratch folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#ifndef TAVRO_BIN_DIR
#error "TAVRO_BIN_DIR names the build's bin folder"
#endif

extern char** environ;

namespace tools_test {

struct ToolResult {
    // Stays -1 when the program could not be started.
    int status { -1 };
    std::string out;
    std::string err;
};

inline std::filesystem::path bin_dir() { return TAVRO_BIN_DIR; }

// A file that cannot be opened reads as an empty string, so tests can poll for one that does not
// exist yet.
inline std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void spit(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty text
// gives none.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Runs `program` (a path, or a name in the bin folder) with `args`; `env` entries are added to or
// replace the inherited environment, an empty value removes the variable.
// `cwd`, when given, is the folder the program starts in.
inline ToolResult run_tool(const std::filesystem::path& scratch, const std::string& program,
    const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
    const std::filesystem::path& cwd = {})
{
    std::string path = program.find('/') == std::string::npos ? (bin_dir() / program).string() : program;
    std::vector<std::string> argv_storage = { path };
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    // These pointers reach into argv_storage, which must not grow or change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& arg : argv_storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_storage;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Inherited variables named in `env` are dropped here, whatever their new value; the next
        // loop adds back those with a value, so no name is passed twice.
        if (!env.count(text.substr(0, text.find('='))))
            env_storage.push_back(text);
    }
    for (auto& [name, value] : env) {
        if (!value.empty())
            env_storage.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : env_storage)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Output goes to files rather than pipes, so a program that prints a lot cannot block while
    // the parent only waits. Runs in one scratch folder overwrite each other's files and must not
    // overlap.
    auto out_path = scratch / ".tool.out";
    auto err_path = scratch / ".tool.err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once instead of waiting for a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order they were added: the output files are opened before the folder
    // changes, so a relative scratch path still means the caller's folder.
    if (!cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    ToolResult result;
    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.err = "cannot start " + path;
        return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status of 3 gives 3; a program killed by SIGKILL, signal 9, gives 137, as a shell
    // reports it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

// A scratch folder per test, removed afterwards.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavro-tools-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_scratch = pattern;
    }
    void TearDown() override
    {
        cut_power_of_devices();
        if (std::getenv("TAVRO_KEEP_TEST_DEVICE"))
            return;
        std::error_code ec;
        for (auto& entry : std::filesystem::recursive_directory_iterator(m_scratch, ec))
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_scratch, ec);
    }

    // Every device made under the scratch folder (a folder with a state.db) has its power cut before
    // the folder goes, also when the test failed half-way or kept it: a program of a device, its
    // supervisor or the device server would otherwise run on with its folder deleted under it.
    void cut_power_of_devices()
    {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(m_scratch, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (it.depth() > 3 || !it->is_directory(ec)) {
                if (it->is_directory(ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (!std::filesystem::exists(it->path() / "state.db", ec))
                continue;
            run_tool(m_scratch, "devsim", { "-C", it->path().string(), "cut-power" });
            // A device's own folders hold no other device.
            it.disable_recursion_pending();
        }
    }

    // The empty name is handled apart because joining an empty path would add a trailing slash.
    std::filesystem::path scratch(const std::string& name = {}) const { return name.empty() ? m_scratch : m_scratch / name; }
    ToolResult run(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}, const std::filesystem::path& cwd = {})
    {
        // m_scratch only receives the captured output here; without `cwd` the program starts in
        // the test's own current folder.
        return run_tool(m_scratch, program, args, env, cwd);
    }

    std::filesystem::path m_scratch;
};

// An error is one line on standard error.
inline ::testing::AssertionResult one_line_error(const ToolResult& result)
{
    if (result.status == 0)
        return ::testing::AssertionFailure() << "exit status 0, expected a failure";
    auto lines = lines_of(result.err);
    // Silence fails too: an empty stderr counts as zero lines.
    if (lines.size() != 1)
        return ::testing::AssertionFailure() << lines.size() << " lines on stderr: " << result.err;
    return ::testing::AssertionSuccess();
}

} // namespace tools_test
