// start / run / ps / wait: device programs, started the way CreateProcessW starts them (the file at
// a device path, the command-line text handed over unchanged as one argument).
#include <cmath>
#include <cstdio>

#include "command.h"
#include "host/process.h"
#include "host/text.h"

namespace devsim {

namespace {

// Exit statuses of our own, apart from the program's: a shell's "not found" and "cannot run", and
// the time-out status of `timeout`.
constexpr int k_status_not_found = 127;
// These values share the range of the program's own statuses. A program that exits with 127 looks
// the same to the caller as a missing file, apart from the line on stderr.
constexpr int k_status_cannot_start = 126;
constexpr int k_status_timed_out = 124;

// What is handed to the process layer, already converted to UTF-16. An empty command_line stands
// both for an argument left out and for one given as ''.
struct ProgramArgs {
    std::u16string path;
    std::u16string command_line;
};

// Shared by start and run, so both accept the same arguments; command is used only in the
// messages.
host::ErrorOr<ProgramArgs> program_args(const Args& args, std::string_view command)
{
    if (args.empty())
        return usage_error(std::string(command) + " takes a device path and optionally a command line");
    // More than two arguments usually means that the shell split an unquoted command line. Joining
    // the pieces again would lose the original spacing and quotes, so the call is refused with an
    // example of the quoting.
    if (args.size() > 2)
        return usage_error("the command line is one argument: quote it (devsim " + std::string(command)
            + " '\\Windows\\x.exe' '/L \"\\NAND\\a b.bin\"')");
    return ProgramArgs { host::from_utf8(args[0]), args.size() == 2 ? host::from_utf8(args[1]) : std::u16string() };
}

// A program that cannot be started is reported like a shell does: 127 when there is nothing to
// start, 126 when the file is there but cannot be run.
int report_start_failure(std::string_view command, const std::string& path, const host::Error& error)
{
    // The precision form is used because a string_view need not end in a null. The temporary
    // strings behind the c_str() calls live until the whole call is done.
    fprintf(stderr, "devsim %.*s: cannot start %s: %s\n", int(command.size()), command.data(), path.c_str(),
        error.code() == ERROR_BAD_EXE_FORMAT ? ("not a program (error " + std::to_string(error.code()) + ")").c_str()
                                              : describe_win32(error.code()).c_str());
    return error.code() == ERROR_FILE_NOT_FOUND || error.code() == ERROR_PATH_NOT_FOUND ? k_status_not_found
                                                                                          : k_status_cannot_start;
}

// The program's 32-bit exit code as a process exit status: its low byte, as the host passes it on.
int status_of(uint32_t exit_code) { return int(exit_code & 0xFF); }

// Returns as soon as the program has started, without waiting for it. The id is the only thing
// printed on stdout, so a script can capture it and pass it to wait.
host::ErrorOr<int> start_command(Invocation& invocation)
{
    auto program = TRY(program_args(invocation.args, "start"));
    auto id = host::process::start(program.path, program.command_line);
    // The error is handled here instead of being passed up, because a failed start has its own
    // exit statuses.
    if (id.is_error())
        return report_start_failure("start", invocation.args[0], id.error());
    printf("%lld\n", (long long)id.value());
    return 0;
}

host::ErrorOr<int> run_command(Invocation& invocation)
{
    auto program = TRY(program_args(invocation.args, "run"));
    // Text still waiting in this process's buffer has to go out first, or it could appear after
    // the output of the program.
    fflush(stdout);
    auto code = host::process::run(program.path, program.command_line);
    if (code.is_error())
        return report_start_failure("run", invocation.args[0], code.error());
    // Only the low byte survives: an exit code of 3 gives 3, -1 gives 255, and 256 gives 0, which
    // a shell reads as success.
    return status_of(code.value());
}

// Running is tested first, so a program still at work never shows an exit code. One that has ended
// without a recorded code is "ended", not "exit 0".
std::string state_of(const host::process::Record& record)
{
    if (record.running)
        return "running";
    if (!record.exit_code)
        return "ended";
    // The signed form shows an exit code of 0xFFFFFFFF as -1 and 0xC0000005 as -1073741819.
    return "exit " + std::to_string(int32_t(*record.exit_code));
}

// The arguments are all checked before the list is fetched, so a mistyped option prints no partial
// table.
host::ErrorOr<int> ps_command(Invocation& invocation)
{
    bool all = false;
    for (auto& arg : invocation.args) {
        if (arg == "-a" || arg == "--all")
            all = true;
        else
            return usage_error("unexpected argument '" + arg + "'");
    }
    auto records = TRY(host::process::list());
    for (auto& record : records) {
        if (!all && !record.running)
            continue;
        // The command line comes last because it is free text: a tab inside it cannot shift the
        // other columns.
        printf("%lld\t%d\t%s\t%s\t%s\t%s\n", (long long)record.id, record.pid, state_of(record).c_str(),
            record.started.c_str(), record.path.c_str(), record.command_line.c_str());
    }
    return 0;
}

// Takes the id and --timeout in either order. The result is the program's status, 124 when the
// time ran out, or an error for an unknown id.
host::ErrorOr<int> wait_command(Invocation& invocation)
{
    auto& args = invocation.args;
    // An optional keeps "no id given" apart from an id of 0, and is also how a second id is
    // noticed and refused.
    std::optional<int64_t> id;
    std::optional<std::chrono::milliseconds> timeout;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--timeout") {
            auto text = TRY(option_value(args, i));
            char* end = nullptr;
            double seconds = std::strtod(text.c_str(), &end);
            // An empty text needs its own test, as strtod leaves end at the terminator there as
            // well. *end refuses "5s", isfinite refuses "inf" and "nan", and the upper limit keeps
            // the conversion to milliseconds far inside an int64_t.
            if (text.empty() || *end || !std::isfinite(seconds) || seconds < 0 || seconds > 1e7)
                return usage_error("--timeout is a number of seconds, not '" + text + "'");
            // Rounded up, so a tiny limit does not turn into none at all: 0.0004 s becomes 1 ms,
            // while 1.5 s is exactly 1500 ms.
            timeout = std::chrono::milliseconds(int64_t(std::ceil(seconds * 1000)));
        } else if (!id) {
            // The limit of INT64_MAX keeps the conversion to the signed id type below from
            // overflowing.
            auto number = parse_number(args[i], INT64_MAX);
            if (!number)
                return usage_error("wait takes a program id as `start` printed it, not '" + args[i] + "'");
            id = int64_t(*number);
        } else {
            return usage_error("unexpected argument '" + args[i] + "'");
        }
    }
    if (!id)
        return usage_error("wait takes a program id");
    auto record = host::process::wait(*id, timeout);
    if (record.is_error()) {
        // An unknown id is the likely user mistake, so it gets a hint on where to find the right
        // one. Other errors are passed on as they came.
        if (record.error().code() == ERROR_NOT_FOUND)
            return failure("no program with id " + std::to_string(*id) + " (devsim ps -a lists them)");
        return record.release_error();
    }
    // A record that is still running after the wait means that the time limit passed. The message
    // goes to stderr, and the program is left running.
    if (record.value().running) {
        fprintf(stderr, "devsim wait: program %lld (%s) is still running\n", (long long)*id, record.value().path.c_str());
        return k_status_timed_out;
    }
    // Killed before it could record a code: the supervisor records one in the shell's manner.
    return status_of(record.value().exit_code.value_or(1));
}

} // namespace

