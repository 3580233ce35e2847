/*
 * Starts a device program through a supervisor, which is this same binary run again with a marker
 * variable. start_program opens and checks the file, inserts a record, spawns the supervisor and
 * reads a four-byte report from a pipe: a positive pid or a negated errno. In the new process
 * supervise_if_asked runs before main, forks, executes the already open file, reports, waits for
 * the program and fills in an exit code if none is recorded. Both sides must agree on the
 * descriptor numbers, the argument order, the environment variables and the process table of
 * state.db.
 */
#include "process/spawn.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host/debug_log.h"
#include "host/device.h"
#include "host/paths.h"
#include "host/text.h"
#include "process/records.h"

extern char** environ;

namespace host::process {

namespace {

// Descriptors the supervisor finds the program file and the report pipe on.
constexpr int k_program_fd = 3;
// spawn_supervisor dup's onto these numbers and supervise_if_asked uses them unasked, so both ends
// change together.
constexpr int k_report_fd = 4;

// Taken out again before the program is executed; a program holding this code would otherwise turn
// into a supervisor itself.
constexpr const char* k_supervise_variable = "DEVSIM_SUPERVISE";
// The row id in decimal. The supervisor completes that row, and program_starting adopts it instead
// of inserting a second one.
constexpr const char* k_record_variable = "DEVSIM_PROCESS_ID";
constexpr const char* k_program_variable = "DEVSIM_PROGRAM";
constexpr const char* k_root_variable = "DEVSIM_ROOT";

// The '=' keeps longer names from matching: "DEVSIM_ROOTS=x" does not have the name DEVSIM_ROOT.
// entry[length] is read only after the whole name matched, so it is at most the terminator.
bool has_name(const char* entry, const char* name)
{
    size_t length = std::strlen(name);
    return std::strncmp(entry, name, length) == 0 && entry[length] == '=';
}

// A missing folder on the way is a missing program, as on the device.
Error not_found_as_file(Error error)
{
    if (error.code() == ERROR_PATH_NOT_FOUND)
        return Error::win32(ERROR_FILE_NOT_FOUND, error.text());
    return error;
}

Error exec_error(int err, const std::string& what)
{
    // The file is open and checked, so a missing file now means a missing loader: not a program
    // this device can run.
    if (err == ENOENT || err == ENOEXEC || err == ELIBBAD || err == E2BIG)
        return Error::win32(ERROR_BAD_EXE_FORMAT, what + ": " + std::strerror(err));
    return Error::from_errno(err, what);
}

ErrorOr<std::filesystem::path> to_host_checked(std::u16string_view canonical_path)
{
    auto host_path = paths::to_host(canonical_path);
    if (host_path.is_error())
        return not_found_as_file(host_path.release_error());
    return host_path.release_value();
}

// Whether every segment and the section table a 64-bit ELF file names lie inside its `size` bytes.
// A program file cut short (its writing ended by a power cut, a full disk) is refused like the
// device's loader refuses an image shorter than its headers say, instead of starting and dying at
// the first page it cannot load.
bool is_whole_program(int fd, off_t size)
{
    Elf64_Ehdr header {};
    if (pread(fd, &header, sizeof(header), 0) != ssize_t(sizeof(header)) || header.e_ident[EI_CLASS] != ELFCLASS64)
        return false;
    // Subtracts instead of adding, so huge values cannot wrap around: with size 100, offset 60 and
    // length 50 the test is 50 <= 40, false. The first half keeps the subtraction from going below
    // zero.
    auto inside = [&](uint64_t offset, uint64_t length) { return offset <= uint64_t(size) && length <= uint64_t(size) - offset; };
    // A program can be loaded without a section table, so a count of 0 passes.
    if (header.e_shnum && !inside(header.e_shoff, uint64_t(header.e_shnum) * header.e_shentsize))
        return false;
    // The loop below steps by sizeof(Elf64_Phdr), so a different entry size is refused.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || !inside(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr)))
        return false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment {};
        if (pread(fd, &segment, sizeof(segment), off_t(header.e_phoff + i * sizeof(Elf64_Phdr))) != ssize_t(sizeof(segment)))
            return false;
        // Compares the size in the file, not in memory: zero-filled data has no bytes in the file.
        if (segment.p_type == PT_LOAD && !inside(segment.p_offset, segment.p_filesz))
            return false;
    }
    return true;
}

// Nothing closes the descriptor by itself; the holder must, as start_program does on its return
// paths.
struct ProgramFile {
    int fd;
    std::filesystem::path host_path;
};

// The checks run on the open descriptor, and that same file is later executed, so replacing the
// file at its path in between does not change what runs.
ErrorOr<ProgramFile> open_program(std::u16string_view canonical_path)
{
    auto host_path = to_host_checked(canonical_path);
    if (host_path.is_error())
        return host_path.release_error();
    // O_NOFOLLOW makes the open fail with ELOOP when the file itself is a link.
    int fd = ::open(host_path.value().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP)
            return Error::win32(ERROR_ACCESS_DENIED, "a program path never follows a symbolic link");
        return not_found_as_file(Error::from_errno(err, host_path.value().string()));
    }
    // Out of the low descriptors the supervisor's own are dup'ed to.
    int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    ::close(fd);
    if (high < 0)
        return Error::from_errno(errno, "cannot open the program");
    fd = high;
    struct stat info {};
    // A folder opens without error for reading, so it is turned away here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return Error::win32(ERROR_ACCESS_DENIED, host_path.value().string() + " is no file");
    }
    unsigned char magic[4] = {};
    if (pread(fd, magic, sizeof(magic), 0) != sizeof(magic) || std::memcmp(magic, "\x7f" "ELF", 4) != 0
        || !is_whole_program(fd, info.st_size)) {
        ::close(fd);
        return Error::win32(ERROR_BAD_EXE_FORMAT, host_path.value().string() + " is no program");
    }
    // Files written on the device (a program extracted from a package, a pushed file) carry no
    // execute bits; the device runs any program file.
    if ((info.st_mode & 0111) == 0)
        (void)fchmod(fd, (info.st_mode & 07777) | 0111);
    return ProgramFile { fd, host_path.release_value() };
}

