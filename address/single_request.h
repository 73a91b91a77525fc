#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "address/body_block.h"

namespace address {

// Settings of the transport that stay the same for every request of a fetch.
struct TransportSettings {
  std::string user_agent;
  std::string ca_bundle;  // empty: the system's trust store
};

// One GET, without following redirects.
struct RequestPlan {
  std::string url;
  std::string proxy;    // proxy URL, never empty
  std::string referer;  // empty: no Referer header
  // The end of the time allowed, for the headers and the whole body, unpacking included.
  std::chrono::steady_clock::time_point deadline;
};

struct SingleReply {
  enum class Outcome {
    kComplete,           // the final answer arrived whole
    kRedirect,           // a redirect status with a Location; its body is not read
    kFailedBeforeReply,  // no final answer's headers arrived
    kFailedInBody,       // the headers arrived, the body did not
  };
  Outcome outcome = Outcome::kFailedBeforeReply;
  long status = 0;
  std::string location;    // kRedirect: the Location header as sent
  BodyBlock body;          // kComplete: the body, decompressed
  std::string error;       // failures: what went wrong
  bool timed_out = false;  // failures: the deadline passed
};

// Sends GET requests over one libcurl handle, so that a redirect can reuse the connection.
// Whatever a callback of libcurl throws stops the transfer and comes back as its failure.
class SingleRequester {
 public:
  explicit SingleRequester(const TransportSettings& settings);
  ~SingleRequester();
  SingleRequester(const SingleRequester&) = delete;
  SingleRequester& operator=(const SingleRequester&) = delete;

  SingleReply Send(const RequestPlan& plan);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True for the statuses whose Location is followed: 301, 302, 303, 307 and 308.
bool IsFollowedRedirect(long status);

}  // namespace address
