#include "vaduve/mongodb/driver.h"

#include <mongoc/mongoc.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vaduve::mongodb {
namespace {

// Left alone, libmongoc writes warnings to stderr and its monitors' network errors to stdout;
// the process's streams carry only its own lines, and failures that matter are reported through
// the connect's error text.
void DropDriverLog(mongoc_log_level_t, const char*, const char*, void*) {}

constexpr char kCountersOff[] = "MONGOC_DISABLE_SHM";
constexpr char kCountersOffEntry[] = "MONGOC_DISABLE_SHM=1";

bool HasEntry(char** envp, const char* name) {
  const std::size_t length = std::strlen(name);
  for (char** entry = envp; *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return true;
  }
  return false;
}

// libmongoc's load-time set-up publishes its performance counters as the shared-memory file
// /dev/shm/mongoc-<pid>. Nothing here reads them, and the file outlives the process; when the
// name is already taken (left by an earlier process with the same pid, or held by one in another
// PID namespace sharing /dev/shm) the driver warns on stderr before main. With MONGOC_DISABLE_SHM
// in the environment it keeps the counters in private memory instead.
//
// The variable has to be there before libmongoc's set-up runs. An executable's preinit functions
// run before any shared library's initialisers, but the C library's own set-up then resets the
// environment to the one the process was started with, so a variable set here would be gone by
// the time libmongoc looks. Hence the process starts itself again, unchanged but for the
// variable (same pid, same arguments). Should that fail, the run goes on as it is.
void StartAgainWithCountersOff(int, char** argv, char** envp) {
  if (envp == nullptr || HasEntry(envp, kCountersOff)) return;
  std::size_t count = 0;
  while (envp[count] != nullptr) ++count;
  char** with_counters_off = static_cast<char**>(std::calloc(count + 2, sizeof(char*)));
  if (with_counters_off == nullptr) return;
  std::memcpy(with_counters_off, envp, count * sizeof(char*));
  with_counters_off[count] = const_cast<char*>(kCountersOffEntry);
  ::execve("/proc/self/exe", argv, with_counters_off);
  // No /proc: the path this program was started by, unchanged, from the same directory.
  if (const auto* started_as = reinterpret_cast<const char*>(::getauxval(AT_EXECFN))) {
    ::execve(started_as, argv, with_counters_off);
  }
  std::free(with_counters_off);
}

// Placed in the executable that links this file, so it runs before libmongoc is initialised.
using PreinitFunction = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const PreinitFunction kCountersOffAtStart =
    StartAgainWithCountersOff;

}  // namespace

void EnsureDriverInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before mongoc_init, so that nothing it logs escapes. (Debian's build also runs mongoc_init
    // from a load-time constructor; the call below is then a no-op.)
    mongoc_log_set_handler(DropDriverLog, nullptr);
    mongoc_log_trace_disable();
    mongoc_init();
  });
}

}  // namespace vaduve::mongodb
