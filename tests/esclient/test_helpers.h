// Shared pieces of the search client tests: short waits and ready-made queries.
#pragma once

#include <chrono>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "platform/esclient/client.h"

namespace esclient_testing {

using namespace std::chrono_literals;

// Waits short enough for fast tests. The retry delay keeps its production value of 100 ms.
inline esclient::Timing FastTiming() {
  esclient::Timing timing;
  // The request limits stay long: they only matter for silent nodes, and the first request of
  // a process can be slow under the sanitizers.
  timing.creation_check_pause = 20ms;
  timing.creation_check_give_up = 100ms;
  timing.health_check_interval = 1h;  // tests that need the periodic check shorten it
  timing.health_check_request = 2s;
  timing.reply_timeout = 5s;
  return timing;
}

inline esclient::Config ConfigFor(std::vector<std::string> urls) {
  esclient::Config config;
  config.urls = std::move(urls);
  config.timing = FastTiming();
  return config;
}

class JsonQuery : public esclient::Query {
 public:
  explicit JsonQuery(std::string json) : json_(std::move(json)) {}
  std::variant<rapidjson::Document, esclient::Error> Source() const override {
    rapidjson::Document document;
    document.Parse(json_.c_str());
    return document;
  }

 private:
  std::string json_;
};

class FailingQuery : public esclient::Query {
 public:
  std::variant<rapidjson::Document, esclient::Error> Source() const override {
    return esclient::Error{"query source broke", false};
  }
};

// A source the JSON writer refuses.
class NotANumberQuery : public esclient::Query {
 public:
  std::variant<rapidjson::Document, esclient::Error> Source() const override {
    rapidjson::Document document;
    document.SetObject();
    document.AddMember("boost", std::numeric_limits<double>::quiet_NaN(), document.GetAllocator());
    return document;
  }
};

}  // namespace esclient_testing
