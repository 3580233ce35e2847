// Test support: every test program runs inside one throwaway device (a temporary device root with
// an empty file system, hardware and log folders and a fresh state.db), and can start copies of
// itself as child processes of that device for cross-process cases.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test {

// The device root of this test program.
const std::filesystem::path& device_root();
// Host path of a device path, for checking what landed where ("\NAND\x" -> <root>/fs/NAND/x).
std::filesystem::path host_path(const std::string& device_path);
// Writes a host file inside the device's file system (creating folders), bypassing the platform.
void write_host_file(const std::string& device_path, const std::string& content);
std::string read_host_file(const std::filesystem::path& path);
// The lines of log/debug.log written so far.
std::vector<std::string> debug_log_lines();

// Cross-process cases: a child is a named function in the same test binary. run_child starts the
// binary again (same device) with the name and arguments and returns its exit status.
using ChildMain = std::function<int(const std::vector<std::string>& args)>;
struct ChildRegistration {
    ChildRegistration(const char* name, ChildMain main);
};
#define TEST_CHILD(name)                                                               \
    static int name##_child_main(const std::vector<std::string>& args);               \
    static ::test::ChildRegistration name##_child_registration(#name, name##_child_main); \
    static int name##_child_main(const std::vector<std::string>& args)

int run_child(const std::string& name, const std::vector<std::string>& args = {});
// Starts a child without waiting; returns its pid (wait with wait_child).
int start_child(const std::string& name, const std::vector<std::string>& args = {});
int wait_child(int pid);

} // namespace test