// The four variables are dropped from the copy before being added once each: the starter may carry
// values of its own, and with duplicates getenv would find the earlier, wrong one.
std::vector<std::string> program_environment(int64_t record_id, std::u16string_view canonical_path)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        if (has_name(*entry, k_supervise_variable) || has_name(*entry, k_record_variable)
            || has_name(*entry, k_program_variable) || has_name(*entry, k_root_variable))
            continue;
        environment.emplace_back(*entry);
    }
    // The power cut finds the device's processes by this entry, so it is set even when the
    // starter's environment lacks it.
    environment.push_back(std::string(k_root_variable) + "=" + device_root().string());
    environment.push_back(std::string(k_record_variable) + "=" + std::to_string(record_id));
    environment.push_back(std::string(k_program_variable) + "=" + to_utf8(canonical_path));
    environment.push_back(std::string(k_supervise_variable) + "=1");
    return environment;
}

ErrorOr<pid_t> spawn_supervisor(const ProgramFile& program, std::u16string_view command_line,
    const std::vector<std::string>& environment, Session session, int report_fd)
{
    // The first entry is only a label. The next two become the program's argv[0] and argv[1], so
    // the command line travels as one unsplit argument.
    std::vector<std::string> arguments = { "supervise", program.host_path.string(), to_utf8(command_line) };
    std::vector<char*> argv;
    // The pointers lead into the strings of arguments and environment, which must stay unchanged
    // until posix_spawn returns.
    for (auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The dup'ed copies lose the close-on-exec flag, so they survive into the supervisor while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, program.fd, k_program_fd);
    posix_spawn_file_actions_adddup2(&actions, report_fd, k_report_fd);
    std::string console = (log_dir() / "console.log").string();
    if (session == Session::Detached) {
        std::error_code ec;
        std::filesystem::create_directories(log_dir(), ec);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Appending lets several programs share the log without overwriting each other. Descriptor
        // 2 is copied from 1 afterwards, so the order matters.
        posix_spawn_file_actions_addopen(&actions, 1, console.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A clean signal state whatever thread starts it; a detached program survives its starter's
    // terminal.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals the starter ignores would stay ignored across the exec without this.
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (session == Session::Detached)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0)
        return Error::from_errno(rc, "cannot start the program's supervisor");
    return pid;
}

// Collects all four bytes, going on after short reads. A pipe that ends earlier means the
// supervisor died without reporting, which becomes -EPIPE and so a failed start.
int32_t read_report(int fd)
{
    int32_t report = 0;
    size_t got = 0;
    while (got < sizeof(report)) {
        ssize_t n = ::read(fd, reinterpret_cast<char*>(&report) + got, sizeof(report) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -EPIPE;
        got += size_t(n);
    }
    return report;
}

void reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
}

} // namespace

// The record comes before the spawn because its id goes into the child's environment. After that,
// each failure path deletes the row again, so a start that did not happen is not listed as a
// running program.
ErrorOr<Started> start_program(std::u16string_view device_path, std::u16string_view command_line, Session session)
{
    auto canonical = paths::canonical(device_path);
    if (canonical.is_error())
        return not_found_as_file(canonical.release_error());
    ProgramFile program = TRY(open_program(canonical.value()));
    auto record_id = insert_record(canonical.value(), command_line, 0);
    if (record_id.is_error()) {
        ::close(program.fd);
        return record_id.release_error();
    }
    int64_t id = record_id.value();

    int report[2];
    // Close-on-exec keeps the ends out of programs that other threads start meanwhile; a stray
    // write end would hide the end of the pipe from read_report.
    if (pipe2(report, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(program.fd);
        delete_record(id);
        return Error::from_errno(err, "cannot start a program");
    }
    auto supervisor = spawn_supervisor(program, command_line, program_environment(id, canonical.value()), session, report[1]);
    ::close(report[1]);
    ::close(program.fd);
    if (supervisor.is_error()) {
        ::close(report[0]);
        delete_record(id);
        return supervisor.release_error();
    }
    // Blocks until the exec has succeeded or failed. The write end had to be closed here first, or
    // a supervisor that died silently would leave this read waiting forever.
    int32_t outcome = read_report(report[0]);
    ::close(report[0]);
    // A report of 4321 is the program's pid. A report of -2 is ENOENT from the exec, which
    // exec_error turns into ERROR_BAD_EXE_FORMAT.
    if (outcome <= 0) {
        reap(supervisor.value());
        delete_record(id);
        return exec_error(-outcome, "cannot start " + to_utf8(canonical.value()));
    }
    // The program is the supervisor's child, not the starter's: it can be signalled from here but
    // not waited for.
    pid_t pid = outcome;
    (void)set_record_pids(id, pid, supervisor.value());
    debug_print_utf8("start \"" + to_utf8(canonical.value()) + "\" [" + to_utf8(command_line) + "] pid "
        + std::to_string(pid));
    if (session == Session::Detached) {
        // Nobody waits for a detached program here; its supervisor must not linger as a zombie of a
        // starter that lives on.
        std::thread([supervisor_pid = supervisor.value()] { reap(supervisor_pid); }).detach();
    }
    // After an attached start the caller must wait for the supervisor, as run and Process::watch
    // do.
    return Started { id, supervisor.value(), pid, canonical.release_value() };
}

// The recorded code wins because an exit status holds just the low byte: with 0x12345 recorded the
// result is 0x12345, while the status alone would give 0x45.
uint32_t exit_code_after(int64_t record_id, int status)
{
    auto recorded = recorded_exit_code(record_id);
    if (!recorded.is_error() && recorded.value())
        return *recorded.value();
    // This signal ended the supervisor itself; a program killed by a signal shows up as an
    // ordinary exit of its supervisor.
    if (WIFSIGNALED(status))
        return exit_code_for_signal(WTERMSIG(status));
    return uint32_t(WEXITSTATUS(status));
}

} // namespace host::process

// ---- the supervisor ------------------------------------------------------------------------------
// Runs before anything else of the binary (before the C++ objects of this program are constructed),
// only in a process started as a supervisor, and never returns there. It uses nothing of the host
// but plain system calls and its own SQLite connection.
namespace {

// Must keep the same condition as complete_record: the NULL test preserves a code that ExitProcess
// or TerminateProcess wrote earlier.
void complete_record_directly(const char* root, const char* record, uint32_t exit_code)
{
    if (!root || !record)
        return;
    std::string path = std::string(root) + "/state.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Waits up to ten seconds for another connection's lock instead of losing the code at
        // once.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "UPDATE process SET exit_code = ?2 WHERE id = ?1 AND exit_code IS NULL", -1,
                &statement, nullptr)
            == SQLITE_OK) {
            sqlite3_bind_int64(statement, 1, std::strtoll(record, nullptr, 10));
            sqlite3_bind_int64(statement, 2, exit_code);
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }
    }
    // A failed open can still hand back a connection to be closed, and closing null does nothing.
    sqlite3_close(db);
}

