#include <string>

#include "host/debug_log.h"

namespace host {

// FIXME: the process implementation replaces this with its own start-up bookkeeping.
void program_starting(const std::u16string& command_line)
{
    (void)command_line;
}

}
