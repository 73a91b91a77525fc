// Probes on the pool's seams, for stress tests: every check-out, hand-back, client creation and
// client stop is counted as it happens, including those made inside Count, the refill tasks and
// the replacement and growth dials.
//
// The probes sit between the library's object files: the test executable is linked with
// `--wrap` for these symbols (see CMakeLists.txt), so a call from one object file of the library
// to another passes through a probe before it reaches the real function. The probes rely on the
// calls crossing object files; the test fails loudly when it sees no calls at all.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/esclient/client.h"

namespace pool_probes {

struct Totals {
  std::int64_t checkouts = 0;    // calls of GetEsConn that returned
  std::int64_t handbacks = 0;    // calls of DestoryEsConn that returned
  std::int64_t created = 0;      // successful client creations
  std::int64_t failedDials = 0;  // failed client creations
  std::int64_t stops = 0;        // stops of a client that was running
  std::int64_t maxHeld = 0;      // most handles held by callers at one moment
  // A running client handed out while another caller still held it.
  std::vector<std::string> violations;
};

// Starts counting afresh and forgets every client seen so far.
void Reset();
Totals Snapshot();

// Every client created since Reset, kept alive so that a leaked one can still be asked whether it
// runs.
std::vector<std::shared_ptr<esclient::Client>> CreatedClients();
// Whether the probe of the hand-back stopped `client` (a running one).
bool StoppedByHandBack(const esclient::Client* client);

}  // namespace pool_probes
