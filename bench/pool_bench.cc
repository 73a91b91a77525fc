// The ordinary check-out and hand-back of a running client beside a bare take and put on the
// same queue type: the pool's own cost on top of the queue should stay small.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "shared_kit/elastic/elasticSim.h"
#include "tests/support/stand_in_node.h"

namespace {

using shared_kit::elastic::ClientHandle;
using shared_kit::elastic::ClientPool;
using shared_kit::elastic::Elastic;

constexpr std::int64_t kPoolSize = 16;  // room for every thread of the benchmark

testing_support::StandInNode& Node() {
  static auto* node = new testing_support::StandInNode(0, std::nullopt, std::chrono::seconds(30));
  return *node;
}

// A filled pool of running clients, shared by every benchmark thread; never torn down.
Elastic& FilledPool() {
  static Elastic* es = [] {
    auto* filled = new Elastic;
    filled->S_esurl = Node().Url();
    filled->I_size = kPoolSize;
    filled->InitElasticSize();
    return filled;
  }();
  return *es;
}

// The same handles in a bare queue of the pool's type.
ClientPool& BareQueue() {
  static ClientPool* queue = [] {
    auto* bare = new ClientPool(kPoolSize);
    for (std::int64_t i = 0; i < kPoolSize; ++i) {
      ClientHandle handle = FilledPool().GetEsConn();
      bare->Put(handle);
      FilledPool().DestoryEsConn(handle);
    }
    return bare;
  }();
  return *queue;
}

void BM_PoolCheckOutHandBack(benchmark::State& state) {
  Elastic& es = FilledPool();
  for (auto _ : state) {
    ClientHandle client = es.GetEsConn();
    if (!client) state.SkipWithError("no running client");
    es.DestoryEsConn(std::move(client));
  }
}
BENCHMARK(BM_PoolCheckOutHandBack)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareQueueTakePut(benchmark::State& state) {
  ClientPool& queue = BareQueue();
  for (auto _ : state) {
    auto deadline = ClientPool::Clock::now() + std::chrono::seconds(4);
    std::optional<ClientHandle> handle = queue.TakeUntil(deadline);
    if (!handle) state.SkipWithError("queue ran dry");
    benchmark::DoNotOptimize((*handle)->IsRunning());
    queue.PutFor(*handle, std::chrono::seconds(1));
  }
}
BENCHMARK(BM_BareQueueTakePut)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
