#include "address/clean_environment.h"

#include <stdlib.h>

namespace address {
namespace {

// Ends the list of environment entries at its first slot. Every reader, whichever copy of the
// list's address it holds, then finds it empty. Runs before the sanitizers' own start-up may
// have, so it is left out of their checks.
__attribute__((no_sanitize("address", "undefined"))) void EndEnvironmentList(int /*argc*/,
                                                                             char** /*argv*/,
                                                                             char** environment) {
  if (environment != nullptr) environment[0] = nullptr;
}

// The dynamic loader runs the functions of this list after loading and before the start-up code
// of any library.
__attribute__((section(".preinit_array"),
               used)) void (*const kEndEnvironmentList)(int, char**, char**) = EndEnvironmentList;

}  // namespace

void EmptyEnvironment() { clearenv(); }

}  // namespace address
