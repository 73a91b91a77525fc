// One process-wide timer for the periodic health checks of all clients. A client's next check is
// an entry of this timer rather than a thread of its own, so that creating a client starts no
// thread; each check still runs, when due, on a thread of its own, beside all others.
#pragma once

#include <chrono>
#include <functional>

namespace esclient {

using CheckClock = std::chrono::steady_clock;

// Runs `due` on a new detached thread once `when` has come. False when the timer cannot run.
// Nothing waits for the timer or its threads: the process may end at any moment.
bool RunAt(CheckClock::time_point when, std::function<void()> due);

}  // namespace esclient
