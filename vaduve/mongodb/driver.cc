#include "vaduve/mongodb/driver.h"

#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace vaduve::mongodb {
namespace {

// Left alone, libmongoc writes warnings to stderr and its monitors' network errors to stdout;
// the process's streams carry only its own lines, and failures that matter are reported through
// the connect's error text.
void DropDriverLog(mongoc_log_level_t, const char*, const char*, void*) {}

// libmongoc's load-time set-up publishes its performance counters as the shared-memory object
// "/mongoc-<pid>" and removes it only in mongoc_cleanup, which this process never reaches: every
// run would leave one behind, and a later process with the same pid would find it taken and warn
// on stderr. The counters stay mapped; only the name goes.
void RemoveCounterSegmentName() {
  const std::string name = "/mongoc-" + std::to_string(static_cast<unsigned>(::getpid()));
  ::shm_unlink(name.c_str());
}

}  // namespace

void EnsureDriverInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before mongoc_init, so that nothing it logs escapes. (Debian's build also runs mongoc_init
    // from a load-time constructor, which logs nothing; the call below is then a no-op.)
    mongoc_log_set_handler(DropDriverLog, nullptr);
    mongoc_log_trace_disable();
    mongoc_init();
    RemoveCounterSegmentName();
  });
}

}  // namespace vaduve::mongodb
