// docTally's part in libmongoc's load-time set-up: its messages never reach standard error, and
// the counters name it makes for this process does not outlive the run (see main).
#include "vaduve/mongodb/driver.h"

namespace doctally {
namespace {

void BeforeLibrariesStart(int /*argc*/, char** /*argv*/, char** /*environment*/) {
  vaduve::mongodb::PrepareForDriverSetUp();
}

// The dynamic loader runs the functions of this list after loading and before the start-up code
// of any library.
using PreinitFunction = void (*)(int, char**, char**);
[[gnu::section(".preinit_array"), gnu::used]] const PreinitFunction kBeforeLibrariesStart =
    BeforeLibrariesStart;

}  // namespace
}  // namespace doctally
