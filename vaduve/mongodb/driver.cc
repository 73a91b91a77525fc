#include "vaduve/mongodb/driver.h"

#include <fcntl.h>
#include <mongoc/mongoc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <mutex>

namespace vaduve::mongodb {
namespace {

// Left alone, libmongoc writes warnings to stderr and its monitors' network errors to stdout;
// the process's streams carry only its own lines, and failures that matter are reported through
// the connect's error text.
void DropDriverLog(mongoc_log_level_t, const char*, const char*, void*) {}

void QuietDriverLog() {
  mongoc_log_set_handler(DropDriverLog, nullptr);
  mongoc_log_trace_disable();
}

// The name libmongoc gives this process's counters: "/mongoc-" and the pid in decimal.
struct CountersName {
  char text[32] = "/mongoc-";
};

CountersName CountersNameOfThisProcess() {
  CountersName name;
  constexpr std::size_t kPrefix = sizeof("/mongoc-") - 1;
  const auto pid = static_cast<unsigned>(::getpid());
  *std::to_chars(name.text + kPrefix, name.text + sizeof(name.text) - 1, pid).ptr = '\0';
  return name;
}

// Written before any start-up code runs, hence constant-initialised and plain.
constinit bool counters_name_was_free = false;

}  // namespace

void EnsureDriverInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Before mongoc_init, so that nothing it logs escapes. (Debian's build also runs mongoc_init
    // from a load-time constructor; the call below is then a no-op.)
    QuietDriverLog();
    mongoc_init();
  });
}

void PrepareForDriverSetUp() noexcept {
  // The handler is a plain pointer behind the driver's own lock, usable before its set-up.
  QuietDriverLog();
  const CountersName name = CountersNameOfThisProcess();
  const int fd = ::shm_open(name.text, O_RDONLY, 0);
  if (fd >= 0) {
    ::close(fd);
  } else {
    counters_name_was_free = errno == ENOENT;
  }
}

void RemoveCountersNameMadeAtSetUp() noexcept {
  if (!counters_name_was_free) return;
  counters_name_was_free = false;
  // Absent when the driver was told to keep its counters in private memory; nothing to report.
  ::shm_unlink(CountersNameOfThisProcess().text);
}

}  // namespace vaduve::mongodb