// The statuses 127 and 126 promised in this text come from report_start_failure, so the two have
// to be changed together.
DEVSIM_COMMAND(start, {
    .name = "start",
    .usage = "start DEVICEPATH [CMDLINE]",
    .summary = "start a device program in the background and print its id",
    .help = "Starts the program stored at DEVICEPATH (\\Windows\\TAVRO_LAUNCHER.exe) on the device, with\n"
            "CMDLINE, one argument, handed over unchanged as its command line, and prints the id that\n"
            "`ps` and `wait` know it by. Its standard output goes to log/console.log. A program that\n"
            "cannot be started is one line on stderr and status 127 (no such file) or 126 (not a\n"
            "program, a folder).",
    .handler = start_command,
    .help_option = HelpOption::FirstOnly,
});

DEVSIM_COMMAND(run, {
    .name = "run",
    .usage = "run DEVICEPATH [CMDLINE]",
    .summary = "run a device program and exit with its exit status",
    .help = "Runs the program stored at DEVICEPATH with CMDLINE (one argument, unchanged) in the\n"
            "foreground and exits with its exit status (the low byte of its exit code, so -1 is 255).\n"
            "A program that cannot be started gives status 127 (no such file) or 126 (not a program).",
    .handler = run_command,
    .help_option = HelpOption::FirstOnly,
});

// The columns named here follow the printf in ps_command, and the states follow state_of; scripts
// that split on tabs depend on that order.
DEVSIM_COMMAND(ps, {
    .name = "ps",
    .usage = "ps [-a]",
    .summary = "list the device's running programs (-a: every program started)",
    .help = "One line per program, tab-separated: id, host pid, state (running, exit CODE with the\n"
            "32-bit exit code as a signed number, or ended when it ended without one), start time\n"
            "(UTC), device path, command line. Without -a only running programs are listed.",
    .handler = ps_command,
});

DEVSIM_COMMAND(wait, {
    .name = "wait",
    .usage = "wait ID [--timeout S]",
    .summary = "wait for a started program and exit with its exit status",
    .help = "Waits until the program that `start` reported as ID has ended and exits with its exit\n"
            "status (the low byte of its exit code). With --timeout S (seconds, fractions allowed) it\n"
            "gives up after S seconds with one line on stderr and status 124, the program still running.",
    .handler = wait_command,
});

} // namespace devsim
