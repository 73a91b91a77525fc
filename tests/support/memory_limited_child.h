// Runs a piece of a test in a forked child under an address-space limit, so that running out of
// memory can be tried without starving the test process or the machine.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/address_space_limit.h"

namespace testing_support {

struct ChildOutcome {
  bool exited = false;  // ended by _exit(0) after `body` returned
  std::string report;   // what `body` answered, or why the child did not report
};

// Forks; the child limits its address space to what it maps now plus `headroom` bytes, runs
// `body` and sends back the text that it answers (empty: all went as expected). The child never
// returns into the test: it ends with _exit, so nothing of the parent is torn down twice.
inline ChildOutcome RunInMemoryLimitedChild(std::size_t headroom,
                                            const std::function<std::string()>& body,
                                            std::chrono::seconds patience) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {false, "no pipe"};
  const pid_t child = fork();
  if (child < 0) return {false, "no fork"};
  if (child == 0) {
    close(pipe_ends[0]);
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
    rlimit current{};
    getrlimit(RLIMIT_AS, &current);
    const rlimit lowered{limit, current.rlim_max};
    std::string report = setrlimit(RLIMIT_AS, &lowered) == 0 ? body() : "setrlimit failed";
    for (std::size_t at = 0; at < report.size();) {
      const ssize_t n = write(pipe_ends[1], report.data() + at, report.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  ChildOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    pollfd waiting{pipe_ends[0], POLLIN, 0};
    if (poll(&waiting, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      kill(child, SIGKILL);
      outcome.report = "the child did not finish in time. " + outcome.report;
      break;
    }
    char chunk[1024];
    const ssize_t n = read(pipe_ends[0], chunk, sizeof chunk);
    if (n <= 0) break;
    outcome.report.append(chunk, static_cast<std::size_t>(n));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  outcome.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!outcome.exited && outcome.report.empty()) outcome.report = "the child ended abnormally";
  return outcome;
}

}  // namespace testing_support
