// A device program for the process tests. Its command line is a word and an argument:
//   exit N           returns N from WinMain
//   exitprocess N    ends through ExitProcess(N)
//   module           prints its module path
//   set-event NAME   opens the named event and sets it (exit 0, or 1 if it does not exist)
//   start PATH       starts PATH with the command line "exit 5", waits, returns its exit code
//   sleep            sleeps until it is terminated
//   hold-event NAME  creates the named event, prints "holding", sleeps until it is terminated
//   hold-file PATH   opens the file without sharing, prints "holding", sleeps until it is terminated
//   kill             ends by a signal it sends itself
//   write-blocks PATH creates PATH and writes "block 1\n", "block 2\n" ... up to 9, one call each
// It first prints "command line [TEXT]" with the command line exactly as it arrived; anything else
// returns 7.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "windows.h"

namespace {

std::u16string rest_after(const std::u16string& text, std::u16string_view word)
{
    return text.substr(word.size());
}

long number(const std::u16string& text)
{
    std::string narrow;
    for (char16_t c : text)
        narrow += char(c);
    return std::strtol(narrow.c_str(), nullptr, 0);
}

void print(const std::u16string& text) { OutputDebugStringW(text.c_str()); }

} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR lpCmdLine, int)
{
    std::u16string command_line = lpCmdLine;
    print(u"command line [" + command_line + u"]");
    if (hInstance != GetModuleHandleW(nullptr))
        return 3;
    if (command_line.starts_with(u"exit "))
        return int(number(rest_after(command_line, u"exit ")));
    if (command_line.starts_with(u"exitprocess ")) {
        ExitProcess(UINT(number(rest_after(command_line, u"exitprocess "))));
        return 4;
    }
    if (command_line == u"module") {
        WCHAR path[MAX_PATH];
        DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        print(u"module [" + std::u16string(path, length) + u"]");
        return 0;
    }
    if (command_line.starts_with(u"set-event ")) {
        auto name = rest_after(command_line, u"set-event ");
        HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
        if (!event)
            return 1;
        SetEvent(event);
        CloseHandle(event);
        return 0;
    }
    if (command_line.starts_with(u"start ")) {
        auto path = rest_after(command_line, u"start ");
        WCHAR child_command_line[] = u"exit 5";
        PROCESS_INFORMATION info {};
        if (!CreateProcessW(path.c_str(), child_command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
            return 100 + int(GetLastError());
        WaitForSingleObject(info.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hThread);
        CloseHandle(info.hProcess);
        return int(code);
    }
    if (command_line.starts_with(u"hold-event ")) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, rest_after(command_line, u"hold-event ").c_str());
        if (!event)
            return 1;
        print(u"holding");
        Sleep(INFINITE);
        return 0;
    }
    if (command_line.starts_with(u"hold-file ")) {
        HANDLE file = CreateFileW(rest_after(command_line, u"hold-file ").c_str(), GENERIC_READ, 0, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        print(u"holding");
        Sleep(INFINITE);
        return 0;
    }
    if (command_line == u"sleep") {
        Sleep(INFINITE);
        return 0;
    }
    if (command_line.starts_with(u"write-blocks ")) {
        HANDLE file = CreateFileW(rest_after(command_line, u"write-blocks ").c_str(), GENERIC_WRITE, 0, nullptr,
            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 1;
        for (char n = '1'; n <= '9'; ++n) {
            char block[] = { 'b', 'l', 'o', 'c', 'k', ' ', n, '\n' };
            DWORD written = 0;
            if (!WriteFile(file, block, sizeof(block), &written, nullptr))
                return 2;
        }
        CloseHandle(file);
        return 0;
    }
    if (command_line == u"kill") {
        kill(getpid(), SIGKILL);
        return 0;
    }
    return 7;
}
