// The guard that keeps an exception caught by Count from travelling further: it logs the
// exception's value and then one line per frame of the stack where it was raised.
#pragma once

namespace shared_kit::elastic {

// Call inside a catch handler. Logs "[E] <value>" and then starts one detached task per frame of
// the caught exception's stack, innermost first, each writing "<file>,<line>". Returns once the
// last task is started, without waiting for any. With no exception being handled it does nothing.
void ReportCaughtException() noexcept;

}  // namespace shared_kit::elastic
