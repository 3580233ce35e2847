// The thread identity and the interruptible wait the window system blocks in: a thread waiting for
// a message or for the answer to a send is woken by whoever queues something for it, and passes the
// safe point when it stops waiting (a thread suspended meanwhile stays there until resumed).
#pragma once

#include "host/threads.h"

namespace window {
namespace threads = host::threads;
}
