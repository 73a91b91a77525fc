// The search client and the pool beside bare libcurl against a local stand-in node: the count
// request (one thread and eight), through the client and through the pool's Count, and the
// creation of 20 clients and the fill of a pool of 20 beside the 40 HEAD requests they send.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <any>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/esclient/client.h"
#include "shared_kit/elastic/elasticSim.h"
#include "tests/support/stand_in_node.h"

namespace {

constexpr char kIndex[] = "bidding";

// Lives for the whole run; leaked like the client's own process-wide state.
testing_support::StandInNode& Node() {
  // A function-local static is built only once, even when several benchmark threads call Node() at
  // the same time.
  static auto* node = [] {
    auto* started = new testing_support::StandInNode(0, std::nullopt, std::chrono::seconds(30));
    started->SetIndex(kIndex, 42);
    started->SetRecording(false);
    return started;
  }();
  return *node;
}

esclient::Config NodeConfig() {
  esclient::Config config;
  config.urls = {Node().Url()};
  config.username = "bench";
  config.password = "bench";
  return config;
}

esclient::Client& SharedClient() {
  // The shared_ptr lives on the heap and is never freed, so the client is never destroyed at exit.
  // Without a client no benchmark here can run, so a failed Create ends the process.
  static std::shared_ptr<esclient::Client>* client = [] {
    auto created = esclient::Client::Create(NodeConfig());
    if (!created.client) std::abort();
    return new std::shared_ptr<esclient::Client>(std::move(created.client));
  }();
  return **client;
}

// A pool with room for every benchmark thread; never torn down.
shared_kit::elastic::Elastic& SharedPool() {
  static auto* es = [] {
    auto* filled = new shared_kit::elastic::Elastic;
    filled->S_esurl = Node().Url();
    // Eight clients, one for each thread of the widest run.
    filled->I_size = 8;
    filled->Username = "bench";
    filled->Password = "bench";
    filled->InitElasticSize();
    return filled;
  }();
  return *es;
}

// This is the libcurl write callback. Returning size * count tells libcurl the whole piece was
// taken; any other value would make libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// A kept-alive easy handle per thread, set up once, as a hand-written client would.
struct BareHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  std::string body;
  ~BareHandle() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
  }
};

void BM_ClientCount(benchmark::State& state) {
  esclient::Client& client = SharedClient();
  for (auto _ : state) {
    const auto result = client.Count(kIndex, nullptr);
    if (result.error || result.count != 42) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(result.count);
  }
}
BENCHMARK(BM_ClientCount)->Threads(1)->Threads(8)->UseRealTime();

void BM_PoolCount(benchmark::State& state) {
  shared_kit::elastic::Elastic& es = SharedPool();
  const std::any query;
  for (auto _ : state) {
    const std::int64_t count = es.Count(kIndex, query);
    if (count != 42) state.SkipWithError("count failed");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_PoolCount)->Threads(1)->Threads(8)->UseRealTime();

void BM_BareCurlCount(benchmark::State& state) {
  // All options are set once, outside the timed loop, so every iteration reuses the handle and its
  // kept-alive connection.
  const std::string url = Node().Url() + "/" + kIndex + "/_count";
  BareHandle bare;
  bare.headers = curl_slist_append(bare.headers, "Accept: application/json");
  bare.headers = curl_slist_append(bare.headers, "Content-Type: application/json");
  curl_easy_setopt(bare.curl, CURLOPT_URL, url.c_str());
  // An empty proxy text makes libcurl ignore any proxy named in the environment, so requests go
  // straight to the local node.
  curl_easy_setopt(bare.curl, CURLOPT_PROXY, "");
  // NOSIGNAL keeps libcurl from using signals. This matters when eight threads each run their own
  // handle.
  curl_easy_setopt(bare.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(bare.curl, CURLOPT_USERPWD, "bench:bench");
  curl_easy_setopt(bare.curl, CURLOPT_HTTPHEADER, bare.headers);
  curl_easy_setopt(bare.curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  // An empty body with size 0 turns the request into a POST. This is the same method the client's
  // Send uses for a count.
  curl_easy_setopt(bare.curl, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(bare.curl, CURLOPT_POSTFIELDSIZE, 0L);
  curl_easy_setopt(bare.curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(bare.curl, CURLOPT_WRITEDATA, &bare.body);
  for (auto _ : state) {
    // The write callback appends, so without this clear each reply would pile onto the ones before
    // it.
    bare.body.clear();
    if (curl_easy_perform(bare.curl) != CURLE_OK) state.SkipWithError("request failed");
    benchmark::DoNotOptimize(bare.body.data());
  }
}
BENCHMARK(BM_BareCurlCount)->Threads(1)->Threads(8)->UseRealTime();

void BM_Create20Clients(benchmark::State& state) {
  const esclient::Config config = NodeConfig();
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      auto created = esclient::Client::Create(config);
      if (!created.client) state.SkipWithError("creation failed");
      // Each client is stopped at once. Dropping its last handle alone would leave its periodic
      // check running for the rest of the process.
      created.client->Stop();
    }
  }
}
BENCHMARK(BM_Create20Clients)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_FillPoolOf20(benchmark::State& state) {
  for (auto _ : state) {
    shared_kit::elastic::Elastic es;
    es.S_esurl = Node().Url();
    es.I_size = 20;
    es.Username = "bench";
    es.Password = "bench";
    es.InitElasticSize();
    // Taking the clients back out and stopping them is left out of the timing. The loop ends when
    // TryTake finds the pool empty.
    state.PauseTiming();
    while (auto handle = es.Pool->TryTake()) {
      if (!*handle) state.SkipWithError("a dial failed");
      (*handle)->Stop();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FillPoolOf20)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Bare40Heads(benchmark::State& state) {
  BareHandle bare;
  curl_easy_setopt(bare.curl, CURLOPT_URL, Node().Url().c_str());
  curl_easy_setopt(bare.curl, CURLOPT_PROXY, "");
  curl_easy_setopt(bare.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(bare.curl, CURLOPT_USERPWD, "bench:bench");
  // NOBODY turns each request into a HEAD. The loop then sends forty of them over one kept-alive
  // connection, to set beside the creation of 20 clients.
  curl_easy_setopt(bare.curl, CURLOPT_NOBODY, 1L);
  for (auto _ : state) {
    for (int i = 0; i < 40; ++i) {
      if (curl_easy_perform(bare.curl) != CURLE_OK) state.SkipWithError("request failed");
    }
  }
}
BENCHMARK(BM_Bare40Heads)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// BENCHMARK_MAIN supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
