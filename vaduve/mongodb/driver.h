// One-time set-up of libmongoc for the process.
#pragma once

namespace vaduve::mongodb {

// Installs a log handler that drops libmongoc's own messages, then initialises libmongoc. Safe to
// call from any thread and any number of times; the driver is never cleaned up, since clients
// live until the process ends.
void EnsureDriverInitialised();

}  // namespace vaduve::mongodb
