// A TCP relay on 127.0.0.1 in front of a loopback server that resets a share of the exchanges
// passing through it: a connection may be reset as soon as it is accepted, or once a request
// has gone through and before any byte of its reply comes back. Which exchanges are reset is
// drawn from a seeded generator.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_listener.h"

namespace stress_testing {

class FaultyFrontDoor {
 public:
  // Relays to 127.0.0.1:`upstreamPort`; resets each connection at accept, and each reply of a
  // kept-alive connection, with probability `resetShare`.
  FaultyFrontDoor(int upstreamPort, double resetShare, std::uint32_t seed);
  ~FaultyFrontDoor();
  FaultyFrontDoor(const FaultyFrontDoor&) = delete;
  FaultyFrontDoor& operator=(const FaultyFrontDoor&) = delete;

  int Port() const { return listener_.port(); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port()); }

  std::int64_t ResetsAtAccept() const { return resetsAtAccept_; }
  std::int64_t ResetsBeforeReply() const { return resetsBeforeReply_; }
  std::int64_t Connections() const { return connections_; }

 private:
  void Accept();
  void Relay(int client);
  bool Draw();

  const int upstreamPort_;
  const double resetShare_;
  testing_support::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::int64_t> resetsAtAccept_{0};
  std::atomic<std::int64_t> resetsBeforeReply_{0};
  std::atomic<std::int64_t> connections_{0};

  struct RelayThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void ReapFinishedRelays();

  std::mutex mutex_;  // guards the generator
  std::mt19937 random_;
  std::vector<RelayThread> relays_;  // only the acceptor touches it while it runs
  std::thread acceptor_;
};

}  // namespace stress_testing
