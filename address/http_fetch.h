#pragma once

#include <chrono>
#include <string>

#include "address/body_block.h"
#include "address/proxy.h"

namespace address {

struct FetchSettings {
  ProxyFunction proxy;                   // asked afresh for every request, redirects included
  std::chrono::milliseconds time_limit;  // for the whole exchange, every redirect included
  std::string user_agent;
  std::string ca_bundle;  // empty: the system's trust store
};

struct FetchResult {
  enum class Outcome {
    kReply,          // the final answer, whatever its status, with its whole body
    kRequestFailed,  // no final answer: the GET failed
    kBodyFailed,     // the final answer's headers came, its body did not
  };
  Outcome outcome = Outcome::kRequestFailed;
  long status = 0;
  BodyBlock body;
  std::string error;
};

// Redirects of the statuses 301, 302, 303, 307 and 308 are followed, at most ten requests in all.
inline constexpr int kMaxRequests = 10;

// GETs url, following redirects. A failure's description names the method and the URL concerned.
FetchResult HttpGet(const FetchSettings& settings, const std::string& url);

}  // namespace address
