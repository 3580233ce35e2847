// The simulated device a program belongs to: the device root folder and the places inside it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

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

// The files of the device folder outside fs/ (hw/, log/, run/) are opened through these, by their
// path relative to the device root ("log/debug.log"): missing folders on the way are made, and no
// symbolic link is followed, on the way or at the end, nor is a regular file with a second hard
// link opened, so a link planted in the device folder cannot make a program write outside it. -1
// with errno on failure (ELOOP for a link).
int open_device_folder(std::string_view relative); // O_PATH descriptor of the folder
int open_device_file(std::string_view relative, int flags, mode_t mode = 0644);

// The program's name as it prefixes its debug output ("fwupgrader.exe", "devsim").
const std::string& program_name();
void set_program_name(std::string name);

// Stops the program with one line on standard error.
[[noreturn]] void fatal(const std::string& message);

} // namespace host
