// The simulated device a program belongs to: the device root folder and the places inside it.
#pragma once

#include <filesystem>
#include <string>

namespace host {

// The device root, from DEVSIM_ROOT unless set_device_root was called. Without either, the program
// stops with a clear message: a device program cannot run outside a device.
const std::filesystem::path& device_root();
void set_device_root(const std::filesystem::path& root);
bool has_device_root();

std::filesystem::path fs_dir();       // the device's file system
std::filesystem::path hw_dir();       // simulated hardware images
std::filesystem::path log_dir();      // debug output
std::filesystem::path run_dir();      // live session
std::filesystem::path state_db_path();

// The program's name as it prefixes its debug output ("fwupgrader.exe", "devsim").
const std::string& program_name();
void set_program_name(std::string name);

// Stops the program with one line on standard error.
[[noreturn]] void fatal(const std::string& message);

} // namespace host
