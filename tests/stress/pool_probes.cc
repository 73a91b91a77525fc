#include "tests/stress/pool_probes.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "shared_kit/elastic/elasticSim.h"

using esclient::Client;
using esclient::Config;
using esclient::CreateResult;
using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::Elastic;

// A member function takes its object as a hidden first argument (after the return slot), so the
// probes are plain functions with the object as their first parameter. The labels are the
// linker's names: "__wrap_" names the probe, "__real_" the original.
#define POOL_PROBE_SYMBOL(prefix, mangled) asm(prefix #mangled)

ClientHandle RealGetEsConn(Elastic* self)
    POOL_PROBE_SYMBOL("__real_", _ZN10shared_kit7elastic7Elastic9GetEsConnEv);
void RealDestoryEsConn(Elastic* self, ClientHandle client) POOL_PROBE_SYMBOL(
    "__real_", _ZN10shared_kit7elastic7Elastic13DestoryEsConnESt10shared_ptrIN8esclient6ClientEE);
CreateResult RealCreate(Config config)
    POOL_PROBE_SYMBOL("__real_", _ZN8esclient6Client6CreateENS_6ConfigE);
void RealStop(Client* self) POOL_PROBE_SYMBOL("__real_", _ZN8esclient6Client4StopEv);

namespace {

struct Registry {
  std::mutex mutex;
  pool_probes::Totals totals;
  std::vector<std::shared_ptr<Client>> created;
  std::multiset<const Client*> held;  // running clients given out and not yet handed back
  std::set<const Client*> stoppedByHandBack;
};

Registry& registry() {
  static Registry* instance = new Registry;  // probes may run on threads that outlive main
  return *instance;
}

thread_local bool insideHandBack = false;

}  // namespace

ClientHandle ProbeGetEsConn(Elastic* self)
    POOL_PROBE_SYMBOL("__wrap_", _ZN10shared_kit7elastic7Elastic9GetEsConnEv);
void ProbeDestoryEsConn(Elastic* self, ClientHandle client) POOL_PROBE_SYMBOL(
    "__wrap_", _ZN10shared_kit7elastic7Elastic13DestoryEsConnESt10shared_ptrIN8esclient6ClientEE);
CreateResult ProbeCreate(Config config)
    POOL_PROBE_SYMBOL("__wrap_", _ZN8esclient6Client6CreateENS_6ConfigE);
void ProbeStop(Client* self) POOL_PROBE_SYMBOL("__wrap_", _ZN8esclient6Client4StopEv);

ClientHandle ProbeGetEsConn(Elastic* self) {
  ClientHandle client = RealGetEsConn(self);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.totals.checkouts;
  r.totals.maxHeld = std::max(r.totals.maxHeld, r.totals.checkouts - r.totals.handbacks);
  // Only a running client is one that two callers could fight over; a dead one given twice
  // (a failed replacement dial) is harmless but is not expected either.
  if (client && client->IsRunning()) {
    if (r.held.count(client.get()) != 0) {
      r.totals.violations.push_back("a running client was given to a second caller");
    }
    r.held.insert(client.get());
  }
  return client;
}

void ProbeDestoryEsConn(Elastic* self, ClientHandle client) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto held = r.held.find(client.get()); held != r.held.end()) r.held.erase(held);
  }
  insideHandBack = true;
  RealDestoryEsConn(self, std::move(client));
  insideHandBack = false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ++r.totals.handbacks;
}

CreateResult ProbeCreate(Config config) {
  CreateResult result = RealCreate(std::move(config));
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (result.client) {
    ++r.totals.created;
    r.created.push_back(result.client);
  } else {
    ++r.totals.failedDials;
  }
  return result;
}

void ProbeStop(Client* self) {
  const bool wasRunning = self->IsRunning();
  RealStop(self);
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (!wasRunning) return;
  ++r.totals.stops;
  if (insideHandBack) r.stoppedByHandBack.insert(self);
}

namespace pool_probes {

void Reset() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.totals = {};
  r.created.clear();
  r.held.clear();
  r.stoppedByHandBack.clear();
}

Totals Snapshot() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.totals;
}

std::vector<std::shared_ptr<esclient::Client>> CreatedClients() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.created;
}

bool StoppedByHandBack(const esclient::Client* client) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.stoppedByHandBack.count(client) != 0;
}

}  // namespace pool_probes
