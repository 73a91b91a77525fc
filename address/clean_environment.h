#pragma once

namespace address {

// Keeps the environment from reaching the program and the libraries it loads, some of which read
// it while they are being loaded, before main. With any variable set, runs this program afresh
// with an empty environment and never returns; where that cannot be done, empties the
// environment in place and returns. With an empty environment it returns at once.
void RestartWithoutEnvironment(const char* program_name);

}  // namespace address
