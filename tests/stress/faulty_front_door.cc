/*
 * Relays TCP bytes between clients of the listener and a loopback upstream, resetting some
 * exchanges. The acceptor thread polls the listener, draws once per accepted connection whether to
 * reset it at once, and otherwise starts a relay thread for it. Each relay polls both ends and
 * draws again at the first byte of each request; a drawn request gets its client reset as soon as
 * reply bytes are ready. The acceptor and the relays share the generator through Draw's lock, and
 * `stopping_` ends every loop within one poll period.
 */
#include "tests/stress/faulty_front_door.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/support/loopback.h"

namespace stress_testing {
namespace {

using testing_support::Loopback;

constexpr int kPollMillis = 20;  // how soon a relay notices the stop

// Closing with a zero linger time sends RST instead of FIN.
void ResetAndClose(int socket) {
  const linger abort{1, 0};
  setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close(socket);
}

// send may write fewer bytes than asked, so this loops; a failed or zero send returns false, which
// ends the relay. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool SendAll(int socket, const char* data, ssize_t size) {
  while (size > 0) {
    const ssize_t sent = send(socket, data, static_cast<size_t>(size), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= sent;
  }
  return true;
}

}  // namespace

FaultyFrontDoor::FaultyFrontDoor(int upstreamPort, double resetShare, std::uint32_t seed)
    : upstreamPort_(upstreamPort), resetShare_(resetShare), listener_(0, 128), random_(seed) {
  acceptor_ = std::thread([this] { Accept(); });
}

FaultyFrontDoor::~FaultyFrontDoor() {
  stopping_ = true;
  // Joined before the listener closes, so accept4 never runs on a closed descriptor.
  acceptor_.join();
  listener_.Close();
  // The acceptor has ended, so the list no longer grows.
  for (RelayThread& relay : relays_) relay.thread.join();
}

void FaultyFrontDoor::ReapFinishedRelays() {
  // Only threads whose flag is set are joined, so this does not block.
  std::erase_if(relays_, [](RelayThread& relay) {
    if (!relay.done->load()) return false;
    relay.thread.join();
    return true;
  });
}

bool FaultyFrontDoor::Draw() {
  std::lock_guard lock(mutex_);
  return std::bernoulli_distribution(resetShare_)(random_);
}

void FaultyFrontDoor::Accept() {
  while (!stopping_) {
    pollfd waiting{listener_.fd(), POLLIN, 0};
    if (poll(&waiting, 1, kPollMillis) <= 0) continue;
    const int client = accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    if (Draw()) {
      ++resetsAtAccept_;
      ResetAndClose(client);
      continue;
    }
    ReapFinishedRelays();
    auto done = std::make_shared<std::atomic<bool>>(false);
    relays_.push_back({std::thread([this, client, done] {
                         Relay(client);
                         *done = true;
                       }),
                       done});
  }
}

void FaultyFrontDoor::Relay(int client) {
  const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(static_cast<std::uint16_t>(upstreamPort_));
  // A failed dial resets the client, so it sees a reset rather than silence.
  if (upstream < 0 ||
      connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) close(upstream);
    ResetAndClose(client);
    return;
  }
  // Decided when a request starts, applied when its reply starts.
  bool resetThisReply = false;
  bool replying = true;  // true until the first request byte, so that a new request draws
  char buffer[16384];
  while (!stopping_) {
    pollfd ends[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
    if (poll(ends, 2, kPollMillis) <= 0) continue;
    if (ends[0].revents != 0) {
      const ssize_t got = recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      // A request split over several reads draws once: `replying` turns false at its first byte
      // and true again at the first reply byte.
      if (replying) {
        replying = false;
        resetThisReply = Draw();
      }
      if (!SendAll(upstream, buffer, got)) break;
    }
    if (ends[1].revents != 0) {
      // Checked before reading upstream, so no byte of that reply reaches the client.
      if (resetThisReply) {
        ++resetsBeforeReply_;
        ResetAndClose(client);
        close(upstream);
        return;
      }
      const ssize_t got = recv(upstream, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      replying = true;
      if (!SendAll(client, buffer, got)) break;
    }
  }
  close(client);
  close(upstream);
}

}  // namespace stress_testing
