// The IPv4 loopback address with a port, for the test servers' sockets.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace testing_support {

inline sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace testing_support
