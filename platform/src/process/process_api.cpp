// The process calls of the API: CreateProcessW and the handles it returns, exit codes, termination,
// the program's own identity.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "com/modules.h"
#include "host/api.h"
#include "host/text.h"
#include "host/threads.h"
#include "process/program.h"
#include "process/records.h"
#include "process/spawn.h"
#include "sync/dispatch.h"
#include "sync/futex.h"
#include "winbase.h"

namespace host::process {

namespace {

// A program this one started. Signalled once its supervisor has ended, which is after the
// program's record is complete.
class Process final : public Waitable {
public:
    Process(const Started& started)
        : m_record_id(started.record_id)
        , m_pid(started.program)
        , m_supervisor(started.supervisor)
    {
    }

    ObjectKind kind() const override { return ObjectKind::Process; }
    std::atomic<uint32_t>& state_word() override { return m_word; }
    bool is_signalled(uint32_t) override { return m_ended; }
    DWORD exit_code() override
    {
        std::lock_guard guard(sync::dispatch_lock());
        return m_ended ? m_exit_code : STILL_ACTIVE;
    }

    pid_t pid() const { return m_pid; }
    int64_t record_id() const { return m_record_id; }
    bool has_ended()
    {
        std::lock_guard guard(sync::dispatch_lock());
        return m_ended;
    }

    // One thread per started program waits for its supervisor; the process object lives as long as
    // that thread, whatever happens to the handles.
    static void watch(const std::shared_ptr<Process>& process)
    {
        std::thread([process] {
            int status = 0;
            while (waitpid(process->m_supervisor, &status, 0) < 0 && errno == EINTR) { }
            uint32_t code = exit_code_after(process->m_record_id, status);
            {
                std::lock_guard guard(sync::dispatch_lock());
                process->m_ended = true;
                process->m_exit_code = code;
                process->m_word.fetch_add(1, std::memory_order_release);
            }
            futex::wake_all(process->m_word, false);
        }).detach();
    }

private:
    int64_t m_record_id;
    pid_t m_pid;
    pid_t m_supervisor;
    std::atomic<uint32_t> m_word { 0 };
    bool m_ended { false };    // under the dispatch lock
    DWORD m_exit_code { 0 };   // under the dispatch lock
};

// The handle PROCESS_INFORMATION gives for the new program's main thread: it ends with the program
// and reports the program's exit code. Suspending it is not supported.
class ProgramMainThread final : public Waitable {
public:
    explicit ProgramMainThread(std::shared_ptr<Process> process)
        : m_process(std::move(process))
    {
    }
    ObjectKind kind() const override { return ObjectKind::Thread; }
    std::atomic<uint32_t>& state_word() override { return m_process->state_word(); }
    bool is_signalled(uint32_t ticket) override { return m_process->is_signalled(ticket); }
    DWORD exit_code() override { return m_process->exit_code(); }

private:
    std::shared_ptr<Process> m_process;
};

std::shared_ptr<Process> process_from_handle(HANDLE handle)
{
    auto object = HandleTable::the().get(handle);
    if (!object || object->kind() != ObjectKind::Process)
        return nullptr;
    return std::dynamic_pointer_cast<Process>(object);
}

[[noreturn]] void exit_now(UINT exit_code)
{
    program_exiting(exit_code);
    fflush(nullptr);
    // Ends every thread at once, as the device does; the host status carries the low byte, the
    // record the full code.
    _exit(int(exit_code & 0xFF));
}

} // namespace

} // namespace host::process

using namespace host::process;

BOOL CreateProcessW(LPCWSTR pszImageName, LPWSTR pszCmdLine, LPSECURITY_ATTRIBUTES psaProcess,
    LPSECURITY_ATTRIBUTES psaThread, BOOL fInheritHandles, DWORD fdwCreate, LPVOID pvEnvironment, LPCWSTR pszCurDir,
    LPSTARTUPINFOW psiStartInfo, LPPROCESS_INFORMATION pProcInfo)
{
    API_ENTRY();
    if (!pszImageName || !*pszImageName)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    auto started = start_program(host::wide_view(pszImageName), host::wide_view(pszCmdLine), Session::Attached);
    if (started.is_error())
        return host::fail(started.error(), FALSE);
    auto process = std::make_shared<Process>(started.value());
    Process::watch(process);
    if (pProcInfo) {
        pProcInfo->hProcess = host::HandleTable::the().add(process);
        pProcInfo->hThread = host::HandleTable::the().add(std::make_shared<ProgramMainThread>(process));
        pProcInfo->dwProcessId = DWORD(started.value().program);
        // On the host a program's main thread has the process's id.
        pProcInfo->dwThreadId = DWORD(started.value().program);
    }
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    API_ENTRY();
    DWORD code;
    if (hProcess == host::sync::current_process_handle()) {
        code = STILL_ACTIVE;
    } else {
        auto process = process_from_handle(hProcess);
        if (!process)
            return host::fail(ERROR_INVALID_HANDLE, FALSE);
        code = process->exit_code();
    }
    if (!lpExitCode)
        return host::fail(ERROR_INVALID_PARAMETER, FALSE);
    *lpExitCode = code;
    return TRUE;
}

BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    API_ENTRY();
    if (hProcess == host::sync::current_process_handle())
        exit_now(uExitCode);
    auto process = process_from_handle(hProcess);
    if (!process)
        return host::fail(ERROR_INVALID_HANDLE, FALSE);
    if (process->has_ended())
        return host::fail(ERROR_ACCESS_DENIED, FALSE);
    // The code goes into the record first, so it is the one everybody reads once the program is gone.
    (void)complete_record(process->record_id(), uExitCode);
    if (kill(process->pid(), SIGKILL) != 0 && errno != ESRCH)
        return host::fail(host::Error::from_errno(errno), FALSE);
    return TRUE;
}

HANDLE GetCurrentProcess()
{
    API_ENTRY();
    return host::sync::current_process_handle();
}

DWORD GetCurrentProcessId()
{
    API_ENTRY();
    return DWORD(getpid());
}

void ExitProcess(UINT uExitCode)
{
    API_ENTRY();
    exit_now(uExitCode);
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    API_ENTRY();
    std::u16string path = module_path();
    if (hModule && hModule != module_handle()) {
        auto library = host::modules::path_of(hModule);
        if (!library)
            return host::fail(ERROR_MOD_NOT_FOUND, 0);
        path = *library;
    }
    if (!lpFilename || nSize == 0)
        return host::fail(ERROR_INSUFFICIENT_BUFFER, 0);
    if (path.size() >= nSize) {
        // Truncated, still terminated; the caller learns it from the result and the last error.
        std::copy_n(path.begin(), nSize - 1, lpFilename);
        lpFilename[nSize - 1] = 0;
        return host::fail(ERROR_INSUFFICIENT_BUFFER, nSize);
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = 0;
    return DWORD(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR lpModuleName)
{
    API_ENTRY();
    if (!lpModuleName)
        return module_handle();
    // The program's own file name, with or without its folder.
    auto name = host::wide_view(lpModuleName);
    const std::u16string& path = module_path();
    auto file_name = std::u16string_view(path).substr(path.rfind(u'\\') + 1);
    if (host::equals_ignoring_case(name, path) || host::equals_ignoring_case(name, file_name))
        return module_handle();
    if (HMODULE library = host::modules::find(name))
        return library;
    return host::fail(ERROR_MOD_NOT_FOUND, nullptr);
}
