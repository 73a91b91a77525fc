#pragma once

namespace address {

// The program reads no environment, and neither may the libraries that it loads. Several of them
// read it while they are being loaded, before main: debug switches that write to standard error,
// overrides of the processor's features, TLS settings. So an entry of this program's
// pre-initialisation list empties the environment before any library starts up.
// EmptyEnvironment() empties it once more, for a system that runs no such list.
void EmptyEnvironment();

}  // namespace address
