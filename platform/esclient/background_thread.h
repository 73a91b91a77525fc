// Detached threads for the health-check timer and its checks: nothing ever joins them, so
// neither the end of the process nor the loss of a client's last handle waits for one.
#pragma once

#include <functional>

namespace esclient {

// Runs `task` on a new detached thread with a small stack. False when the thread cannot be made.
bool StartDetached(std::function<void()> task);

}  // namespace esclient
