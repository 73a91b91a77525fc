#include "vaduve/mongodb/driver.h"

#include <mongoc/mongoc.h>

#include <mutex>

namespace vaduve::mongodb {
namespace {

// Left alone, libmongoc writes warnings to stderr and its monitors' network errors to stdout;
// the process's streams carry only its own lines, and failures that matter are reported through
// the connect's error text.
void DropDriverLog(mongoc_log_level_t, const char*, const char*, void*) {}

}  // namespace

void EnsureDriverInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before mongoc_init, so that nothing it logs escapes. (Debian's build also runs mongoc_init
    // from a load-time constructor, which logs nothing; the call below is then a no-op.)
    mongoc_log_set_handler(DropDriverLog, nullptr);
    mongoc_log_trace_disable();
    mongoc_init();
  });
}

}  // namespace vaduve::mongodb
