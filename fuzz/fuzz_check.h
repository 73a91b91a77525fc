// The check of a fuzz target: a broken property aborts with a message, which libFuzzer reports
// as a crash together with the input that led to it.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, message)                                           \
  do {                                                                           \
    if (!(condition)) {                                                          \
      std::fprintf(stderr, "fuzz check failed: %s (%s)\n", message, #condition); \
      std::abort();                                                              \
    }                                                                            \
  } while (false)
