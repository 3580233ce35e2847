// host/process.h: device programs as devsim starts and watches them.
#include <sys/wait.h>

#include <thread>

#include "host/process.h"
#include "process/records.h"
#include "process/spawn.h"

namespace host::process {

ErrorOr<int64_t> start(std::u16string_view device_path, std::u16string_view command_line)
{
    auto started = TRY(start_program(device_path, command_line, Session::Detached));
    return started.record_id;
}

ErrorOr<uint32_t> run(std::u16string_view device_path, std::u16string_view command_line)
{
    auto started = TRY(start_program(device_path, command_line, Session::Attached));
    int status = 0;
    while (waitpid(started.supervisor, &status, 0) < 0 && errno == EINTR) { }
    return exit_code_after(started.record_id, status);
}

ErrorOr<Record> wait(int64_t id, std::optional<std::chrono::milliseconds> timeout)
{
    auto until = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        auto current = TRY(record(id));
        if (!current.running || (timeout && std::chrono::steady_clock::now() >= until))
            return current;
        // The program may belong to another starter (and its supervisor to nobody here), so its end
        // is seen in its record, looked at a few times a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
}

} // namespace host::process
