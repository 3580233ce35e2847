// The commands that load large libraries run in devsim-media, a program built beside devsim from the
// same command table: `play` and `register` need the media stack (FFmpeg's libraries behind the codec
// and display models and the file source, and the filter libraries loaded from the device), `view`
// the HTTP server library and the TLS library it brings. devsim itself loads none of them, so every
// other command starts at once.
//
// A playback or a registration runs as a process of the device (start_media_program marks it so),
// so a power cut ends it as it ends every program of the device, and devsim, which waits for it,
// says so. The view is devsim-media in devsim's place (exec): it watches the device across power
// cuts and boots, so it is no process of the device.
//
// Starting a playback from another command (the view, a script of our own) is starting devsim-media
// as `devsim play` does: start_media_program(root, {"play", FILE, OPTIONS...}).
#pragma once

#include <sys/types.h>

#include <filesystem>

#include "command.h"

namespace devsim {

// Handlers of the commands devsim-media runs. In devsim, run_media_command starts devsim-media as a
// process of the device and passes on its exit status (play, register), and
// hand_over_to_media_program replaces devsim by it (view); in devsim-media both run the command.
host::ErrorOr<int> run_media_command(Invocation& invocation);
host::ErrorOr<int> hand_over_to_media_program(Invocation& invocation);

// In devsim: starts devsim-media as a process of the device at `root` with COMMAND ARGS..., its
// output and errors on ours (with `quiet`, its standard output dropped); returns its process id.
host::ErrorOr<pid_t> start_media_program(const std::filesystem::path& root, const Args& command_line, bool quiet = false);

// Waits for a devsim-media started above: its exit status. One ended by a signal is an error that
// says so (a power cut ends it with SIGKILL).
host::ErrorOr<int> wait_media_program(pid_t pid);

// Both: the exit status of devsim-media run for one command line.
host::ErrorOr<int> run_media_program(const std::filesystem::path& root, const Args& command_line, bool quiet = false);

// The commands themselves, in devsim-media only.
host::ErrorOr<int> play_command(Invocation& invocation);
host::ErrorOr<int> register_command(Invocation& invocation);
host::ErrorOr<int> view_command(Invocation& invocation);

} // namespace devsim
