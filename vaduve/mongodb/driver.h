// One-time set-up of libmongoc for the process, and what a program may do around the set-up that
// libmongoc runs by itself while the program loads.
#pragma once

namespace vaduve::mongodb {

// Installs a log handler that drops libmongoc's own messages, then initialises libmongoc. Safe to
// call from any thread and any number of times; the driver is never cleaned up, since clients
// live until the process ends.
void EnsureDriverInitialised();

// libmongoc sets itself up while the program loads, before main: it publishes its performance
// counters under the shared-memory name "mongoc-<pid>", which stays behind unless the process
// exits through the driver's own clean-up, and it warns on standard error when that name is
// already taken. A program that wants neither calls the two functions below; this library
// registers nothing in a program's start-up by itself.

// For a preinit function of the executable, which runs before any library's start-up code: from
// now on the driver's messages are dropped, and whether this process's counters name is free is
// noted. Touches nothing that a library's start-up would have to prepare.
void PrepareForDriverSetUp() noexcept;

// Once the libraries' start-up has run (early in main): removes the counters name if it was free
// before the driver's set-up, so that this process made it. A name that was taken then belongs to
// another process and stays, and so does everything when PrepareForDriverSetUp never ran.
void RemoveCountersNameMadeAtSetUp() noexcept;

}  // namespace vaduve::mongodb
