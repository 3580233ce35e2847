// devsim-media's side of the commands it runs for devsim (media_program.h): the handlers of the
// table run the commands themselves.
#include "media_program.h"

namespace devsim {

namespace {

host::ErrorOr<int> run_here(Invocation& invocation)
{
    auto name = invocation.command.name;
    if (name == "play")
        return play_command(invocation);
    if (name == "register")
        return register_command(invocation);
    return view_command(invocation);
}

} // namespace

host::ErrorOr<int> run_media_command(Invocation& invocation) { return run_here(invocation); }

host::ErrorOr<int> hand_over_to_media_program(Invocation& invocation) { return run_here(invocation); }

} // namespace devsim