void write_all(int fd, const void* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data = static_cast<const char*>(data) + n;
        size -= size_t(n);
    }
}

// Returns at the first check in an ordinary process. Otherwise each path ends in _exit, which
// skips exit handlers and the destructors of objects that were never constructed.
__attribute__((constructor(101))) void supervise_if_asked(int argc, char** argv, char** envp)
{
    const char* flag = getenv(host::process::k_supervise_variable);
    if (!flag || std::strcmp(flag, "1") != 0)
        return;
    // Leaving without a report closes the pipe, which the starter reads as -EPIPE.
    if (argc < 3)
        _exit(127);
    std::vector<char*> environment;
    for (char** entry = envp; entry && *entry; ++entry) {
        if (!host::process::has_name(*entry, host::process::k_supervise_variable))
            environment.push_back(*entry);
    }
    environment.push_back(nullptr);

    // The terminal's interrupts are for the program; the supervisor outlives it to complete its
    // record.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    // Tells whether the exec worked: success closes the write end and the read gives 0 bytes,
    // failure sends the errno.
    int exec_failure[2];
    if (pipe2(exec_failure, O_CLOEXEC) != 0)
        _exit(127);
    // dup2 cleared this flag; without it the program would inherit a descriptor of its own file.
    fcntl(host::process::k_program_fd, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid == 0) {
        // Ignored signals stay ignored across an exec, so the child undoes what the supervisor set
        // for itself.
        signal(SIGINT, SIG_DFL);
        signal(SIGQUIT, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        // This descriptor is not close-on-exec, so the program would otherwise keep the report
        // pipe open.
        close(host::process::k_report_fd);
        char* program_argv[] = { argv[1], argv[2], nullptr };
        fexecve(host::process::k_program_fd, program_argv, environment.data());
        int err = errno;
        write_all(exec_failure[1], &err, sizeof(err));
        _exit(127);
    }
    // With this copy open, the read below would never see the end of the pipe after a successful
    // exec.
    close(exec_failure[1]);
    int32_t report = pid;
    if (pid < 0) {
        report = -errno;
    } else {
        int err = 0;
        ssize_t n;
        while ((n = read(exec_failure[0], &err, sizeof(err))) < 0 && errno == EINTR) { }
        if (n == sizeof(err)) {
            int ignored;
            // The child whose exec failed is reaped before its errno is reported.
            while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) { }
            report = -err;
        }
    }
    close(exec_failure[0]);
    close(host::process::k_program_fd);
    // Sent once the exec is settled, so a positive pid means the program's image was really
    // started.
    write_all(host::process::k_report_fd, &report, sizeof(report));
    close(host::process::k_report_fd);
    if (report <= 0)
        _exit(127);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    uint32_t code = WIFSIGNALED(status) ? host::process::exit_code_for_signal(WTERMSIG(status))
                                        : uint32_t(WEXITSTATUS(status));
    // A program that ended through its entry or ExitProcess recorded its full code already.
    complete_record_directly(getenv(host::process::k_root_variable), getenv(host::process::k_record_variable), code);
    // The record must be complete before this exit: it wakes the starter's waitpid, and
    // exit_code_after then looks for the full code there.
    _exit(int(code & 0xFF));
}

} // namespace
