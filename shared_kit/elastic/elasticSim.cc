#include "shared_kit/elastic/elasticSim.h"

#include <string_view>
#include <thread>
#include <utility>

namespace shared_kit::elastic {
namespace {

// n separators give n + 1 parts; the empty text gives one empty part. Nothing is trimmed.
std::vector<std::string> SplitAtCommas(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
       start = comma + 1) {
    parts.emplace_back(text.substr(start, comma - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

}  // namespace

ClientHandle Dial(const DialSettings& settings) {
  esclient::Config config;
  config.urls = settings.addrs;
  config.username = settings.username;
  config.password = settings.password;
  config.max_retries = 2;
  config.sniff = false;
  config.timing = settings.timing;
  // The failure's description is dropped: the empty handle alone tells a failed dial.
  return esclient::Client::Create(std::move(config)).client;
}

void StartRefillTask(std::shared_ptr<ClientPool> pool, DialSettings settings) {
  // Detached: the process never waits for a refill, and the task owns all that it touches.
  std::thread([pool = std::move(pool), settings = std::move(settings)] {
    for (int i = 0; i < 2; ++i) pool->Put(Dial(settings));
  }).detach();
}

DialSettings Elastic::dialSettings() const { return {Addrs, Username, Password, timing.client}; }

void Elastic::InitElasticSize() {
  // An earlier queue and its clients are abandoned, not moved or stopped.
  Pool = std::make_shared<ClientPool>(static_cast<std::size_t>(I_size));
  for (std::string& part : SplitAtCommas(S_esurl)) Addrs.push_back(std::move(part));
  for (std::int64_t i = 0; i < I_size; ++i) Pool->Put(Dial(dialSettings()));
}

}  // namespace shared_kit::elastic
